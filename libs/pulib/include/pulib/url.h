#pragma once
// URL texts: percent-encoding and decoding, a rough URL test, and taking a URL apart into host, file name
// and directory, or putting another scheme and host in front of its path.
//
// Contract: stateless free functions, callable from any thread; they neither log nor throw. Malformed
// input gives an empty text or the input unchanged, as each function says. Narrow forms take UTF-8 or
// ASCII; the wide forms behave like the narrow ones unless noted.

#include <string>

namespace PULIB {

// Percent-encoding: ASCII letters, digits and "-_.~" are copied; a blank becomes "%20" (UrlEncode) or "+"
// (UrlEncodePlus); every other byte becomes "%" and two upper-case hexadecimal digits (UTF-8 byte by byte).
std::string UrlEncode(const std::string& text);
std::string UrlEncodePlus(const std::string& text);

// "+" becomes a blank and "%" with the two following characters becomes one byte (digits of either case;
// nothing is validated). A "%" with fewer than two characters after it is copied as it stands.
std::string UrlDecode(const std::string& text);

// The same walk over a NUL-terminated text, reading each pair of digits like strtol in base 16 (reading
// stops at the first non-digit: "%4G" gives byte 4, "%G1" byte 0). A decoded NUL ends the result.
// Returns a new[] buffer the caller releases with delete[]; null for a null text.
char* UrlDecodeAlloc(const char* text);

// A new[] copy of text with every "&" written as "%26"; null for a null text. Released with delete[].
char* UrlEscapeAmpersandAlloc(const char* text);

// Decodes an HTTP body in chunked transfer coding in place and returns text. Each chunk is a hexadecimal
// size token ending at the next white space, CR LF, the data and CR LF; a size of 0 ends the body.
// Extensions and trailers are not handled. Reads never go past the text's NUL: a chunk that claims more
// data than remains takes what remains and ends the body. A text whose first size cannot be read is
// left unchanged.
char* DecodeChunkedBody(char* text);

// 1 when text begins with "http://" or "https://" or contains a '.', else 0.
int LooksLikeUrl(const std::string& text);

// The host of "scheme://host[:port]/path": the text after the first "://" up to the next '/' (or the
// end). With with_scheme the URL from its start to the end of the host ("x://h:8080"). Empty when the
// URL is empty or has no "://".
std::string GetUrlHost(const std::string& url, bool with_scheme);
std::wstring GetUrlHostW(const std::wstring& url, bool with_scheme);

// The last path element: the text after the last '/' (the whole text when there is none), up to the
// last '?' when that comes after the '/'. The result is used as a file name beside downloads, so a name
// that is empty, "." or "..", or that holds "\", NUL or a control character (below 0x20, or 0x7F) is
// refused: the result is then empty.
std::string GetUrlFileName(const std::string& url);
std::wstring GetUrlFileNameW(const std::wstring& url);

// Narrow: the text up to and including the last '/'; empty when there is no '/'.
std::string GetUrlDirectory(const std::string& url);
// Wide: the text up to but not including the last '/'; the whole text when there is no '/'.
std::wstring GetUrlDirectoryW(const std::wstring& url);

// new_base (a scheme and host without a trailing '/') followed by the URL from the first '/' after its
// "://" (path, query and fragment): "x://b" and "y://a/p?v=1" give "x://b/p?v=1". An empty URL gives an
// empty text; a URL without "://" is returned unchanged; a URL without a path gives new_base alone.
std::string ReplaceUrlHost(const std::string& url, const std::string& new_base);
std::wstring ReplaceUrlHostW(const std::wstring& url, const std::wstring& new_base);

// Whether url is an https URL that names a host, the form every address the launcher is configured with
// must have: "https://" (scheme in any case), then the authority up to the first '/', '?' or '#': a host
// of ASCII letters, digits, '-', '.' and '_' (or an IPv6 address in brackets) and an optional ":port" of
// 1 to 5 digits. No user part, blank or control character anywhere.
bool IsHttpsUrl(const std::string& url);
// IsHttpsUrl with nothing after the authority ("https://host[:port]"): a base URL that paths are appended
// to, or that PULIB::ReplaceUrlHost puts in front of a path.
bool IsHttpsBaseUrl(const std::string& url);

}  // namespace PULIB
