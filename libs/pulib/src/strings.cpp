/*
 * Helpers for narrow and wide strings: trimming, splitting, replacing, case-insensitive
 * comparison, number parsing, UTF-8 checking and cutting, hex output and image-name extraction.
 * Each algorithm is written once as a template in the anonymous namespace, and the public narrow
 * and W functions pass it a std::string or a std::wstring. Whitespace and case folding follow
 * ASCII rules only, so results never depend on the process locale. The four number parsers share
 * one routine that reports failure through its bool result.
 */
#include "pulib/strings.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace PULIB {
namespace {

// The C locale's whitespace, independent of the process locale and safe for any byte or wide value.
template <typename Char>
bool IsSpace(Char c) {
    return c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') || c == Char('\f') ||
           c == Char('\r');
}

template <typename Char>
Char AsciiLower(Char c) {
    // Only 'A' to 'Z' are folded, so any value outside ASCII passes through unchanged.
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Str>
void TrimLeftT(Str& text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    // The whole leading run is erased in one call; a text that is all blanks becomes empty.
    text.erase(0, i);
}

template <typename Str>
void TrimRightT(Str& text) {
    std::size_t end = text.size();
    while (end > 0 && IsSpace(text[end - 1]))
        --end;
    text.resize(end);
}

template <typename Str>
void TrimT(Str& text) {
    TrimLeftT(text);
    TrimRightT(text);
}

template <typename Str, typename Char>
void SplitT(const Str& text, Char separator, bool trim, std::vector<Str>& out) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        Str piece = text.substr(start, end == Str::npos ? Str::npos : end - start);
        if (trim)
            TrimT(piece);
        out.push_back(std::move(piece));
        if (end == Str::npos)
            break;
        start = end + 1;
    }
}

template <typename Str>
void ReplaceAllT(Str& text, const Str& from, const Str& to) {
    // An empty pattern would match at the same position forever, so it leaves the text unchanged.
    if (from.empty())
        return;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != Str::npos) {
        text.replace(pos, from.size(), to);
        // Skipping past the inserted text keeps it from being scanned again: replacing "a" with
        // "aa" in "aa" stops at "aaaa".
        pos += to.size();
    }
}

template <typename Str>
int CompareNoCaseT(const Str& a, const Str& b) {
    using Unsigned = std::make_unsigned_t<typename Str::value_type>;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Comparing as unsigned sorts bytes above 0x7F after all of ASCII, whether char is signed
        // or not.
        const auto ca = static_cast<Unsigned>(AsciiLower(a[i]));
        const auto cb = static_cast<Unsigned>(AsciiLower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // When the shared prefix is equal, the shorter text sorts first: "ab" against "AbC" gives -1.
    return a.size() < b.size() ? -1 : 1;
}

// Shared by the four number parsers; Limit is the largest magnitude allowed.
template <typename T>
bool ParseNumber(const char* text, T* value) {
    using U = std::make_unsigned_t<T>;
    constexpr U kLimit = static_cast<U>(std::numeric_limits<T>::max());
    if (value == nullptr)
        return false;
    *value = 0;
    // value is already 0 here and stays 0 on this early failure.
    if (text == nullptr || *text == '\0')
        return false;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    // A '-' is taken only for signed T. For unsigned types it stops the digit loop at once and the
    // final check fails, so "-1" is rejected.
    if (*p == '+') {
        ++p;
    } else if (*p == '-' && std::numeric_limits<T>::is_signed) {
        negative = true;
        ++p;
    }
    unsigned base = 10;
    // A "0x" or "0X" prefix switches to base 16; there is no octal, so "010" reads as ten.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    U magnitude = 0;
    bool overflow = false;
    while (true) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') {
            digit = static_cast<unsigned>(*p - '0');
        } else if (base == 16 && *p >= 'a' && *p <= 'f') {
            digit = static_cast<unsigned>(*p - 'a' + 10);
        } else if (base == 16 && *p >= 'A' && *p <= 'F') {
            digit = static_cast<unsigned>(*p - 'A' + 10);
        } else {
            break;
        }
        // Tests before multiplying whether the next step would pass kLimit. For uint32_t
        // "4294967296", at the last digit magnitude is 429496729 and (4294967295-6)/10 is
        // 429496728, so overflow is set.
        if (magnitude > (kLimit - digit) / base)
            overflow = true;
        magnitude = static_cast<U>(magnitude * base + digit);  // wraps once overflowed; only false matters
        *value = static_cast<T>(magnitude);
        ++p;
    }
    if (negative)
        *value = static_cast<T>(U(0) - magnitude);
    while (IsSpace(*p))
        ++p;
    // Trailing blanks are allowed, but anything else fails: " 0x1F " gives 31 and true, while
    // "12ab" leaves 12 and returns false.
    return *p == '\0' && !overflow;
}

