// The updater's command line read into its values: the parser's rules and the checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/update_options.h"

namespace {

using updater::OptionsOutcome;

// The accepted command line: the program name, then one --name=value word per option, with a
// mixed-case md5, an empty channel and a path holding a blank.
const std::vector<std::string> kGood = {"Update",
                                        "--version=1.1.0",
                                        "--version_code=110",
                                        "--url=https://cdn.test/launcher/1.1.0/setup",
                                        "--pack_size=4096",
                                        "--pack_md5=0123456789abcdef0123456789ABCDEF",
                                        "--lang=en",
                                        "--is_backdoor=0",
                                        "--channel_name=",
                                        "--game_path=/home/u/My Games"};

// The extra words come after kGood's, so a repeated option overrides the one kGood gives:
// With({"--version_code=130"}) holds 110 first and 130 last.
std::vector<std::string> With(std::vector<std::string> extra) {
    std::vector<std::string> args = kGood;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Drops each word that starts with prefix; passing the equals sign matters, since "--version="
// keeps "--version_code=110" while "--version" would drop both.
std::vector<std::string> Without(const std::string& prefix) {
    std::vector<std::string> args;
    for (const std::string& arg : kGood) {
        if (arg.rfind(prefix, 0) != 0) {
            args.push_back(arg);
        }
    }
    return args;
}

// The md5 comes back in the case it was given, upper and lower letters as they stand.
TEST(UpdateOptions, TheLaunchersCommandLineReadsBackWhole) {
    const updater::ReadOptions read = updater::ReadUpdateOptions(kGood);
    ASSERT_EQ(read.outcome, OptionsOutcome::kAccepted) << read.refused;
    EXPECT_EQ(read.values.version, "1.1.0");
    EXPECT_EQ(read.values.version_code, 110);
    EXPECT_EQ(read.values.url, "https://cdn.test/launcher/1.1.0/setup");
    EXPECT_EQ(read.values.pack_size, 4096);
    EXPECT_EQ(read.values.pack_md5, "0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(read.values.lang, "en");
    EXPECT_FALSE(read.values.is_backdoor);
    EXPECT_EQ(read.values.channel_name, "");
    EXPECT_EQ(read.values.game_path, "/home/u/My Games");
}

TEST(UpdateOptions, ValuesByTheParsersRules) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::int32_t version_code;
        std::int64_t pack_size;
        std::string game_path;
        std::string channel;
        bool backdoor;
    };
    // Badly formed numbers are not refused: version_code falls back to 0 for 12x, for a leading
    // blank and for 2147483648, one past the largest 32-bit value, while pack_size takes
    // 8589934592, which is 2 to the 33rd.
    const Case cases[] = {
        {"name and value apart", With({"--version_code", "120", "--channel_name", "zqv"}), 120, 4096,
         "/home/u/My Games", "zqv", false},
        {"later wins", With({"--version_code=130", "--version_code=140"}), 140, 4096, "/home/u/My Games", "",
         false},
        {"not a number is the default", With({"--version_code=12x"}), 0, 4096, "/home/u/My Games", "", false},
        {"blank before a number", With({"--version_code= 12"}), 0, 4096, "/home/u/My Games", "", false},
        {"too large for 32 bits", With({"--version_code=2147483648"}), 0, 4096, "/home/u/My Games", "",
         false},
        {"64-bit size", With({"--pack_size=8589934592"}), 110, 8589934592, "/home/u/My Games", "", false},
        {"stray arguments", With({"stray", "-", "--"}), 110, 4096, "/home/u/My Games", "", false},
        {"path with quotes and backslashes", With({R"(--game_path=C:\Games\"Star" fall\)"}), 110, 4096,
         R"(C:\Games\"Star" fall\)", "", false},
        {"path with an equals sign", With({"--game_path=/a=b c"}), 110, 4096, "/a=b c", "", false},
        {"back door on", With({"--is_backdoor=7"}), 110, 4096, "/home/u/My Games", "", true},
    };
    // Only these five values are checked per case; the others stay kGood's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const updater::ReadOptions read = updater::ReadUpdateOptions(c.args);
        // Every case here must be accepted; the refusal, if any, is printed to name the option.
        ASSERT_EQ(read.outcome, OptionsOutcome::kAccepted) << read.refused;
        EXPECT_EQ(read.values.version_code, c.version_code);
        EXPECT_EQ(read.values.pack_size, c.pack_size);
        EXPECT_EQ(read.values.game_path, c.game_path);
        EXPECT_EQ(read.values.channel_name, c.channel);
        EXPECT_EQ(read.values.is_backdoor, c.backdoor);
    }
}

TEST(UpdateOptions, RefusedValuesNameTheirOption) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* refused;
    };
    // Unlike version_code, a bad pack_size is refused, and so are 0 and -1; the md5 needs 32
    // hexadecimal digits, the url must use https with no blank, and a channel with a slash or a
    // language with a dot is refused.
    const Case cases[] = {
        {"no url", Without("--url="), "url"},
        {"no version", Without("--version="), "version"},
        {"size 0", With({"--pack_size=0"}), "pack_size"},
        {"size -1", With({"--pack_size=-1"}), "pack_size"},
        {"size not a number", With({"--pack_size=4k"}), "pack_size"},
        {"md5 too short", With({"--pack_md5=0123"}), "pack_md5"},
        {"md5 not hexadecimal", With({"--pack_md5=0123456789abcdef0123456789abcdeg"}), "pack_md5"},
        {"url with a blank", With({"--url=https://cdn.test/a b"}), "url"},
        {"url of another scheme", With({"--url=file:///etc/passwd"}), "url"},
        {"url in clear", With({"--url=http://cdn.test/launcher/1.1.0/setup"}), "url"},
        {"version with a blank", With({"--version=1.1 x"}), "version"},
        {"channel with a slash", With({"--channel_name=a/b"}), "channel_name"},
        {"language with a dot", With({"--lang=../en"}), "lang"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const updater::ReadOptions read = updater::ReadUpdateOptions(c.args);
        // The refused option is named without its dashes, as in url or pack_size.
        EXPECT_EQ(read.outcome, OptionsOutcome::kRefused);
        EXPECT_EQ(read.refused, c.refused);
    }
}

