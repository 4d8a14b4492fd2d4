/*
 * Reads the updater's command line into typed values. OptionParser keeps a map from each declared
 * option name to a variant holding its default. Parse walks the words and hands each recognised
 * value to Set, which converts it to the declared type, while every unusable word goes to
 * ignored_. ReadUpdateOptions declares the nine options and turns --help or -h among the ignored
 * words into kHelp. It then reads the values back by type and decides the outcome: accepted,
 * refused with the name of the first refused option, or unreadable.
 */
#include "updater/update_options.h"

#include <charconv>
#include <utility>

namespace updater {
namespace {

template <typename Int>
bool ParseWholeNumber(const std::string& text, Int& out) {
    // Empty text is refused outright, so an option given as "--pack_size=" falls back to its
    // default.
    if (text.empty()) {
        return false;
    }
    Int value{};
    const char* end = text.data() + text.size();
    // Base 10. Leading spaces and a "+" are not accepted by from_chars, and a value outside Int's
    // range reports an error.
    const auto [ptr, error] = std::from_chars(text.data(), end, value, 10);
    // The whole text must be used: "12" passes, while "12x" and "1 2" fail. On failure out stays
    // untouched.
    if (error != std::errc() || ptr != end) {
        return false;
    }
    out = value;
    return true;
}

template <typename T>
bool GetAs(const std::map<std::string, OptionParser::Value>& values, const std::string& name, T& out) {
    const auto it = values.find(name);
    // False both for an undeclared name and for a type other than the declared one; out is left
    // unchanged.
    if (it == values.end() || !std::holds_alternative<T>(it->second)) {
        return false;
    }
    out = std::get<T>(it->second);
    return true;
}

}  // namespace

void OptionParser::Declare(const std::string& name, Value default_value) {
    // Declaring a name again replaces its earlier default.
    values_[name] = std::move(default_value);
}

void OptionParser::Set(const std::string& name, const std::string& text) {
    const auto it = values_.find(name);
    // Undeclared names are skipped here without a trace; Parse has already put them among the
    // ignored words.
    if (it == values_.end()) {
        return;
    }
    std::visit(
        [&](auto& value) {
            using T = std::decay_t<decltype(value)>;
            // Strings are taken verbatim, an empty one included.
            if constexpr (std::is_same_v<T, std::string>) {
                value = text;
            } else if (!ParseWholeNumber(text, value)) {
                // Not a whole number of the type: the option goes back to its default, as if unset.
                value = T{};
            }
        },
        it->second);
}

void OptionParser::Parse(const std::vector<std::string>& args) {
    // Starts at 1: args[0] is the program's own name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Words shorter than three characters or not starting with "--" are ignored whole. For
        // example, "-h", "--" and "value" all land in ignored_.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            ignored_.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        // The name runs from after "--" to the first "=", or to the end. For example,
        // "--pack_size=100" gives pack_size, and "--foo=1" is ignored as "--foo", without its
        // value.
        if (values_.count(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2)) == 0) {
            ignored_.push_back(arg.substr(0, equals));
            continue;
        }
        if (equals != std::string::npos) {
            Set(arg.substr(2, equals - 2), arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            Set(arg.substr(2), args[i + 1]);
            ++i;
        }
    }
}

bool OptionParser::Get(const std::string& name, std::string& out) const {
    return GetAs(values_, name, out);
}

bool OptionParser::Get(const std::string& name, std::int32_t& out) const {
    return GetAs(values_, name, out);
}

bool OptionParser::Get(const std::string& name, std::int64_t& out) const {
    return GetAs(values_, name, out);
}

ReadOptions ReadUpdateOptions(const std::vector<std::string>& args) {
    ReadOptions read;
    OptionParser parser;
    parser.Declare("version", std::string());
    parser.Declare("version_code", std::int32_t{0});
    parser.Declare("pack_size", std::int64_t{0});
    parser.Declare("pack_md5", std::string());
    parser.Declare("url", std::string());
    parser.Declare("lang", std::string());
    parser.Declare("game_path", std::string());
    parser.Declare("channel_name", std::string());
    parser.Declare("is_backdoor", std::int32_t{0});
    parser.Parse(args);
    // Help wins wherever it stands and whatever else was given; nothing else is read.
    for (const std::string& ignored : parser.Ignored()) {
        if (ignored == "--help" || ignored == "-h") {
            read.outcome = OptionsOutcome::kHelp;
            return read;
        }
    }
    // Whatever else the parser set nothing with is left alone: the caller names it in the log.
    read.ignored = parser.Ignored();

    GAMELAUNCHER::UpdaterValues& v = read.values;
    std::int32_t backdoor = 0;
    // Any failed typed read gives kUnreadable. The earlier values may already have been copied
    // into read.values by then.
    if (!parser.Get("version", v.version) || !parser.Get("version_code", v.version_code) ||
        !parser.Get("pack_size", v.pack_size) || !parser.Get("pack_md5", v.pack_md5) ||
        !parser.Get("url", v.url) || !parser.Get("lang", v.lang) || !parser.Get("is_backdoor", backdoor) ||
        !parser.Get("game_path", v.game_path) || !parser.Get("channel_name", v.channel_name)) {
        read.outcome = OptionsOutcome::kUnreadable;
        return read;
    }
    // Any non-zero number turns the back door on; "0", or a text that is not a whole number, turns
    // it off.
    v.is_backdoor = backdoor != 0;
    // Checked in order, and the first failure names the option. For example, an empty version
    // together with a zero pack_size reports "version". A pack_size that is missing or not a
    // number is 0 here and is refused.
    if (v.version.empty()) {
        read.refused = "version";
    } else if (v.pack_size <= 0) {
        read.refused = "pack_size";
    } else if (v.url.empty()) {
        read.refused = "url";
    } else {
        // Checks beyond these three are RefusedUpdaterValue's; an empty answer from it means
        // accepted.
        read.refused = GAMELAUNCHER::RefusedUpdaterValue(v);
    }
    read.outcome = read.refused.empty() ? OptionsOutcome::kAccepted : OptionsOutcome::kRefused;
    return read;
}

}  // namespace updater
