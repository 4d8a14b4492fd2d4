// UTF-8 <-> UTF-32 codec behind every conversion of strings.h. The "ANSI" and file-API code pages are
// UTF-8 on this system, so every conversion reduces to decoding and encoding UTF-8.

#include <cstring>
#include <cwchar>
#include <string_view>

#include "pulib/strings.h"
#include "utf8_sequence.h"

static_assert(sizeof(wchar_t) == 4, "wide texts are UTF-32");

namespace PULIB {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string_view UpToNul(const std::string& text) {
    return std::string_view(text.data(), std::strlen(text.c_str()));
}

std::wstring_view UpToNul(const std::wstring& text) {
    return std::wstring_view(text.data(), std::wcslen(text.c_str()));
}

// Decodes well-formed UTF-8; each maximal ill-formed subpart becomes one U+FFFD (the Unicode
// recommendation), so a bad byte never swallows the valid text that follows it.
std::wstring Decode(std::string_view in) {
    std::wstring out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        char32_t cp = 0;
        std::size_t bad = 0;
        if (const std::size_t length = detail::DecodeUtf8Sequence(in.substr(i), cp, bad); length != 0) {
            out.push_back(static_cast<wchar_t>(cp));
            i += length;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            i += bad;
        }
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Wide texts may still carry UTF-16 surrogate pairs (texts decoded by code written for 16-bit wchar_t,
// JSON "\uD83D\uDE00" escapes): a proper pair is joined, anything else outside Unicode becomes U+FFFD.
std::string Encode(std::wstring_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = static_cast<char32_t>(in[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size()) {
            const auto next = static_cast<char32_t>(in[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            cp = kReplacement;
        AppendUtf8(out, cp);
    }
    return out;
}

template <typename Char>
Char* CopyToNew(const std::basic_string<Char>& text) {
    auto* buffer = new Char[text.size() + 1];
    std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
    buffer[text.size()] = Char(0);
    return buffer;
}

}  // namespace

// The ANSI and MBCS code pages are UTF-8 here: each ANSI or MBCS conversion is its UTF-8 twin.

std::wstring Utf8ToWide(const std::string& text) {
    return Decode(UpToNul(text));
}
std::wstring AnsiToWide(const std::string& text) {
    return Utf8ToWide(text);
}
std::string WideToUtf8(const std::wstring& text) {
    return Encode(UpToNul(text));
}
std::string WideToAnsi(const std::wstring& text) {
    return WideToUtf8(text);
}
std::string AnsiToUtf8(const std::string& text) {
    return Encode(Decode(UpToNul(text)));
}
std::string Utf8ToAnsi(const std::string& text) {
    return AnsiToUtf8(text);
}

std::string WideCStrToUtf8(const wchar_t* text) {
    if (text == nullptr)
        return {};
    return Encode(std::wstring_view(text));
}

// A NUL decodes and encodes to a NUL, so converting everything and cutting at the first NUL of the
// result gives the same text as cutting the input first, as the plain conversions do.
std::wstring AnsiStrToWide(std::string text) {
    return AnsiToWide(text);
}
std::string WideStrToUtf8(std::wstring text) {
    return WideToUtf8(text);
}
std::string AnsiStrToUtf8(std::string text) {
    return AnsiToUtf8(text);
}

wchar_t* Utf8ToWideAlloc(const char* text) {
    if (text == nullptr)
        return nullptr;
    return CopyToNew(Decode(text));
}
wchar_t* MbcsToWideAlloc(const char* text) {
    return Utf8ToWideAlloc(text);
}

char* MbcsToUtf8Alloc(const char* text) {
    if (text == nullptr)
        return nullptr;
    const std::wstring wide = Decode(text);
    if (wide.empty())
        return nullptr;
    return CopyToNew(Encode(wide));
}
char* Utf8ToMbcsAlloc(const char* text) {
    return MbcsToUtf8Alloc(text);
}

char* WideToUtf8Alloc(const wchar_t* text) {
    if (text == nullptr)
        return nullptr;
    return CopyToNew(Encode(text));
}
char* WideToMbcsAlloc(const wchar_t* text) {
    return WideToUtf8Alloc(text);
}

}  // namespace PULIB
