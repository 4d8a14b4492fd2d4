/*
 * Percent-encodes and decodes text, splits URLs into host, directory and file name, swaps a URL's
 * host, undoes HTTP chunked transfer encoding, and checks that a string is a well-formed https
 * URL. Host helpers find the host after the first "://" and end it at the next '/', with narrow
 * and wide forms sharing templates. UrlDecodeAlloc and UrlEscapeAmpersandAlloc return new[]
 * buffers that the caller releases with delete[], and DecodeChunkedBody rewrites its argument in
 * place.
 */
#include "pulib/url.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "pulib/strings.h"

namespace PULIB {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Unreserved characters pass, space becomes blank, every other byte becomes %XX in uppercase;
// reserve covers the worst case of three output bytes per byte. Example: "a b&" gives "a%20b%26"
// with "%20", "a+b%26" with "+".
std::string Encode(const std::string& text, const char* blank) {
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (IsUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out += blank;
        } else {
            out.push_back('%');
            out.push_back(kUpperHex[c >> 4]);
            out.push_back(kUpperHex[c & 0x0F]);
        }
    }
    return out;
}

// Where the host starts: just after the first "://"; npos when there is none.
template <typename S>
typename S::size_type HostStart(const S& url) {
    using C = typename S::value_type;
    const C sep[] = {C(':'), C('/'), C('/'), C(0)};
    // The first "://" anywhere in the text counts, not only one right after a scheme.
    const auto mark = url.find(sep);
    return mark == S::npos ? S::npos : mark + 3;
}

template <typename S>
S HostOf(const S& url, bool with_scheme) {
    using C = typename S::value_type;
    const auto start = HostStart(url);
    if (start == S::npos) {
        return S();
    }
    auto end = url.find(C('/'), start);
    if (end == S::npos) {
        end = url.size();
    }
    return with_scheme ? url.substr(0, end) : url.substr(start, end - start);
}

template <typename S>
bool IsSafeFileName(const S& name) {
    using C = typename S::value_type;
    if (name.empty() || name == S(1, C('.')) || name == S(2, C('.'))) {
        return false;
    }
    for (C c : name) {
        // Through the unsigned type so a negative char is read as 0x80–0xFF and accepted.
        const auto v = static_cast<unsigned long>(static_cast<std::make_unsigned_t<C>>(c));
        if (v < 0x20 || v == 0x7F || c == C('/') || c == C('\\')) {
            return false;
        }
    }
    return true;
}

template <typename S>
S FileNameOf(const S& url) {
    using C = typename S::value_type;
    const auto slash = url.rfind(C('/'));
    const auto start = slash == S::npos ? 0 : slash + 1;
    const auto query = url.rfind(C('?'));
    const auto end = (query != S::npos && query >= start) ? query : url.size();
    S name = url.substr(start, end - start);
    return IsSafeFileName(name) ? name : S();
}

template <typename S>
S ReplaceHost(const S& url, const S& new_base) {
    using C = typename S::value_type;
    const auto start = HostStart(url);
    if (start == S::npos) {
        return url;  // also an empty url
    }
    const auto path = url.find(C('/'), start);
    if (path == S::npos) {
        return new_base;
    }
    return new_base + url.substr(path);
}

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Like strtol("0x0" + the characters, 16): reads hexadecimal digits until the first non-digit.
unsigned PrefixHexValue(const char* digits, size_t count) {
    unsigned value = 0;
    // Example: "4G" gives 4, "G1" gives 0.
    for (size_t i = 0; i < count && HexDigit(digits[i]) >= 0; ++i) {
        value = value * 16 + static_cast<unsigned>(HexDigit(digits[i]));
    }
    return value;
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string UrlEncode(const std::string& text) {
    return Encode(text, "%20");
}

std::string UrlEncodePlus(const std::string& text) {
    return Encode(text, "+");
}

std::string UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size()) {
            const int high = HexCharToValue(text[i + 1]);
            const int low = HexCharToValue(text[i + 2]);
            out.push_back(static_cast<char>(static_cast<unsigned char>((high * 16 + low) & 0xFF)));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

char* UrlDecodeAlloc(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t len = std::strlen(text);
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Only the characters that exist are read; a short tail decodes what is there.
            const size_t avail = len - i - 1 < 2 ? len - i - 1 : 2;
            out.push_back(static_cast<char>(PrefixHexValue(text + i + 1, avail) & 0xFF));
            i += avail;
        } else {
            out.push_back(c);
        }
    }
    // A decoded NUL ends the returned text, as a C-string copy would.
    const size_t keep = std::strlen(out.c_str());
    char* result = new char[keep + 1];
    std::memcpy(result, out.data(), keep);
    result[keep] = '\0';
    return result;
}

char* UrlEscapeAmpersandAlloc(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '&') {
            out += '%';
            // 0x26 is '&', so each one becomes "%26".
            out += kUpperHex[0x26 >> 4];
            out += kUpperHex[0x26 & 0x0F];
        } else {
            out += *p;
        }
    }
    // Size + 1 so the terminating NUL is copied with the text.
    char* result = new char[out.size() + 1];
    std::memcpy(result, out.c_str(), out.size() + 1);
    return result;
}