template <typename Stream, typename Str>
int LeadingInt(const Str& text) {
    Stream stream(text);
    // The classic locale keeps digit grouping and other locale rules from changing what is read. A
    // text with no leading number leaves 0.
    stream.imbue(std::locale::classic());
    int value = 0;
    stream >> value;  // on overflow the stream stores the nearest limit
    return value;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool IsValidUtf8(const char* text) {
    if (text == nullptr)
        return false;
    int expected = 0;
    // expected counts the continuation bytes still owed to the last lead byte: "\xC3\xA9" sets it
    // to 1, and 0xA9 brings it back to 0.
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const unsigned char b = *p;
        if (expected > 0) {
            if ((b & 0xC0) != 0x80)
                return false;
            --expected;
        } else if (b < 0x80) {
            continue;
        } else if (b < 0xC0) {
            return false;
        } else if (b < 0xE0) {
            expected = 1;
        } else if (b < 0xF0) {
            expected = 2;
        } else if (b < 0xF8) {
            expected = 3;
        } else if (b < 0xFC) {
            expected = 4;
        } else if (b < 0xFE) {
            expected = 5;
        } else {
            expected = 4;
        }
    }
    // A text that ends inside a sequence fails; for example, "\xE4\xB8" still owes 1.
    return expected == 0;
}

// Appends to out without clearing it. Returns the number of bytes appended, not counting the "..."
// that marks a cut.
int TruncateUtf8(const char* text, const int& max_bytes, std::string& out) {
    if (text == nullptr)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const std::size_t n = std::strlen(text);
    std::size_t i = 0;
    int total = 0;
    while (i < n) {
        const unsigned char b = p[i];
        std::size_t length;
        bool append = true;
        if (b < 0x80) {
            length = 1;
            // A run of ASCII bytes is one unit that is appended whole or not at all: "hello world"
            // with max_bytes 5 appends only "..." and returns 0.
            while (i + length < n && p[i + length] < 0x80)
                ++length;
        } else if (b >= 0xC0 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
        } else if (b >= 0xF0 && b <= 0xF7) {
            length = 4;
            append = false;
        } else if (b >= 0xF8 && b <= 0xFD) {
            length = 5;
            append = false;
        } else {
            length = 1;
            append = false;
        }
        if (i + length > n)
            break;  // a sequence cut short by the end of the text is dropped
        if (append) {
            // Widening to long long keeps total+length from overflowing int before the comparison.
            if (static_cast<long long>(total) + static_cast<long long>(length) > max_bytes) {
                out += "...";
                return total;
            }
            out.append(text + i, length);
            total += static_cast<int>(length);
        }
        i += length;
    }
    return total;
}

std::string Utf8Substr(std::string text, unsigned start_char, unsigned max_bytes) {
    // strlen stops at the first NUL, so bytes after an embedded NUL are ignored.
    const std::size_t n = std::strlen(text.c_str());
    const unsigned long long limit = static_cast<unsigned>(max_bytes - 1u);  // 0 wraps: no cut
    std::string out;
    std::size_t pos = 0;
    unsigned long long index = 0;
    while (pos < n) {
        const auto b = static_cast<unsigned char>(text[pos]);
        // The sequence length is the number of leading one bits in the lead byte: 0xE4 is
        // 11100100, which gives 3.
        const std::size_t length = b < 0x80 ? 1 : static_cast<std::size_t>(std::countl_one(b));
        // Only appended bytes count toward the limit: with max_bytes 4 the limit is 3, and "abcd"
        // returns "abc...".
        if (out.size() + length > limit)
            return out + "...";
        // Characters before start_char are counted but not copied, so start_char counts
        // characters, not bytes.
        if (index >= start_char)
            out.append(text, pos, std::min(length, n - pos));
        pos += length;
        ++index;
    }
    return out;
}

