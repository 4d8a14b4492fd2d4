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
        // Bidirectional embeddings and overrides (U+202A to U+202E) and isolates (U+2066 to U+2069): a
        // viewer would show the rest of the line reversed. Their neighbours U+202F, U+2065, U+206A stay.
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
         "\\u202A\\u202B\\u202C\\u202D\\u202E"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"user\xE2\x80\xAEgpj.exe [I] ok", "user\\u202Egpj.exe [I] ok"},
        {"nbsp\xE2\x80\xAFx\xE2\x81\xA5\xE2\x81\xAA", "nbsp\xE2\x80\xAFx\xE2\x81\xA5\xE2\x81\xAA"},
        {"stray\x85\xFF", "stray\\x85\\xFF"},        // no UTF-8
        {"overlong\xC0\x8A", "overlong\\xC0\\x8A"},  // an LF in two bytes
        {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
        {"cut\xE6\xB8", "cut\\xE6\\xB8"},
        {"beyond\xF4\x90\x80\x80", "beyond\\xF4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PULIB::EscapeForLog(c.in), c.out) << c.out;
    }
}

}  // namespace
