#pragma once
// Text conversion and string helpers of PULIB.
//
// Conventions for callers:
// - Narrow texts (std::string, char*) hold UTF-8. The "ANSI" and "MBCS" (file-API) code pages of the
//   functions below are UTF-8 too, so AnsiToWide == Utf8ToWide and so on; the names stay for callers.
// - Wide texts (std::wstring, wchar_t*) hold UTF-32 (wchar_t is 32 bits here).
// - Conversions never fail on bad input: malformed UTF-8 sequences and lone surrogates become U+FFFD.
//   A UTF-16 surrogate pair met in a wide text is joined into its code point. Conversions stop at the
//   input's first NUL.
// - In wide printf-style formats (FormatW, VFormatW and the wide log calls) "%s" and "%c" take a WIDE
//   string / character, as the original Windows formats were written. "%hs" / "%S" take a narrow UTF-8
//   string, "%ls" / "%ws" a wide one. Narrow formats (FormatA) follow the C library: "%s" is narrow,
//   "%ls" wide. MS size prefixes "%I64d", "%I32d", "%Id" work in wide formats.
// - Whitespace (trimming, number parsing) is the six C-locale characters " \t\n\v\f\r"; case folding
//   (CompareNoCase, ToLower*) touches only ASCII 'A'-'Z'. Neither depends on the process locale.
//
// Every function is stateless and may run on any thread at once. Failures give an empty result, false or
// a null pointer; nothing here throws (except std::bad_alloc) or logs. The *Alloc functions return a
// new[] buffer that the caller releases with delete[].

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pulib/rect.h"

