/*
 * Tests the display helpers: sizes, remaining times and speeds as text, hex dumps and hex
 * conversion, HTML and XML escapes, and local time stamps. Each case table gives the exact text
 * expected for each input.
 */
#include "pulib/display_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <string>

namespace {

// FormatSize stays in MB up to 1024 MB and switches to GB only above it: 5000000000 bytes /
// 1073741824 = 4.656, which shows as 4.66GB.
TEST(DisplayFormat, SizesInSinglePrecision) {
    const struct {
        std::int64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0.00MB"},
        {536870912, L"512.00MB"},
        {1073741824, L"1024.00MB"},  // exactly 1024 MB is not yet GB
        {1073741824 + 1048576, L"1.00GB"},
        {1610612736, L"1.50GB"},
        {5000000000, L"4.66GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::FormatSize(c.bytes), c.text) << c.bytes;

    // PickSizeUnit takes a size in GB and gives MB below 1, scaling the value in place: 0.5
    // becomes 512.
    float size = 0.5f;
    EXPECT_EQ(PULIB::PickSizeUnit(size), L"MB");
    EXPECT_EQ(size, 512.0f);
    size = 1.0f;
    EXPECT_EQ(PULIB::PickSizeUnit(size), L"GB");
    EXPECT_EQ(size, 1.0f);
}

// The time left is left / rate whole seconds: 3661000 / 1000 = 3661 s = 1 h 1 min 1 s. A rate of
// zero or less shows dashes.
TEST(DisplayFormat, RemainingTimes) {
    const struct {
        std::int64_t rate;
        std::int64_t left;
        const wchar_t* text;
    } cases[] = {
        {0, 100, L"--:--:--"},
        {-1, 100, L"--:--:--"},
        {1000, 3661000, L"01:01:01"},
        {1, 400000, L"111:06:40"},  // hours are not capped
        {3, 10, L"00:00:03"},       // whole seconds, truncated
        {1, 59, L"00:00:59"},
        {1, 3599, L"00:59:59"},
        {1, 3600, L"01:00:00"},
        {1, 10800000000061, L"3000000000:01:01"},  // more hours than an int holds
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::FormatDuration(c.rate, c.left), c.text) << c.rate << " " << c.left;
}

// A unit changes only when the speed is strictly above 1024 of the smaller one, so 1024 bytes stay
// BYTE/S while 1536 become 1.5KB/S.
TEST(DisplayFormat, SpeedsWithStrictUnitBoundaries) {
    const struct {
        double speed;
        const char* text;
    } cases[] = {
        {0, "0KB/S"},
        {-5, "0KB/S"},
        {512, "512.0BYTE/S"},
        {1024, "1024.0BYTE/S"},
        {1536, "1.5KB/S"},
        {1048576, "1024.0KB/S"},
        {3145728, "3.0MB/S"},
        {1073741824, "1024.0MB/S"},
        {1610612736, "1.5GB/S"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::FormatSpeed(c.speed), c.text) << c.speed;
}

// Each line holds a four-digit hex offset, two blanks, eight bytes, " - ", eight more bytes, three
// blanks and the characters; a short last line is padded so its columns line up.
TEST(DisplayFormat, HexDumpsPadEveryLineToSixteenPositions) {
    const unsigned char abc[] = {'A', 'B', 'C'};
    const std::string three = "0000  41 42 43" + std::string(15, ' ') + " -" + std::string(24, ' ') +
                              "   ABC" + std::string(13, ' ') + "\n";
    EXPECT_EQ(PULIB::HexDump(abc, 3), three);
    EXPECT_EQ(PULIB::HexDumpBuf({3, abc}), three);
    EXPECT_EQ(PULIB::HexDumpW(abc, 3), std::wstring(three.begin(), three.end()));
    EXPECT_EQ(PULIB::HexDumpBufW({3, abc}), std::wstring(three.begin(), three.end()));

    // The literal has 17 bytes before its terminator; 0x80 and 0x7f are shown as '.' in the
    // character column.
    const unsigned char seventeen[] = "0123456789ABCDE\x80\x7f";
    const std::string two_lines =
        "0000  30 31 32 33 34 35 36 37 - 38 39 41 42 43 44 45 80   0123456789ABCDE.\n"
        "0010  7f" +
        std::string(21, ' ') + " -" + std::string(24, ' ') + "   ." + std::string(15, ' ') + "\n";
    EXPECT_EQ(PULIB::HexDump(seventeen, 17), two_lines);

    // A zero or negative length, or a null pointer, gives an empty dump.
    EXPECT_EQ(PULIB::HexDump(abc, 0), "");
    EXPECT_EQ(PULIB::HexDump(abc, -1), "");
    EXPECT_EQ(PULIB::HexDump(nullptr, 3), "");
    EXPECT_EQ(PULIB::HexDumpBufW({}), L"");
}

TEST(DisplayFormat, BytesToHexAndBack) {
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x9C};
    char out[9] = {};
    // The result is the count of hex characters written, two per byte, in upper case.
    EXPECT_EQ(PULIB::BytesToHexBuffer(bytes, 4, out), 8);
    EXPECT_STREQ(out, "0AFF009C");
    EXPECT_EQ(PULIB::BytesToHexBuffer(bytes, 0, out), 0);
    EXPECT_EQ(PULIB::BytesToHexBuffer(nullptr, 4, out), 0);
    EXPECT_EQ(PULIB::BytesToHexBuffer(bytes, 4, nullptr), 0);

    // HexToBytes returns 1 on success and accepts either case. An odd length or too small a
    // capacity writes nothing, while a bad pair stops the work after the bytes before it are
    // stored.
    const struct {
        const char* hex;
        unsigned capacity;
        int result;
        std::string written;  // the bytes after the call, from 0xEE-filled output
    } cases[] = {
        {"0aFF", 2, 1, "\x0a\xff\xee\xee"}, {"0aF", 4, 0, "\xee\xee\xee\xee"},  // odd length
        {"0aFF", 1, 0, "\xee\xee\xee\xee"},                                     // too small
        {"0g", 4, 0, "\xee\xee\xee\xee"},                                       // not a digit
        {"AB0g", 4, 0, "\xab\xee\xee\xee"},  // the bytes before the bad pair stay
        {"", 0, 1, "\xee\xee\xee\xee"},     {"DeadBeef", 4, 1, "\xde\xad\xbe\xef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        unsigned char got[4];
        std::memset(got, 0xEE, sizeof got);
        EXPECT_EQ(PULIB::HexToBytes(c.hex, got, c.capacity), c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), c.written);
    }
    unsigned char got[4];
    EXPECT_EQ(PULIB::HexToBytes(nullptr, got, 4), 0);
    EXPECT_EQ(PULIB::HexToBytes("00", nullptr, 4), 0);
}

// The order of steps matters: unescaping "&amp;" last keeps "&amp;lt;" as "&lt;" instead of
// turning it into "<".
TEST(DisplayFormat, EscapesRunTheirStepsInOrder) {
    const struct {
        std::wstring (*fn)(const std::wstring&);
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {PULIB::HtmlEscapeW, L"a<b & c", L"a&lt;b&nbsp;&amp;&nbsp;c"},
        {PULIB::HtmlEscapeW, L"\"x\">\r\n", L"&quot;x&quot;&gt;<br>\n"},  // line feeds stay
        {PULIB::HtmlUnescapeW, L"&amp;lt;", L"&lt;"},                     // "&amp;" goes last
        {PULIB::HtmlUnescapeW, L"&quot;a&nbsp;b&quot;<br>&gt;", L"\"a b\"\r\n>"},
        {PULIB::XmlEscapeW, L"'&'", L"&apos;&amp;&apos;"},
        {PULIB::XmlEscapeW, L"<a href=\"x\">", L"&lt;a href=&quot;x&quot;&gt;"},
        {PULIB::XmlUnescapeW, L"&amp;apos;&apos;&lt;&gt;&quot;", L"&apos;'<>\""},
        {PULIB::XmlUnescapeW, L"&#39;", L"&#39;"},  // no numeric references
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << "case " << (&c - cases);
}

// IsoTimeToMonthDay needs the full "YYYY-MM-DDTHH:MM:SSZ" shape with a month from 1 to 12, and
// ignores any text after the Z.
TEST(DisplayFormat, IsoTimeToMonthDayTakesTheTextAsWritten) {
    const struct {
        const char* iso;
        const char* month_day;
    } cases[] = {
        {"2024-05-06T07:08:09Z", "05-06"},
        {"2024-05-31T23:30:00Z", "05-31"},  // no time-zone conversion
        {"2024-12-01T00:00:00Zextra", "12-01"},
        {"2024/05/06", ""},
        {"2024-05-06", ""},  // cut short
        {"2024-05", ""},
        {"2024-05-06T07:08:09", ""},
        {"", ""},
        {"2024-13-06T07:08:09Z", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PULIB::IsoTimeToMonthDay(c.iso), c.month_day) << c.iso;
}

// An empty string counts as all digits.
bool AllDigits(const std::wstring& text) {
    for (wchar_t c : text)
        if (!std::iswdigit(c))
            return false;
    return true;
}

TEST(DisplayFormat, LocalTimeStampsHaveTheirShapes) {
    // Read the stamps inside one second, so that they can be compared field by field.
    std::string text;
    std::wstring stamp;
    std::wstring stamp_ms;
    // Up to five tries; a try is kept when a second NowTimeText call matches the first, so the
    // three stamps come from one second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        text = PULIB::NowTimeText();
        stamp = PULIB::NowStampW();
        stamp_ms = PULIB::NowStampMsW();
        if (PULIB::NowTimeText() == text)
            break;
    }
    // The text is 19 characters long ("YYYY-MM-DD HH:MM:SS"), the stamp holds the same 14 digits,
    // and the ms stamp adds three digits.
    ASSERT_EQ(text.size(), 19u);
    ASSERT_EQ(stamp.size(), 14u);
    ASSERT_EQ(stamp_ms.size(), 17u);
    EXPECT_TRUE(AllDigits(stamp) && AllDigits(stamp_ms));
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    EXPECT_EQ(std::wstring(digits.begin(), digits.end()), stamp);
    EXPECT_EQ(stamp_ms.substr(0, 14), stamp);
    // The separators sit at positions 4, 7, 10 and 13.
    EXPECT_EQ(text.substr(4, 1) + text.substr(7, 1) + text.substr(10, 1) + text.substr(13, 1), "-- :");
}

}  // namespace
