/*
 * Checks that every UTF-8/wide conversion entry point gives the same answer on one table of
 * inputs. This covers plain, "Ansi", "Str", C-string and allocating forms. Malformed UTF-8 and
 * invalid wide units become U+FFFD, and text ends at the first NUL. The file also round-trips
 * every scalar value, checks the null and empty behaviour of the allocating and two-step forms,
 * and shows that IsValidUtf8 checks byte structure only.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pulib/strings.h"

namespace {

using std::string_literals::operator""s;

// One input and the wide text every decoder must produce from it.
struct DecodeCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

TEST(TextConvert, Utf8ToWideDecodesAndReplacesMalformedInput) {
    const DecodeCase cases[] = {
        {"empty", "", L""},
        {"ascii", "abc", L"abc"},
        {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600"},
        {"highest scalar", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"stops at embedded NUL", "a\0b"s, L"a"},
        {"lone lead at end", "a\xC3", L"a\uFFFD"},
        {"stray continuation", "\x80x", L"\uFFFDx"},
        {"truncated three-byte keeps next char",
         "\xE2\x82"
         "A",
         L"\uFFFDA"},
        {"overlong two-byte", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"FE FF bytes", "\xFE\xFF", L"\uFFFD\uFFFD"},
    };
    // The Ansi-named functions are held to the same expectations, so on this platform they decode
    // as UTF-8 too.
    for (const auto& c : cases) {
        EXPECT_EQ(PULIB::Utf8ToWide(c.utf8), c.wide) << c.name;
        EXPECT_EQ(PULIB::AnsiToWide(c.utf8), c.wide) << c.name;
        EXPECT_EQ(PULIB::AnsiStrToWide(c.utf8), c.wide) << c.name;
        // The allocated result is owned by unique_ptr<wchar_t[]> and released with delete[].
        // ASSERT_NE ends the test on null because the next line dereferences it.
        std::unique_ptr<wchar_t[]> alloc(PULIB::Utf8ToWideAlloc(c.utf8.c_str()));
        ASSERT_NE(alloc, nullptr) << c.name;
        EXPECT_EQ(std::wstring(alloc.get()), c.wide) << c.name;
    }
}

struct EncodeCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

TEST(TextConvert, WideToUtf8EncodesJoinsSurrogatePairsAndReplacesTheRest) {
    const EncodeCase cases[] = {
        {"empty", L"", ""},
        {"mixed", L"a\u00E9\u20AC\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stops at embedded NUL", L"a\0b"s, "a"},
        {"utf-16 pair joined", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::wstring{wchar_t(0xD800), L'x'}, "\xEF\xBF\xBDx"},
        {"lone low surrogate", std::wstring{wchar_t(0xDC00)}, "\xEF\xBF\xBD"},
        {"reversed pair", std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF", std::wstring{wchar_t(0x110000)}, "\xEF\xBF\xBD"},
        {"negative unit", std::wstring{wchar_t(-1)}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PULIB::WideToUtf8(c.wide), c.utf8) << c.name;
        EXPECT_EQ(PULIB::WideToAnsi(c.wide), c.utf8) << c.name;
        EXPECT_EQ(PULIB::WideStrToUtf8(c.wide), c.utf8) << c.name;
        // c_str() stops at the first NUL, which matches the "stops at embedded NUL" expectation
        // that the other forms meet by themselves.
        EXPECT_EQ(PULIB::WideCStrToUtf8(c.wide.c_str()), c.utf8) << c.name;
        std::unique_ptr<char[]> alloc(PULIB::WideToUtf8Alloc(c.wide.c_str()));
        ASSERT_NE(alloc, nullptr) << c.name;
        EXPECT_EQ(std::string(alloc.get()), c.utf8) << c.name;
    }
}

TEST(TextConvert, EveryScalarValueRoundTrips) {
    std::wstring all;
    // Starts at 1 because a 0 would end the conversion early. It skips 0xD800 to 0xDFFF, which are
    // not scalar values, leaving 0x10FFFF - 2048 = 1,112,063 characters.
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp < 0xD800 || cp > 0xDFFF)
            all.push_back(static_cast<wchar_t>(cp));
    }
    const std::string utf8 = PULIB::WideToUtf8(all);
    EXPECT_TRUE(PULIB::IsValidUtf8(utf8.c_str()));
    EXPECT_EQ(PULIB::Utf8ToWide(utf8), all);
    // AnsiToUtf8 must hand valid UTF-8 back unchanged.
    EXPECT_EQ(PULIB::AnsiToUtf8(utf8), utf8);
}

// Narrow-to-narrow forms go through the same repair: a lead byte with no continuation becomes the
// three bytes of U+FFFD.
TEST(TextConvert, NarrowToNarrowRepairsMalformedInput) {
    EXPECT_EQ(PULIB::AnsiToUtf8("ok\xC3("), "ok\xEF\xBF\xBD(");
    EXPECT_EQ(PULIB::Utf8ToAnsi("\x80"), "\xEF\xBF\xBD");
    EXPECT_EQ(PULIB::AnsiStrToUtf8("x\0y"s), "x");
}

TEST(TextConvert, AllocatingFormsReportNothingAsNull) {
    EXPECT_EQ(PULIB::Utf8ToWideAlloc(nullptr), nullptr);
    EXPECT_EQ(PULIB::WideToMbcsAlloc(nullptr), nullptr);
    EXPECT_EQ(PULIB::WideCStrToUtf8(nullptr), "");
    // Two-step conversions give null when the intermediate wide text is empty.
    EXPECT_EQ(PULIB::Utf8ToMbcsAlloc(""), nullptr);
    EXPECT_EQ(PULIB::MbcsToUtf8Alloc(""), nullptr);

    // A one-step allocation of empty text still returns a buffer holding just the terminator,
    // unlike the two-step forms above.
    std::unique_ptr<wchar_t[]> empty(PULIB::MbcsToWideAlloc(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], L'\0');
    std::unique_ptr<char[]> repaired(PULIB::MbcsToUtf8Alloc("\xC3z"));
    ASSERT_NE(repaired, nullptr);
    EXPECT_STREQ(repaired.get(), "\xEF\xBF\xBDz");
    std::unique_ptr<char[]> narrow(PULIB::WideToMbcsAlloc(L"\u00E9"));
    EXPECT_STREQ(narrow.get(), "\xC3\xA9");
}

// IsValidUtf8 only checks that each lead byte is followed by the number of continuation bytes it
// announces. Overlong and out-of-range values pass, while the F8 lead with too few continuations
// fails.
TEST(TextConvert, IsValidUtf8ChecksStructureOnly) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"\xC3\xA9", true},
        {"\xC3", false},
        {"\x80", false},
        {"\xE2\x82"
         "A",
         false},
        {"\xFE\x80\x80\x80\x80", true},  // structure only: FE announces four continuation bytes
        {"\xC0\xAF", true},              // overlong forms are not examined
        {"\xF0\x9F\x98\x80 ok", true},
        {"\xF8\x88\x80\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::IsValidUtf8(c.text), c.valid) << c.text;
    // A null pointer counts as invalid, not as empty text.
    EXPECT_FALSE(PULIB::IsValidUtf8(nullptr));
}

}  // namespace