TEST(UpdateOptions, HelpStopsTheReadingAndEverythingElseUndeclaredIsIgnored) {
    struct Case {
        std::vector<std::string> args;
        OptionsOutcome outcome;
        std::vector<std::string> ignored;
    };
    // A help word ends the reading wherever it stands, and an undeclared option before it is not
    // reported; without help, an undeclared --colour=red is reported by its name alone.
    const Case cases[] = {
        {{"Update", "--help"}, OptionsOutcome::kHelp, {}},
        {{"Update", "-h"}, OptionsOutcome::kHelp, {}},
        {With({"--help"}), OptionsOutcome::kHelp, {}},
        {{"Update", "--colour=red", "--help"}, OptionsOutcome::kHelp, {}},
        {With({"--colour=red"}), OptionsOutcome::kAccepted, {"--colour"}},
        // An undeclared option takes no value: the word after it is a stray one.
        {With({"--colour", "red"}), OptionsOutcome::kAccepted, {"--colour", "red"}},
        {With({"-x", "stray", "-", "--"}), OptionsOutcome::kAccepted, {"-x", "stray", "-", "--"}},
        // A value taken apart from its name is no option, even when it looks like one.
        {With({"--game_path", "-x"}), OptionsOutcome::kAccepted, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const updater::ReadOptions read = updater::ReadUpdateOptions(c.args);
        EXPECT_EQ(read.outcome, c.outcome);
        // No case here refuses anything, not even the help ones, whose short command lines lack
        // the url.
        EXPECT_EQ(read.refused, "");
        EXPECT_EQ(read.ignored, c.ignored);
        // Only an accepted read fills the values; here they are kGood's, the extra words having
        // changed none of these.
        if (c.outcome == OptionsOutcome::kAccepted) {
            EXPECT_EQ(read.values.version_code, 110);
            EXPECT_EQ(read.values.url, "https://cdn.test/launcher/1.1.0/setup");
        }
    }
}

TEST(OptionParser, ReadingBackAnUndeclaredOrOtherTypedOptionFails) {
    updater::OptionParser parser;
    // Declared with 5 as its default; the parsed --n=6 replaces it.
    parser.Declare("n", std::int32_t{5});
    parser.Parse({"p", "--n=6"});
    std::int32_t n = 0;
    std::int64_t wide = 1;
    std::string text = "keep";
    EXPECT_TRUE(parser.Get("n", n));
    EXPECT_EQ(n, 6);
    // Get needs both the declared name and its exact type; a 64-bit read of the 32-bit n and a
    // read of the undeclared m fail and leave their outputs as they were.
    EXPECT_FALSE(parser.Get("n", wide));
    EXPECT_FALSE(parser.Get("m", text));
    EXPECT_EQ(wide, 1);
    EXPECT_EQ(text, "keep");
}

}  // namespace