namespace PULIB {

// ---- Main conversions (input up to its first NUL) ----
std::wstring Utf8ToWide(const std::string& text);
std::wstring AnsiToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToAnsi(const std::wstring& text);
std::string AnsiToUtf8(const std::string& text);  // re-encodes, so malformed input comes out as U+FFFD
std::string Utf8ToAnsi(const std::string& text);
std::string WideCStrToUtf8(const wchar_t* text);  // null gives ""

// ---- Counted conversions (all size() units converted; result cut at its first NUL) ----
std::wstring AnsiStrToWide(std::string text);
std::string WideStrToUtf8(std::wstring text);
std::string AnsiStrToUtf8(std::string text);

// ---- Allocating C-string conversions: new[] buffer, NUL-terminated; null for null input and for a
// two-step conversion whose intermediate text is empty ----
wchar_t* MbcsToWideAlloc(const char* text);
char* MbcsToUtf8Alloc(const char* text);
char* WideToMbcsAlloc(const wchar_t* text);
char* WideToUtf8Alloc(const wchar_t* text);
char* Utf8ToMbcsAlloc(const char* text);
wchar_t* Utf8ToWideAlloc(const char* text);

// ---- UTF-8 helpers ----
// Structure test only: lead bytes and continuation counts; overlong forms and surrogates are not
// examined. The empty text is valid; null is not.
bool IsValidUtf8(const char* text);
// Appends to out a prefix of text that keeps whole units and stays within max_bytes, then "..." when it
// had to stop early. Returns the bytes appended before any "...". Runs of ASCII count as one unit;
// 4- and 5-byte sequences and stray bytes are dropped.
int TruncateUtf8(const char* text, const int& max_bytes, std::string& out);
// The characters from index start_char on, cut with "..." so that the output stays within
// max_bytes - 1 bytes (max_bytes 0: no cut). Characters before start_char count toward the cut test.
std::string Utf8Substr(std::string text, unsigned start_char, unsigned max_bytes);

// ---- Splitting, trimming, replacing ----
// Appends every piece, empty ones included ("a,,b," gives "a", "", "b", ""; "" gives one "").
void SplitInto(const std::string& text, char separator, bool trim, std::vector<std::string>& out);
void SplitIntoW(const std::wstring& text, wchar_t separator, bool trim, std::vector<std::wstring>& out);
std::vector<std::string> Split(const std::string& text, char separator);  // trims each piece
std::vector<std::wstring> SplitW(const std::wstring& text, wchar_t separator);

void Trim(std::string& text);
void TrimW(std::wstring& text);
void TrimLeft(std::string& text);
void TrimLeftW(std::wstring& text);
void TrimRight(std::string& text);
void TrimRightW(std::wstring& text);
std::string TrimCopy(const std::string& text);
std::wstring TrimCopyW(const std::wstring& text);
void TrimRightCharW(std::wstring& text, const wchar_t& ch);

// Replaces every occurrence of from (non-empty) by to; replaced text is not searched again. An empty
// from leaves text unchanged.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);
void ReplaceAllW(std::wstring& text, const std::wstring& from, const std::wstring& to);

// ---- Comparing and testing (ASCII case folding) ----
int CompareNoCase(const std::string& a, const std::string& b);
int CompareNoCaseW(const std::wstring& a, const std::wstring& b);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool EqualsNoCaseW(const std::wstring& a, const std::wstring& b);
bool EndsWithW(std::wstring text, std::wstring suffix);  // an empty suffix gives true
bool IsDigitsAndDots(const std::wstring& text);          // non-empty, only '0'-'9' and '.'
void ToLowerW(std::wstring& text);
std::string ToLowerCopy(const std::string& text);
std::wstring ToLowerCopyW(const std::wstring& text);

// ---- Cutting at a separator ----
std::string BeforeFirst(std::string text, std::string sep);      // "" when sep does not occur
std::wstring BeforeFirstW(std::wstring text, std::wstring sep);  // the whole text when sep does not occur
// The text after the first sep ("" when sep does not occur). With unquote, one pair of enclosing double
// quotes is removed from the result.
std::wstring AfterFirstW(std::wstring text, bool unquote, std::wstring sep);

// ---- Formatting ----
// Longest result of FormatA / FormatW, in units (bytes or wide characters); longer output is cut.
inline constexpr std::size_t kFormatMaxUnits = 4095;
// printf-style formatting into a new string, cut at kFormatMaxUnits units and at the first NUL. A format
// the C library rejects gives "".
[[gnu::format(printf, 1, 2)]] std::string FormatA(const char* format, ...);
std::wstring FormatW(const wchar_t* format, ...);  // "%s" takes a wide string, see the header comment
// The same over a va_list, with the cut chosen by the caller (the log formatter uses 102400 units).
[[gnu::format(printf, 1, 0)]] std::string VFormatA(const char* format, va_list args,
                                                   std::size_t max_units = kFormatMaxUnits);
std::wstring VFormatW(const wchar_t* format, va_list args, std::size_t max_units = kFormatMaxUnits);
// Rewrites a wide format written with the Windows rules into the C library's rules ("%s" -> "%ls",
// "%hs" / "%S" -> "%s", "%I64d" -> "%lld", ...). Exposed for tests and for other wide formatters.
std::wstring TranslateWideFormat(const wchar_t* format);

// ---- Numbers ----
// Optional leading/trailing whitespace, one sign ('-' only for the signed forms), decimal digits or
// "0x" and hex digits. True when the whole text was read without overflow; *value holds what was read.
bool ParseUInt32(const char* text, uint32_t* value);
bool ParseInt32(const char* text, int32_t* value);
bool ParseUInt64(const char* text, uint64_t* value);
bool ParseInt64(const char* text, int64_t* value);
int WideToInt(const std::wstring& text);  // leading decimal number, 0 when none; clamped to int
int StrToInt(const std::string& text);    // leading decimal number, 0 when none; clamped to int
RECT ParseRect(const std::string& text);  // "(l,t,r,b)"; fields the text lacks stay 0
int RandomInRange(int low, int high);     // low..high from rand(); low when high < low

// ---- Bytes and hexadecimal digits ----
std::string BytesToString(const void* data, std::size_t length);
std::string BytesToHex(const void* data, unsigned length);  // upper case, "" for null or 0
// Copies min(size, capacity) bytes (no NUL), stores the count, true when the whole text fitted.
bool CopyToBuffer(const std::string& text, unsigned capacity, void* buffer, unsigned* copied);
char NibbleToHexChar(const int& value);  // 0-15 to '0'-'9', 'A'-'F'
int HexCharToValue(char c);              // '0'-'9', 'a'-'f', 'A'-'F' to 0-15; other letters beyond

// ---- Image names ----
// First run of [a-zA-Z0-9_-]+, up to two '=', then ".jpg", ".jpeg", ".png", ".bmp", ".gif" or ".webp"
// (lower case only); "" when none.
std::string ExtractImageName(const std::string& text);

}  // namespace PULIB