char* DecodeChunkedBody(char* text) {
    if (text == nullptr) {
        return text;
    }
    const size_t len = std::strlen(text);
    std::string out;
    bool read_a_size = false;
    size_t pos = 0;
    for (;;) {
        size_t p = pos;
        // Each round skips white space, takes the next white-space-free token and reads its
        // leading hex digits as the chunk size, so "1a;x" gives 0x1A.
        while (p < len && IsCSpace(text[p])) {
            ++p;
        }
        const size_t token = p;
        while (p < len && !IsCSpace(text[p])) {
            ++p;
        }
        size_t size = 0;
        size_t digits = 0;
        bool overflow = false;
        for (size_t i = token; i < p && HexDigit(text[i]) >= 0; ++i, ++digits) {
            // Checked before the multiply so size * 16 cannot wrap; an oversized size ends
            // decoding.
            if (size > (static_cast<size_t>(-1) >> 4)) {
                overflow = true;
                break;
            }
            size = size * 16 + static_cast<size_t>(HexDigit(text[i]));
        }
        if (digits == 0 || overflow) {
            break;
        }
        read_a_size = true;
        // A zero size is the last chunk.
        if (size == 0) {
            break;
        }
        const size_t data = p + 2;  // past the CR LF that ends the size line
        if (data > len) {
            break;
        }
        const size_t available = len - data;
        // A chunk running past the end is copied as far as the text goes, then decoding stops.
        out.append(text + data, size < available ? size : available);
        if (size >= available) {
            break;
        }
        // Example: "4\r\nWiki\r\n0\r\n\r\n": size 4, data at 3, "Wiki" copied, the next round
        // starts at 9, reads 0 and stops, leaving "Wiki".
        pos = data + size + 2;  // past the data and its CR LF
        if (pos > len) {
            break;
        }
    }
    // Text that does not start with a hex size is returned untouched.
    if (!read_a_size) {
        return text;
    }
    // The output is shorter than len, since each chunk copies bytes that come after its own
    // header; zeroing all len bytes first leaves the result NUL-terminated.
    std::memset(text, 0, len);
    std::memcpy(text, out.data(), out.size());
    return text;
}

int LooksLikeUrl(const std::string& text) {
    if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) {
        return 1;
    }
    return text.find('.') != std::string::npos ? 1 : 0;
}

std::string GetUrlHost(const std::string& url, bool with_scheme) {
    return HostOf(url, with_scheme);
}

std::wstring GetUrlHostW(const std::wstring& url, bool with_scheme) {
    return HostOf(url, with_scheme);
}

std::string GetUrlFileName(const std::string& url) {
    return FileNameOf(url);
}

std::wstring GetUrlFileNameW(const std::wstring& url) {
    return FileNameOf(url);
}

std::string GetUrlDirectory(const std::string& url) {
    const auto slash = url.rfind('/');
    return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

std::wstring GetUrlDirectoryW(const std::wstring& url) {
    const auto slash = url.rfind(L'/');
    return slash == std::wstring::npos ? url : url.substr(0, slash);
}

std::string ReplaceUrlHost(const std::string& url, const std::string& new_base) {
    return ReplaceHost(url, new_base);
}

std::wstring ReplaceUrlHostW(const std::wstring& url, const std::wstring& new_base) {
    return ReplaceHost(url, new_base);
}

namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// The length of the checked authority at the start of rest ("host[:port]"), or npos when it is not one.
size_t HttpsAuthorityLength(const std::string& rest) {
    // The authority runs to the first '/', '?' or '#'; '@' is no host character, so a user-info
    // part is refused.
    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string authority = rest.substr(0, end);
    size_t port = std::string::npos;
    // Bracketed form: one or more hex digits, ':' or '.' inside the brackets, and only ":port" may
    // follow ']'.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos || close == 1)
            return std::string::npos;
        for (size_t i = 1; i < close; ++i) {
            const char c = authority[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                  c == '.'))
                return std::string::npos;
        }
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::string::npos;
            port = close + 2;
        }
    } else {
        const size_t colon = authority.find(':');
        const size_t host_end = colon == std::string::npos ? authority.size() : colon;
        if (host_end == 0)
            return std::string::npos;
        for (size_t i = 0; i < host_end; ++i) {
            if (!IsHostChar(authority[i]))
                return std::string::npos;
        }
        if (colon != std::string::npos)
            port = colon + 1;
    }
    if (port != std::string::npos) {
        const size_t digits = authority.size() - port;
        // A port is one to five ASCII digits.
        if (digits == 0 || digits > 5)
            return std::string::npos;
        for (size_t i = port; i < authority.size(); ++i) {
            if (authority[i] < '0' || authority[i] > '9')
                return std::string::npos;
        }
    }
    // Example: "h:443/x" gives 5, the offset of the '/'.
    return end;
}

}  // namespace

bool IsHttpsUrl(const std::string& url) {
    constexpr size_t kScheme = 8;  // "https://"
    // The scheme is compared through EqualsNoCase, and at least one byte must follow it.
    if (url.size() <= kScheme || !EqualsNoCase(url.substr(0, kScheme), "https://"))
        return false;
    for (const unsigned char c : url) {
        // Any space or control byte anywhere refuses the URL; bytes 0x80 and above pass this loop.
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return HttpsAuthorityLength(url.substr(kScheme)) != std::string::npos;
}

bool IsHttpsBaseUrl(const std::string& url) {
    return IsHttpsUrl(url) && HttpsAuthorityLength(url.substr(8)) == url.size() - 8;
}

}  // namespace PULIB