void SplitInto(const std::string& text, char separator, bool trim, std::vector<std::string>& out) {
    SplitT(text, separator, trim, out);
}

void SplitIntoW(const std::wstring& text, wchar_t separator, bool trim, std::vector<std::wstring>& out) {
    SplitT(text, separator, trim, out);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    // Split always trims each piece, while SplitInto leaves that choice to the caller.
    SplitT(text, separator, true, out);
    return out;
}

std::vector<std::wstring> SplitW(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> out;
    SplitT(text, separator, true, out);
    return out;
}

void Trim(std::string& text) {
    TrimT(text);
}
void TrimW(std::wstring& text) {
    TrimT(text);
}
void TrimLeft(std::string& text) {
    TrimLeftT(text);
}
void TrimLeftW(std::wstring& text) {
    TrimLeftT(text);
}
void TrimRight(std::string& text) {
    TrimRightT(text);
}
void TrimRightW(std::wstring& text) {
    TrimRightT(text);
}

std::string TrimCopy(const std::string& text) {
    std::string copy = text;
    TrimT(copy);
    return copy;
}

std::wstring TrimCopyW(const std::wstring& text) {
    std::wstring copy = text;
    TrimT(copy);
    return copy;
}

void TrimRightCharW(std::wstring& text, const wchar_t& ch) {
    const std::size_t last = text.find_last_not_of(ch);
    // Only trailing copies of ch are removed; a text made only of ch becomes empty.
    text.resize(last == std::wstring::npos ? 0 : last + 1);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    ReplaceAllT(text, from, to);
}

void ReplaceAllW(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    ReplaceAllT(text, from, to);
}

int CompareNoCase(const std::string& a, const std::string& b) {
    return CompareNoCaseT(a, b);
}
int CompareNoCaseW(const std::wstring& a, const std::wstring& b) {
    return CompareNoCaseT(a, b);
}
bool EqualsNoCase(const std::string& a, const std::string& b) {
    return CompareNoCaseT(a, b) == 0;
}
bool EqualsNoCaseW(const std::wstring& a, const std::wstring& b) {
    return CompareNoCaseT(a, b) == 0;
}

bool EndsWithW(std::wstring text, std::wstring suffix) {
    // The size check comes first, so the subtraction cannot wrap.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDigitsAndDots(const std::wstring& text) {
    if (text.empty())
        return false;
    for (wchar_t c : text) {
        // Any order of digits and dots passes, so "." and "1..2" are accepted as well as "1.2.3".
        if (!((c >= L'0' && c <= L'9') || c == L'.'))
            return false;
    }
    return true;
}

void ToLowerW(std::wstring& text) {
    for (wchar_t& c : text)
        c = AsciiLower(c);
}

