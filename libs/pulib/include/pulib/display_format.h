#pragma once
// Texts for the user and for diagnostics: sizes, speeds and remaining times, hex dumps, hexadecimal byte
// texts, HTML and XML entity escapes, local-time stamps and the month-day text of an ISO time.
//
// Every function keeps no state, may run on any thread at once and returns a new text; none logs, throws
// (except std::bad_alloc) or reports an error: input it cannot use gives an empty text, "0KB/S",
// "--:--:--" or 0 as said below. Local times are those of the process's time zone (localtime_r).

#include <cstdint>
#include <string>

namespace PULIB {

// A counted byte buffer; only the hex dumps read it.
struct ByteBuffer {
    std::int32_t size = 0;
    const unsigned char* data = nullptr;
};

// ---- Sizes, speeds, remaining times ----

// The size in megabytes ("512.00MB"), or in gigabytes ("1.50GB") once it is above 1024 MB; exactly
// 1024 MB stays "1024.00MB". The arithmetic is single precision, so very large sizes show its rounding
// (5000000000 gives "4.66GB").
std::wstring FormatSize(std::int64_t bytes);
// size is in gigabytes: below 1 it is turned into megabytes in place and "MB" returned, else "GB" and
// size left alone.
std::wstring PickSizeUnit(float& size);
// bytes_left / bytes_per_second (whole seconds) as "%02d:%02d:%02d" hours, minutes, seconds; hours are
// not capped ("111:06:40"). "--:--:--" when the rate is 0 or negative.
std::wstring FormatDuration(std::int64_t bytes_per_second, std::int64_t bytes_left);
// "%.1f" of the speed in the largest unit it is strictly above (GB, MB, KB of 1024), else in BYTE, and
// "/S": "2.5MB/S", "1024.0BYTE/S". "0KB/S" for 0 and negative speeds.
std::string FormatSpeed(const double& bytes_per_second);

// ---- Hex dumps ----

// Lines of 16 bytes: the offset "%.4x " (16 bits), each byte as " %02x" with " -" after the eighth, three
// blanks, then the printable ASCII bytes ('.' for the others). The last line is padded with blanks to 16
// positions; every line ends with "\n". Empty for null data or a length that is not positive.
std::string HexDump(const unsigned char* data, const int& length);
std::string HexDumpBuf(ByteBuffer buffer);
std::wstring HexDumpW(const unsigned char* data, const int& length);
std::wstring HexDumpBufW(ByteBuffer buffer);

// ---- Hexadecimal byte texts ----

// Writes two upper-case digits per byte into out (at least 2 × length bytes; no separator, no NUL) and
// returns length × 2; 0 and nothing written when data or out is null or length is 0.
int BytesToHexBuffer(const unsigned char* data, unsigned length, char* out);
// Reads pairs of hexadecimal digits (either case, high digit first) into out. 1 on success; 0 when hex or
// out is null, the length is odd, capacity is below half the length, or a character is not a hex digit
// (bytes already written stay). The empty text succeeds and writes nothing.
int HexToBytes(const char* hex, unsigned char* out, unsigned capacity);

// ---- Entity escapes (fixed replace-all steps; no numeric references) ----

// "&" "&amp;", " " "&nbsp;", "<" "&lt;", ">" "&gt;", CR "<br>", '"' "&quot;", in this order.
std::wstring HtmlEscapeW(const std::wstring& text);
// "&quot;" '"', "<br>" CR LF, "&lt;" "<", "&gt;" ">", "&nbsp;" " ", "&amp;" "&", in this order: the pair
// is not symmetric (a lone CR comes back as CR LF).
std::wstring HtmlUnescapeW(const std::wstring& text);
// "&" "&amp;", "<" "&lt;", ">" "&gt;", '"' "&quot;", "'" "&apos;", in this order.
std::wstring XmlEscapeW(const std::wstring& text);
// "&lt;", "&gt;", "&quot;", "&apos;", then "&amp;" last.
std::wstring XmlUnescapeW(const std::wstring& text);

// ---- Local time ----

std::wstring NowStampW();    // "20240506070809": year, month, day, hour, minute, second
std::wstring NowStampMsW();  // the same and the milliseconds: "20240506070809123"
std::string NowTimeText();   // "2024-05-06 07:08:09"
// "%m-%d" of an ISO time "%Y-%m-%dT%H:%M:%SZ" taken as it is written (no time-zone conversion:
// "2024-05-31T23:30:00Z" gives "05-31"); characters after the "Z" are ignored. "" when it does not parse.
std::string IsoTimeToMonthDay(const std::string& text);

}  // namespace PULIB
