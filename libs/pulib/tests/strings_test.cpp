/*
 * Unit tests for the PULIB string helpers. Most tests hold a table of inputs and expected results,
 * loop over it, and print the input on failure so a broken row can be found. The cases pin down
 * edge behaviour rather than typical use: UTF-8 cutting at character boundaries, empty and null
 * inputs, the overflow limits of the number parsers, and byte-level rules such as unsigned
 * comparison and ASCII-only case folding. One test runs a helper on eight threads to expose shared
 * state, and the last feeds a name one mebibyte long to the image-name search.
 */
#include "pulib/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The result is the number of input bytes kept. The dots are appended only when a valid unit is
// dropped for the limit, while invalid bytes and four-byte sequences vanish without them. For
// example, "hello world" with a limit of 5 is a single eleven-byte ASCII unit, which exceeds 5, so
// nothing is kept and the output is only the dots.
TEST(Strings, TruncateUtf8KeepsWholeUnitsWithinTheLimit) {
    const struct {
        const char* text;
        int max_bytes;
        std::string out;
        int result;
    } cases[] = {
        {"ab\xC3\xA9", 3, "ab...", 2},
        {"ab\xC3\xA9", 4, "ab\xC3\xA9", 4},
        {"hello world", 5, "...", 0},  // an ASCII run is one unit
        {"\xC3\xA9hello", 6, "\xC3\xA9...", 2},
        {"\xE2\x82\xAC\xE2\x82\xAC", 3, "\xE2\x82\xAC...", 3},
        {"a\xF0\x9F\x98\x80"
         "b",
         10, "ab", 2},  // four-byte sequences are dropped
        {"\x80\xFE"
         "x",
         10, "x", 1},
        {"x\xE2\x82", 10, "x", 1},  // cut short by the end of the text
        {"", 5, "", 0},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(PULIB::TruncateUtf8(c.text, c.max_bytes, out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    // A null text returns 0 and leaves the output alone; the prefilled value shows that it was not
    // cleared.
    std::string kept = "keep";
    EXPECT_EQ(PULIB::TruncateUtf8(nullptr, 3, kept), 0);
    EXPECT_EQ(kept, "keep");
}

// The start counts characters, not bytes, and the byte limit applies to what follows. A remainder
// of exactly the limit is still cut: "cdef" with 4 keeps the three bytes "cde" plus dots. With the
// two-byte row and limit 4, only one whole two-byte character fits before the dots.
TEST(Strings, Utf8SubstrCountsCharactersAndCuts) {
    const struct {
        std::string text;
        unsigned start;
        unsigned max_bytes;
        std::string result;
    } cases[] = {
        {"abcdef", 2, 4, "cde..."},
        {"abc", 1, 0, "bc"},  // a limit of 0 never cuts
        {"abc", 0, 100, "abc"},
        {"\xC3\xA9\xC3\xA8z", 1, 100, "\xC3\xA8z"},
        {"\xC3\xA9\xC3\xA8z", 0, 4, "\xC3\xA9..."},
        {"abcdef", 2, 3, "cd..."},
        {"ab\xE2", 0, 100, "ab\xE2"},  // a sequence cut short never reads past the text
        {std::string("ab\0cd", 5), 0, 100, "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PULIB::Utf8Substr(c.text, c.start, c.max_bytes), c.result) << c.text;
    }
}

// Empty pieces between, before and after separators are kept, and an empty text yields one empty
// piece rather than none.
TEST(Strings, SplitKeepsEmptyPiecesAndTrims) {
    const struct {
        std::string text;
        char sep;
        bool trim;
        Strings pieces;
    } cases[] = {
        {"1. 2 .3", '.', true, {"1", "2", "3"}},
        {"1. 2 .3", '.', false, {"1", " 2 ", "3"}},
        {"", ',', true, {""}},
        {"a,", ',', true, {"a", ""}},
        {"a,,b,", ',', false, {"a", "", "b", ""}},
        {"none", ',', true, {"none"}},
    };
    for (const auto& c : cases) {
        // The output starts non-empty to check that SplitInto appends to it instead of replacing
        // it.
        Strings out{"kept"};
        PULIB::SplitInto(c.text, c.sep, c.trim, out);
        Strings expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << c.text;
        // Split has no trim argument and is compared only on the trimming rows, so those rows pin
        // its behaviour.
        if (c.trim) {
            EXPECT_EQ(PULIB::Split(c.text, c.sep), c.pieces) << c.text;
        }
    }
    // The wide splitter trims its pieces as well.
    EXPECT_EQ(PULIB::SplitW(L" a | b ", L'|'), (std::vector<std::wstring>{L"a", L"b"}));
}

// Trimming removes the single-byte C whitespace set, including vertical tab and form feed. A
// multibyte sequence at either end stays untouched.
TEST(Strings, TrimFamily) {
    const struct {
        std::string text, both, left, right;
    } cases[] = {
        {" \t x y \r\n", "x y", "x y \r\n", " \t x y"},
        {" \t \v\f", "", "", ""},
        {"", "", "", ""},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0",
         "\xC2\xA0x\xC2\xA0"},  // not C whitespace
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PULIB::TrimCopy(c.text), c.both);
        std::string left = c.text, right = c.text;
        PULIB::TrimLeft(left);
        PULIB::TrimRight(right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
    std::wstring wide = L"\t w \n";
    PULIB::TrimW(wide);
    EXPECT_EQ(wide, L"w");

    // TrimRightCharW strips every trailing copy of one character but stops at the first other one,
    // so "a\\b\\\\" loses only its last two backslashes. A text made only of that character
    // becomes empty.
    const struct {
        std::wstring text;
        wchar_t ch;
        std::wstring result;
    } chars[] = {{L"a\\b\\\\", L'\\', L"a\\b"}, {L"////", L'/', L""}, {L"", L'/', L""}, {L"ab", L'/', L"ab"}};
    for (const auto& c : chars) {
        std::wstring text = c.text;
        PULIB::TrimRightCharW(text, c.ch);
        EXPECT_EQ(text, c.result);
    }
}

// Each search resumes after the text just inserted. Replacing "a" with "aa" therefore ends after
// two steps, and an empty pattern leaves the text unchanged instead of looping.
TEST(Strings, ReplaceAllNeverSearchesReplacedText) {
    const struct {
        std::string text, from, to, result;
    } cases[] = {
        {"a.b.c", ".", "..", "a..b..c"},
        {"aa", "a", "aa", "aaaa"},
        {"xyxy", "xy", "", ""},
        {"abc", "", "z", "abc"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        PULIB::ReplaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.result) << c.text;
    }
    std::wstring path = L"C:\\a\\b";
    PULIB::ReplaceAllW(path, L"\\", L"/");
    EXPECT_EQ(path, L"C:/a/b");
}

// With an equal prefix, the longer string sorts after the shorter one.
TEST(Strings, CaseInsensitiveComparisonAndLowerCase) {
    EXPECT_EQ(PULIB::CompareNoCase("ABC", "abc"), 0);
    EXPECT_LT(PULIB::CompareNoCase("abc", "ABD"), 0);
    EXPECT_GT(PULIB::CompareNoCase("abcd", "ABC"), 0);
    EXPECT_GT(PULIB::CompareNoCase("\xC3\xA9", "z"), 0);  // bytes compare unsigned
    EXPECT_TRUE(PULIB::EqualsNoCaseW(L"Setup.EXE", L"setup.exe"));
    EXPECT_FALSE(PULIB::EqualsNoCaseW(L"\u00C9", L"\u00E9"));  // only ASCII folds
    EXPECT_FALSE(PULIB::EqualsNoCase("a", "ab"));

    // Only ASCII letters are lowered; digits, spaces, multibyte sequences and characters outside
    // the basic plane pass through unchanged.
    EXPECT_EQ(PULIB::ToLowerCopy("MiXeD 09 \xC3\x89"), "mixed 09 \xC3\x89");
    EXPECT_EQ(PULIB::ToLowerCopyW(L"GAME.EXE \u00C9 \U0001F600"), L"game.exe \u00C9 \U0001F600");
}

// An empty suffix always matches, and a suffix longer than the text never does. IsDigitsAndDots
// rejects empty text and anything beyond ASCII digits and dots.
TEST(Strings, TextTests) {
    EXPECT_TRUE(PULIB::EndsWithW(L"a.exe.exe", L".exe"));
    EXPECT_TRUE(PULIB::EndsWithW(L"a", L""));
    EXPECT_FALSE(PULIB::EndsWithW(L"exe", L".exe"));
    EXPECT_TRUE(PULIB::IsDigitsAndDots(L"1.2.30"));
    EXPECT_FALSE(PULIB::IsDigitsAndDots(L""));
    EXPECT_FALSE(PULIB::IsDigitsAndDots(L"1.2a"));
    EXPECT_FALSE(PULIB::IsDigitsAndDots(L"\u0661"));  // ARABIC-INDIC DIGIT ONE is not a decimal digit here
}

// When the separator is missing, the narrow form returns an empty string and the wide form returns
// the whole text; both results are pinned.
TEST(Strings, CuttingAtASeparator) {
    EXPECT_EQ(PULIB::BeforeFirst("abc", "x"), "");
    EXPECT_EQ(PULIB::BeforeFirstW(L"abc", L"x"), L"abc");
    EXPECT_EQ(PULIB::BeforeFirst("k=v=w", "="), "k");
    EXPECT_EQ(PULIB::BeforeFirstW(L"k=v=w", L"="), L"k");

    const struct {
        std::wstring text;
        bool unquote;
        std::wstring sep, result;
    } cases[] = {
        {L"--path=\"/opt/my game\"", true, L"=", L"/opt/my game"},
        {L"--path=\"/opt/my game\"", false, L"=", L"\"/opt/my game\""},
        {L"--path=/opt", true, L"--path=", L"/opt"},  // the whole separator is skipped
        {L"a=\"", true, L"=", L"\""},                 // a lone quote is not a pair
        {L"a=", true, L"=", L""},
        {L"abc", true, L"=", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::AfterFirstW(c.text, c.unquote, c.sep), c.result) << c.text;
}

// Each thread uses its own length (64 + t) and letter, so a value leaking in from another thread's
// call fails the comparison. Each thread counts only in its own slot of the vector, so the
// counters never share an element.
TEST(Strings, AfterFirstWUnquotesOnManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::wstring value = std::wstring(64 + t, static_cast<wchar_t>(L'a' + t));
            const std::wstring text = L"--x=\"" + value + L"\"";
            for (int i = 0; i < 2000; ++i) {
                if (PULIB::AfterFirstW(text, true, L"=") != value)
                    ++wrong[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// Surrounding whitespace, a leading plus and a 0x prefix are accepted, and a bare "0x" parses as
// 0. A minus sign is rejected for unsigned values.
TEST(Strings, ParseNumbers) {
    const struct {
        const char* text;
        bool ok;
        uint32_t value;
    } u32[] = {
        {" 42 ", true, 42},       {"+0x1F", true, 31}, {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"12a", false, 12},  {"-1", false, 0},
        {"0x", true, 0},          {"", false, 0},      {"\t7\n", true, 7},
    };
    for (const auto& c : u32) {
        uint32_t value = 99;
        EXPECT_EQ(PULIB::ParseUInt32(c.text, &value), c.ok) << c.text;
        // "12a" fails, yet the value still receives the 12 parsed before the stray letter.
        if (c.ok || std::string(c.text) == "12a") {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }

    // The signed range here is symmetric: the most negative decimal value is rejected, while a
    // negative hex value such as -0x10 is accepted.
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } i32[] = {
        {"-2147483647", true, -2147483647},
        {"2147483647", true, 2147483647},
        {"-2147483648", false, 0},
        {"2147483648", false, 0},
        {"-0x10", true, -16},
        {"+-1", false, 0},
    };
    for (const auto& c : i32) {
        int32_t value = 99;
        EXPECT_EQ(PULIB::ParseInt32(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }

    // The 64-bit parsers keep the same limits. The full unsigned range is accepted in decimal and
    // in hex, and the signed parser accepts -INT64_MAX but not one below it.
    uint64_t u64 = 0;
    EXPECT_TRUE(PULIB::ParseUInt64("18446744073709551615", &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_FALSE(PULIB::ParseUInt64("18446744073709551616", &u64));
    EXPECT_TRUE(PULIB::ParseUInt64("0xFFFFFFFFFFFFFFFF", &u64));
    int64_t i64 = 0;
    EXPECT_TRUE(PULIB::ParseInt64("-9223372036854775807", &i64));
    EXPECT_EQ(i64, -INT64_MAX);
    EXPECT_FALSE(PULIB::ParseInt64("-9223372036854775808", &i64));
    // A null text fails and resets the output to 0; a null output pointer also fails.
    EXPECT_FALSE(PULIB::ParseInt64(nullptr, &i64));
    EXPECT_EQ(i64, 0);
    EXPECT_FALSE(PULIB::ParseInt64("1", nullptr));
}

// StrToInt skips leading whitespace, reads the digits after an optional sign, stops at the first
// other character, and clamps out-of-range values to INT_MAX or INT_MIN. WideToInt must match it
// on the converted text.
TEST(Strings, LeadingIntegersAndRectangles) {
    const struct {
        const char* text;
        int value;
    } ints[] = {
        {"  42abc", 42},          {"-7", -7}, {"+5", 5}, {"abc", 0}, {"", 0}, {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN}};
    for (const auto& c : ints) {
        EXPECT_EQ(PULIB::StrToInt(c.text), c.value) << c.text;
        EXPECT_EQ(PULIB::WideToInt(PULIB::Utf8ToWide(c.text)), c.value) << c.text;
    }
    // ParseRect fills the fields in order and leaves missing ones at zero; text without numbers
    // gives an all-zero rectangle.
    EXPECT_EQ(PULIB::ParseRect("(1,2,3,4)"), (PULIB::RECT{1, 2, 3, 4}));
    EXPECT_EQ(PULIB::ParseRect("(5,6"), (PULIB::RECT{5, 6, 0, 0}));
    EXPECT_EQ(PULIB::ParseRect("junk"), (PULIB::RECT{}));
}

// With bounds in the wrong order, the call returns the lower bound instead of dividing by a
// zero-sized range.
TEST(Strings, RandomInRangeStaysInRange) {
    for (int i = 0; i < 1000; ++i) {
        const int value = PULIB::RandomInRange(-3, 3);
        ASSERT_GE(value, -3);
        ASSERT_LE(value, 3);
    }
    EXPECT_EQ(PULIB::RandomInRange(5, 5), 5);
    EXPECT_EQ(PULIB::RandomInRange(5, 4), 5);  // empty range: no division by zero
    const int wide = PULIB::RandomInRange(INT_MIN, INT_MAX);
    (void)wide;  // must not overflow
}

// BytesToHex writes two uppercase digits per byte and returns "" for a null pointer or a zero
// count. BytesToString keeps the embedded zero byte, which the four-argument std::string
// constructor makes visible.
TEST(Strings, BytesAndHexDigits) {
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x7F};
    EXPECT_EQ(PULIB::BytesToHex(bytes, 2), "0AFF");
    EXPECT_EQ(PULIB::BytesToHex(bytes, 4), "0AFF007F");
    EXPECT_EQ(PULIB::BytesToHex(nullptr, 4), "");
    EXPECT_EQ(PULIB::BytesToHex(bytes, 0), "");
    EXPECT_EQ(PULIB::BytesToString(bytes, 4), std::string("\x0A\xFF\x00\x7F", 4));

    // CopyToBuffer copies at most the buffer size and adds no terminator. It returns false when
    // the text did not fit, and it reports the bytes copied. A shorter copy leaves the bytes after
    // it unchanged, as "xycd" shows.
    char buffer[4] = {'-', '-', '-', '-'};
    unsigned copied = 99;
    EXPECT_FALSE(PULIB::CopyToBuffer("abcdef", 4, buffer, &copied));
    EXPECT_EQ(copied, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_TRUE(PULIB::CopyToBuffer("xy", 4, buffer, &copied));
    EXPECT_EQ(copied, 2u);
    EXPECT_EQ(std::string(buffer, 4), "xycd");

    // Each nibble round-trips through its hex digit. The parser also accepts lowercase, while the
    // writer emits uppercase.
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(PULIB::HexCharToValue(PULIB::NibbleToHexChar(v)), v);
    EXPECT_EQ(PULIB::HexCharToValue('f'), 15);
    EXPECT_EQ(PULIB::NibbleToHexChar(11), 'B');
}

// The rows show the matching rules. The name ends at a path separator or a query, "=" is allowed
// in it, the extension is matched in lower case, the name needs at least one character before the
// dot, and the first match in the text wins. Trailing letters after an extension are cut, so
// "a.jpgx" gives "a.jpg".
TEST(Strings, ExtractImageName) {
    const struct {
        std::string text, name;
    } cases[] = {
        {"img/banner_01==.png?v=2", "banner_01==.png"},
        {"photo.JPG", ""},
        {"https://cdn.x/a-b.jpeg", "a-b.jpeg"},
        {"x===.png", ""},
        {"name=.gif and bg.webp", "name=.gif"},
        {"cdn.example/logo.bmp", "logo.bmp"},
        {".png", ""},
        {"a.jpgx", "a.jpg"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::ExtractImageName(c.text), c.name) << c.text;
    // A long run of name characters is searched without deep recursion. The name is made once and grown in
    // place: GCC 12 at -O2 took the sum of a 1 MiB temporary and a literal for a copy into the temporary's
    // own small-string buffer and warned (-Warray-bounds).
    std::string long_name(1 << 20, 'a');
    long_name.append(".png");
    EXPECT_EQ(PULIB::ExtractImageName(long_name), long_name);
}

}  // namespace