std::string ToLowerCopy(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

std::wstring ToLowerCopyW(const std::wstring& text) {
    std::wstring out = text;
    ToLowerW(out);
    return out;
}

std::string BeforeFirst(std::string text, std::string sep) {
    const std::size_t pos = text.find(sep);
    // When the separator is missing this returns an empty text, while BeforeFirstW returns the
    // whole text.
    return pos == std::string::npos ? std::string() : text.substr(0, pos);
}

std::wstring BeforeFirstW(std::wstring text, std::wstring sep) {
    const std::size_t pos = text.find(sep);
    return pos == std::wstring::npos ? text : text.substr(0, pos);
}

std::wstring AfterFirstW(std::wstring text, bool unquote, std::wstring sep) {
    const std::size_t pos = text.find(sep);
    if (pos == std::wstring::npos)
        return {};
    std::wstring rest = text.substr(pos + sep.size());
    // Removes one pair of quotes, and only when both ends have one: "\"a b\"" becomes "a b", but
    // "\"a" is kept as it is.
    if (unquote && rest.size() >= 2 && rest.front() == L'"' && rest.back() == L'"') {
        rest = rest.substr(1, rest.size() - 2);
    }
    return rest;
}

bool ParseUInt32(const char* text, uint32_t* value) {
    return ParseNumber(text, value);
}
bool ParseInt32(const char* text, int32_t* value) {
    return ParseNumber(text, value);
}
bool ParseUInt64(const char* text, uint64_t* value) {
    return ParseNumber(text, value);
}
bool ParseInt64(const char* text, int64_t* value) {
    return ParseNumber(text, value);
}

int WideToInt(const std::wstring& text) {
    return LeadingInt<std::wistringstream>(text);
}
int StrToInt(const std::string& text) {
    return LeadingInt<std::istringstream>(text);
}

RECT ParseRect(const std::string& text) {
    int values[4] = {0, 0, 0, 0};
    // Fields that sscanf does not match keep 0: "(1,2)" gives 1, 2, 0, 0.
    std::sscanf(text.c_str(), "(%d,%d,%d,%d)", &values[0], &values[1], &values[2], &values[3]);
    return RECT{values[0], values[1], values[2], values[3]};
}

int RandomInRange(int low, int high) {
    if (high < low)
        return low;
    // long long keeps high-low+1 from overflowing int; 1..6 gives a span of 6 and returns 1 +
    // rand()%6.
    const long long span = static_cast<long long>(high) - low + 1;
    return static_cast<int>(low + std::rand() % span);
}

std::string BytesToString(const void* data, std::size_t length) {
    if (data == nullptr)
        return {};
    // The copy is by length, so embedded NUL bytes are kept.
    return std::string(static_cast<const char*>(data), length);
}

std::string BytesToHex(const void* data, unsigned length) {
    if (data == nullptr || length == 0)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned i = 0; i < length; ++i) {
        // Writes the high nibble first in uppercase: 0x3A becomes "3A".
        out.push_back(NibbleToHexChar(bytes[i] >> 4));
        out.push_back(NibbleToHexChar(bytes[i] & 0x0F));
    }
    return out;
}

bool CopyToBuffer(const std::string& text, unsigned capacity, void* buffer, unsigned* copied) {
    // Copies at most capacity bytes and writes no terminating NUL. Returns true only when the
    // whole text fit: 10 bytes into capacity 4 copies 4 and returns false.
    const std::size_t count = std::min<std::size_t>(text.size(), capacity);
    if (buffer != nullptr && count > 0)
        std::memcpy(buffer, text.data(), count);
    if (copied != nullptr)
        *copied = buffer != nullptr ? static_cast<unsigned>(count) : 0;
    return buffer != nullptr && count == text.size();
}

char NibbleToHexChar(const int& value) {
    // Values of 10 and up count from 'A': 11 gives 'B'.
    return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

int HexCharToValue(char c) {
    // Letters of either case count from 10 at 'A' or 'a', so 'F' and 'f' both give 15.
    if (c >= 'A' && c <= 'Z')
        return c - 55;
    if (c >= 'a' && c <= 'z')
        return c - 87;
    return c - 48;
}

// A hand-written matcher for [a-zA-Z0-9_-]+={0,2}(?:\.jpg|\.jpeg|\.png|\.bmp|\.gif|\.webp): std::regex
// recurses once per character and can exhaust the stack on long server-provided texts. The name part
// cannot give back characters ('=' and '.' are not name characters), so the leftmost match always starts
// at the beginning of a maximal name run and takes up to two '='.
std::string ExtractImageName(const std::string& text) {
    static const char* const kExtensions[] = {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".webp"};
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (!IsNameChar(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && IsNameChar(text[i]))
            ++i;
        std::size_t end = i;
        for (int k = 0; k < 2 && end < n && text[end] == '='; ++k)
            ++end;
        for (const char* extension : kExtensions) {
            // The match is case-sensitive. When nothing matches, scanning resumes after this name
            // run: "x/ab==.png?" yields "ab==.png".
            if (text.compare(end, std::strlen(extension), extension) == 0) {
                return text.substr(start, end + std::strlen(extension) - start);
            }
        }
    }
    return {};
}

}  // namespace PULIB
