/*
 * Formats values for display: byte sizes, speeds and remaining times, hex dumps and hex
 * conversion, HTML and XML entity escaping, and local timestamps. The time functions share
 * LocalNow, which reads the clock once so seconds and milliseconds come from the same reading. The
 * escape functions share Replaced, which applies substitutions in list order; escaping replaces
 * '&' first and unescaping handles "&amp;" last, so no entity is rewritten twice.
 */
#include "pulib/display_format.h"

#include <time.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "pulib/strings.h"

namespace PULIB {
namespace {

// The local time now and the milliseconds of the same second.
std::tm LocalNow(int* milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    if (milliseconds != nullptr)
        *milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    return local;
}

std::wstring Replaced(std::wstring text,
                      std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> steps) {
    for (const auto& [from, to] : steps)
        ReplaceAllW(text, from, to);
    return text;
}

}  // namespace

// Divides twice to reach MiB and once more above 1024 MiB: 1610612736 bytes give 1536 MB, shown as
// 1.50GB; 512000 bytes give 0.49MB.
std::wstring FormatSize(std::int64_t bytes) {
    constexpr float kPerKilo = 1.0f / 1024.0f;
    float size = static_cast<float>(static_cast<double>(bytes));
    size = size * kPerKilo;
    size = size * kPerKilo;
    if (static_cast<double>(size) > 1024.000001) {
        size = size * kPerKilo;
        return FormatW(L"%0.2fGB", static_cast<double>(size));
    }
    return FormatW(L"%0.2fMB", static_cast<double>(size));
}

// Size is taken to be in GB: below 1 it is scaled to MB, so 0.5 becomes 512 with "MB"; otherwise
// it is left unchanged.
std::wstring PickSizeUnit(float& size) {
    if (size < 1.0f) {
        size *= 1024.0f;
        return L"MB";
    }
    return L"GB";
}

std::wstring FormatDuration(std::int64_t bytes_per_second, std::int64_t bytes_left) {
    if (bytes_per_second <= 0)
        return L"--:--:--";
    // Integer division drops the fractional second first; 7384000 bytes at 1000 per second give
    // 7384 seconds, shown as 02:03:04.
    double seconds = static_cast<double>(bytes_left / bytes_per_second);
    // 64-bit fields: a huge remaining time must not overflow an int.
    const auto hours = static_cast<long long>(seconds / 3600);
    seconds -= static_cast<double>(hours) * 3600;
    const auto minutes = static_cast<long long>(seconds / 60);
    const auto rest = static_cast<long long>(seconds - static_cast<double>(minutes) * 60);
    return FormatW(L"%02lld:%02lld:%02lld", hours, minutes, rest);
}

std::string FormatSpeed(const double& bytes_per_second) {
    const double v = bytes_per_second;
    double shown = v;
    const char* unit = "BYTE";
    // Thresholds are strictly greater-than, so exactly 1024 stays "1024.0BYTE/S"; zero or a
    // negative speed prints "0KB/S".
    if (v > 1073741824.0) {
        shown = v / 1073741824.0;
        unit = "GB";
    } else if (v > 1048576.0) {
        shown = v / 1048576.0;
        unit = "MB";
    } else if (v > 1024.0) {
        shown = v / 1024.0;
        unit = "KB";
    }
    char buffer[128] = {};
    if (v > 0)
        std::snprintf(buffer, sizeof buffer, "%.1f%s/S", shown, unit);
    else
        std::snprintf(buffer, sizeof buffer, "0%s/S", "KB");
    return buffer;
}

// Each row shows a four-digit hex offset, 16 bytes as " xx" with " -" after the eighth, three
// spaces and the printable ASCII, '.' for the rest; a short last row is padded with blanks, and
// the offset is cut to 16 bits.
std::string HexDump(const unsigned char* data, const int& length) {
    if (data == nullptr || length <= 0)
        return {};
    const long long padded = (static_cast<long long>(length) + 15) / 16 * 16;
    std::string out;
    // A full row is exactly 75 characters: 5 offset, 48 bytes, 2 separator, 3 gap, 16 text and the
    // newline.
    out.reserve(static_cast<std::size_t>(padded / 16) * 75);
    char piece[10];
    for (long long p = 0; p < padded; ++p) {
        if (p % 16 == 0) {
            std::snprintf(piece, sizeof piece, "%.4x ", static_cast<unsigned>(static_cast<std::uint16_t>(p)));
            out += piece;
        }
        if (p < length) {
            std::snprintf(piece, sizeof piece, "%3.2x", static_cast<unsigned>(data[p]));
            out += piece;
        } else {
            out += "   ";
        }
        const long long q = p + 1;
        if (q % 16 == 0) {
            out += "   ";
            for (long long i = q - 16; i <= p; ++i) {
                if (i >= length)
                    out += ' ';
                else if (data[i] >= 0x20 && data[i] <= 0x7E)
                    out += static_cast<char>(data[i]);
                else
                    out += '.';
            }
            out += '\n';
        } else if (q % 8 == 0) {
            out += " -";
        }
    }
    return out;
}

std::string HexDumpBuf(ByteBuffer buffer) {
    return HexDump(buffer.data, buffer.size);
}

std::wstring HexDumpW(const unsigned char* data, const int& length) {
    return AnsiToWide(HexDump(data, length));
}

std::wstring HexDumpBufW(ByteBuffer buffer) {
    return AnsiToWide(HexDumpBuf(buffer));
}

// out must hold 2 times length characters; no terminator is written, and the count written is
// returned (0 on null or empty input).
int BytesToHexBuffer(const unsigned char* data, unsigned length, char* out) {
    if (data == nullptr || out == nullptr || length == 0)
        return 0;
    for (unsigned i = 0; i < length; ++i) {
        out[i * 2] = NibbleToHexChar(data[i] >> 4);
        out[i * 2 + 1] = NibbleToHexChar(data[i] & 0x0F);
    }
    return static_cast<int>(length * 2);
}

// Returns 1 on success and 0 on null, an odd length, too small a capacity or a non-hex digit; out
// may be partly written before a bad digit is found, and an empty string returns 1.
int HexToBytes(const char* hex, unsigned char* out, unsigned capacity) {
    if (hex == nullptr || out == nullptr)
        return 0;
    const std::size_t length = std::char_traits<char>::length(hex);
    if (length % 2 != 0 || capacity < length / 2)
        return 0;
    for (std::size_t i = 0; i < length; i += 2) {
        if (std::isxdigit(static_cast<unsigned char>(hex[i])) == 0 ||
            std::isxdigit(static_cast<unsigned char>(hex[i + 1])) == 0)
            return 0;
        out[i / 2] = static_cast<unsigned char>(HexCharToValue(hex[i]) * 16 + HexCharToValue(hex[i + 1]));
    }
    return 1;
}

// Not an exact inverse of HtmlUnescapeW: "\r" becomes "<br>", which comes back as "\r\n".
std::wstring HtmlEscapeW(const std::wstring& text) {
    return Replaced(text, {{L"&", L"&amp;"},
                           {L" ", L"&nbsp;"},
                           {L"<", L"&lt;"},
                           {L">", L"&gt;"},
                           {L"\r", L"<br>"},
                           {L"\"", L"&quot;"}});
}

std::wstring HtmlUnescapeW(const std::wstring& text) {
    return Replaced(text, {{L"&quot;", L"\""},
                           {L"<br>", L"\r\n"},
                           {L"&lt;", L"<"},
                           {L"&gt;", L">"},
                           {L"&nbsp;", L" "},
                           {L"&amp;", L"&"}});
}

std::wstring XmlEscapeW(const std::wstring& text) {
    return Replaced(
        text, {{L"&", L"&amp;"}, {L"<", L"&lt;"}, {L">", L"&gt;"}, {L"\"", L"&quot;"}, {L"'", L"&apos;"}});
}

std::wstring XmlUnescapeW(const std::wstring& text) {
    return Replaced(
        text, {{L"&lt;", L"<"}, {L"&gt;", L">"}, {L"&quot;", L"\""}, {L"&apos;", L"'"}, {L"&amp;", L"&"}});
}

// A four-digit year followed by two digits each for month, day, hour, minute and second, 14 digits
// in all.
std::wstring NowStampW() {
    const std::tm t = LocalNow(nullptr);
    return FormatW(L"%02d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                   t.tm_min, t.tm_sec);
}

// Same as NowStampW with three millisecond digits added, 17 in all.
std::wstring NowStampMsW() {
    int ms = 0;
    const std::tm t = LocalNow(&ms);
    return FormatW(L"%02d%02d%02d%02d%02d%02d%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                   t.tm_min, t.tm_sec, ms);
}

std::string NowTimeText() {
    const std::tm t = LocalNow(nullptr);
    return FormatA("%02d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                   t.tm_min, t.tm_sec);
}

// Returns "MM-DD" for a complete "YYYY-MM-DDTHH:MM:SSZ" text and empty on any mismatch; the
// classic locale keeps parsing independent of the global locale.
std::string IsoTimeToMonthDay(const std::string& text) {
    std::tm parsed{};
    // libstdc++'s time reader stops without failing when the text ends early ("2024-05" would give
    // "05-00"); a character after the text turns an early end into a mismatch.
    std::istringstream in(text + '\x01');
    in.imbue(std::locale::classic());
    in >> std::get_time(&parsed, "%Y-%m-%dT%H:%M:%SZ");
    if (in.fail())
        return {};
    char buffer[20];
    if (std::strftime(buffer, sizeof buffer, "%m-%d", &parsed) == 0)
        return {};
    return buffer;
}

}  // namespace PULIB
