/*
 * Tests the printf-style helpers. FormatA and FormatW cut output at 4095 units and VFormatW at a
 * limit the caller gives. TranslateWideFormat rewrites wide-format directives into standard ones.
 * FillTextArgs fills language texts by putting only the given strings into plain "%s" directives
 * and leaving everything else as text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pulib/strings.h"
#include "pulib/text_fill.h"

namespace {

// VFormatW takes a va_list, so this variadic wrapper builds one and calls va_end once the result
// is back.
std::wstring CallVFormatW(std::size_t max_units, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = PULIB::VFormatW(format, args, max_units);
    va_end(args);
    return out;
}

// The limit is 4095 bytes. 5000 'x' are cut to 4095, exactly 4095 are kept, and the '!' after 4095
// 'y' is the 4096th byte, so it is dropped.
TEST(TextFormat, FormatACutsAt4095Bytes) {
    const std::string long_text(5000, 'x');
    EXPECT_EQ(PULIB::FormatA("%s", long_text.c_str()), long_text.substr(0, 4095));
    const std::string exact(4095, 'y');
    EXPECT_EQ(PULIB::FormatA("%s", exact.c_str()), exact);
    EXPECT_EQ(PULIB::FormatA("%s!", exact.c_str()), exact);
    EXPECT_EQ(PULIB::FormatA("%d-%s-%.2f", 42, "a", 1.5), "42-a-1.50");
    EXPECT_EQ(PULIB::FormatA("a%cb", 0), "a");  // the result ends at the first NUL
    // A null format gives empty text rather than failing.
    EXPECT_EQ(PULIB::FormatA(nullptr), "");
}

TEST(TextFormat, FormatATakesWideArgumentsWithLs) {
    // A wide argument through %ls is written to the narrow result as UTF-8.
    EXPECT_EQ(PULIB::FormatA("[%ls]", L"\u00E9t\u00E9"), "[\xC3\xA9t\xC3\xA9]");
}

TEST(TextFormat, FormatWTakesWideStringsWithPercentS) {
    const struct {
        const char* name;
        std::wstring got;
        std::wstring want;
    } cases[] = {
        {"%s wide", PULIB::FormatW(L"%s\\%s Game", L"/opt/\u00E9", L"Z"), L"/opt/\u00E9\\Z Game"},
        {"%ls and %ws wide", PULIB::FormatW(L"%ls|%ws", L"a", L"b"), L"a|b"},
        {"%hs and %S narrow utf-8", PULIB::FormatW(L"%hs|%S", "\xC3\xA9", "x"), L"\u00E9|x"},
        {"%c wide char", PULIB::FormatW(L"%c%c", L'\u20AC', L'!'), L"\u20AC!"},
        {"width and precision", PULIB::FormatW(L"[%-4s][%.2s][%*d]", L"ab", L"xyz", 3, 7),
         L"[ab  ][xy][  7]"},
        {"MS size prefixes", PULIB::FormatW(L"%I64d %I32u %Iu", int64_t{-5000000000}, 7u, std::size_t{9}),
         L"-5000000000 7 9"},
        {"error code suffix", PULIB::FormatW(L"( %s%s_%lu )", L"uat", L"E", 12ul), L"( uatE_12 )"},
        {"percent and float", PULIB::FormatW(L"%d%% %0.2fGB", 50, 1.256), L"50% 1.26GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

// The limit counts wide units, not bytes: 5000 copies of a non-ASCII character are cut to 4095
// units.
TEST(TextFormat, FormatWCutsAt4095UnitsAndVFormatWAtItsLimit) {
    const std::wstring long_text(5000, L'\u00E9');
    EXPECT_EQ(PULIB::FormatW(L"%s", long_text.c_str()), long_text.substr(0, 4095));
    const std::wstring exact(4095, L'w');
    EXPECT_EQ(PULIB::FormatW(L"%s", exact.c_str()), exact);

    const std::wstring huge(200000, L'h');
    // Here the limit is the caller's 102400. The 200000-unit text is cut there, while "<" + 5000
    // units + ">" fits whole.
    EXPECT_EQ(CallVFormatW(102400, L"%s", huge.c_str()), huge.substr(0, 102400));
    EXPECT_EQ(CallVFormatW(102400, L"<%s>", long_text.c_str()), L"<" + long_text + L">");
}

TEST(TextFormat, FormatWGivesEmptyTextForArgumentsTheLibraryRejects) {
    // An argument that does not convert, here a narrow string with a truncated UTF-8 sequence,
    // empties the whole result rather than leaving part of it.
    EXPECT_EQ(PULIB::FormatW(L"a%hsb", "\xC3"), L"");
    EXPECT_EQ(PULIB::FormatW(nullptr), L"");
}

TEST(TextFormat, TranslateWideFormat) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"%s %c", L"%ls %lc"},
        {L"%hs %hc %S %C", L"%s %c %s %c"},
        {L"%ls %lS %ws %wS", L"%ls %ls %ls %ls"},
        {L"%-10.3s|%*s", L"%-10.3ls|%*ls"},
        {L"%I64d %I64u %I32d %Ix", L"%lld %llu %d %zx"},
        {L"%lld %hhu %zu %p %%s", L"%lld %hhu %zu %p %%s"},
        {L"trailing %", L"trailing %"},
        {L"cut %l", L"cut %l"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::TranslateWideFormat(c.in), c.out) << c.in;
}

// A language text is filled, never used as a format: directives its caller does not pass stay as text.
TEST(TextFormat, FillTextArgsTakesOnlyTheArgumentsGiven) {
    // Arguments fill plain "%s" in order. A "%s" left over when arguments run out stays as text,
    // extra arguments are ignored, "%%" becomes "%", and an inserted argument is not scanned
    // again.
    const struct {
        const wchar_t* text;
        std::vector<std::wstring> args;
        const wchar_t* out;
    } cases[] = {
        {L"Version %s is ready.", {L"1.1.0"}, L"Version 1.1.0 is ready."},
        {L"%s of %s", {L"a", L"b"}, L"a of b"},
        {L"%s und %s", {L"a"}, L"a und %s"},
        {L"%d %n %ls %x %s", {L"v"}, L"%d %n %ls %x v"},
        {L"100%% %s", {L"%s"}, L"100% %s"},
        {L"no directive", {L"unused"}, L"no directive"},
        {L"ends in %", {}, L"ends in %"},
        {L"", {L"x"}, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::FillTextArgs(c.text, c.args), c.out) << c.text;
}

}  // namespace
