/*
 * Checks updater values before they are used. RefusedUpdaterValue runs version, channel_name, url,
 * pack_md5 and lang through their checkers in that order and returns the option name of the first
 * one that fails. It then refuses a game_path that holds a NUL byte. An empty result means every
 * value passed.
 */
#include "app/updater_values.h"

#include <algorithm>
#include <cctype>

#include "app/game_start.h"
#include "pulib/strings.h"

namespace GAMELAUNCHER {
namespace {

// Letters, digits, ".", "_" and "-" only; empty allowed.
bool IsPlainName(const std::string& value) {
    return value.empty() || IsZqvChannelName(value);
}

// An empty code passes, because all_of over no characters is true; taking each char as unsigned
// char keeps isalnum defined for bytes above 127.
bool IsLanguageCode(const std::string& value) {
    return std::all_of(value.begin(), value.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '-'; });
}

// https (the updater runs what it downloads, so the transfer must be authenticated), something after the
// scheme, and no blank, quote or control character anywhere.
bool IsPlainWebUrl(const std::string& value) {
    constexpr std::size_t kScheme = 8;  // "https://"
    if (value.size() <= kScheme || PULIB::ToLowerCopy(value.substr(0, kScheme)) != "https://") {
        return false;
    }
    return std::none_of(value.begin(), value.end(), [](unsigned char c) {
        return c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\';
    });
}

}  // namespace

// Exactly 32 hex digits in either case; an empty or 31-digit text is refused.
bool IsMd5HexText(const std::string& value) {
    return value.size() == 32 &&
           std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string RefusedUpdaterValue(const UpdaterValues& values) {
    struct Check {
        const char* option;
        // A reference to the member itself, so building the table copies no string.
        const std::string& value;
        bool (*plain)(const std::string&);
    };
    const Check checks[] = {
        {"version", values.version, IsPlainName}, {"channel_name", values.channel_name, IsPlainName},
        {"url", values.url, IsPlainWebUrl},       {"pack_md5", values.pack_md5, IsMd5HexText},
        {"lang", values.lang, IsLanguageCode},
    };
    for (const Check& check : checks) {
        if (!check.plain(check.value)) {
            return check.option;
        }
    }
    // The path gets only this NUL test; a path of any other content passes.
    if (values.game_path.find('\0') != std::string::npos) {
        return "game_path";
    }
    return {};
}

}  // namespace GAMELAUNCHER
