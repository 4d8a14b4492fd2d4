/*
 * Tests the command-line rules: SplitCommandLine breaks a line into arguments, JoinCommandLine and
 * QuoteCommandLineArg build a line that splits back to the same arguments, and
 * GetCommandLineParams must agree with GetCommandLineArgs.
 */
#include "pulib/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pulib/strings.h"

namespace {

using Args = std::vector<std::wstring>;

// A quote toggles quoting anywhere in a word, two quotes inside quotes give one literal quote,
// backslashes are plain characters, and an unclosed quote runs to the end of the line.
TEST(CommandLine, SplitRule) {
    const std::pair<std::wstring, Args> cases[] = {
        {L"", {}},
        {L"   \t ", {}},
        {L" --auto_start=1 ", {L"--auto_start=1"}},
        {L"-a  -b\t-c\r\n-d", {L"-a", L"-b", L"-c", L"-d"}},
        // The launcher's command lines put a quoted path after the option name.
        {L"--version=1.2 --game_path=\"/home/u/My Games\" --lang=en",
         {L"--version=1.2", L"--game_path=/home/u/My Games", L"--lang=en"}},
        {L"\"\" x \"\"", {L"", L"x", L""}},
        {L"\"say \"\"hi\"\"\"", {L"say \"hi\""}},
        {L"a\"b c\"d", {L"ab cd"}},
        {L"\"C:\\My Games\\\" next", {L"C:\\My Games\\", L"next"}},  // backslashes are ordinary
        {L"\"open to the end", {L"open to the end"}},
        {L"a\"\"b", {L"ab"}},
    };
    for (const auto& [line, args] : cases) {
        EXPECT_EQ(PULIB::SplitCommandLine(line), args) << PULIB::WideToUtf8(line);
    }
    // The narrow overload follows the same rules.
    EXPECT_EQ(PULIB::SplitCommandLine(std::string("x \"a b\"")), (std::vector<std::string>{"x", "a b"}));
}

// For every sample, splitting a joined line must give back the same arguments, including empty
// ones, quotes, trailing backslashes and line breaks.
TEST(CommandLine, QuotingRoundTrips) {
    const Args samples[] = {
        {L"plain", L"--k=v"},
        {L"a b", L"", L"\"", L"\"\"", L"say \"hi\"", L"tab\there", L"line\nbreak"},
        {L"C:\\path\\", L"\\\"", L"end\\", L"é ü", L"--game_path=/home/u/My Games"},
        {L"\"leading", L"trailing\"", L" ", L"a\"b c\"d"},
    };
    for (const auto& args : samples) {
        const std::wstring line = PULIB::JoinCommandLine(args);
        EXPECT_EQ(PULIB::SplitCommandLine(line), args) << PULIB::WideToUtf8(line);
    }
    // Quotes are added only when needed, and a quote inside is doubled, so x"y becomes "x""y".
    EXPECT_EQ(PULIB::QuoteCommandLineArg(std::wstring(L"plain")), L"plain");
    EXPECT_EQ(PULIB::QuoteCommandLineArg(std::wstring(L"a b")), L"\"a b\"");
    EXPECT_EQ(PULIB::QuoteCommandLineArg(std::string("x\"y")), "\"x\"\"y\"");
    EXPECT_EQ(PULIB::QuoteCommandLineArg(std::string()), "\"\"");
}

// GetCommandLineParams must hold the arguments after the program name, with a leading blank when
// there are any and nothing at all otherwise.
TEST(CommandLine, OwnArguments) {
    const std::vector<std::string> args = PULIB::GetCommandLineArgs();
    ASSERT_FALSE(args.empty());
    std::vector<std::wstring> rest;
    for (size_t i = 1; i < args.size(); ++i) {
        rest.push_back(std::wstring(args[i].begin(), args[i].end()));
    }
    const std::wstring params = PULIB::GetCommandLineParams();
    EXPECT_EQ(PULIB::SplitCommandLine(params), rest);
    if (!rest.empty()) {
        EXPECT_EQ(params.front(), L' ');
    } else {
        EXPECT_TRUE(params.empty());
    }
}

}  // namespace
