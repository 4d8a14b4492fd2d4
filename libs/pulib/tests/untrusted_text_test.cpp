#include "pulib/untrusted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeForLog, WritesWhatCouldBreakOrMoveALineAsEscapesAndKeepsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"--bogus", "--bogus"},
        {"", ""},
        {"a\r\n2024-01-01 [I] forged", "a\\r\\n2024-01-01 [I] forged"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
        {"\x1b[2Jdel\x7f", "\\x1B[2Jdel\\x7F"},
        {"C:\\games\\n", "C:\\\\games\\\\n"},  // a backslash of the word cannot pass for an escape
        {"Grüße 游戏 😀", "Grüße 游戏 😀"},
        {"next\xC2\x85line\xC2\x9B", "next\\u0085line\\u009B"},      // C1 controls
        {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\\u2028par\\u2029"},  // line and paragraph separators
        {"stray\x85\xFF", "stray\\x85\\xFF"},                        // no UTF-8
        {"overlong\xC0\x8A", "overlong\\xC0\\x8A"},                  // an LF in two bytes
        {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
        {"cut\xE6\xB8", "cut\\xE6\\xB8"},
        {"beyond\xF4\x90\x80\x80", "beyond\\xF4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PULIB::EscapeForLog(c.in), c.out) << c.out;
    }
}

}  // namespace
