// printf-style formatting into strings. Wide formats are written with the Windows rules ("%s" is a wide
// string) and translated to the C library's rules before formatting.

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "pulib/strings.h"

namespace PULIB {
namespace {

// Narrow arguments in wide formats and wide arguments in narrow formats are converted by the C library
// with the calling thread's locale; in the default "C" locale anything outside ASCII makes the whole
// call fail. Formatting therefore runs under a UTF-8 locale for the calling thread only, which also pins
// the decimal point to '.' whatever the process locale is.
locale_t Utf8Locale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0))
            l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

class ScopedUtf8Locale {
public:
    ScopedUtf8Locale() {
        const locale_t l = Utf8Locale();
        if (l != static_cast<locale_t>(0))
            previous_ = uselocale(l);
    }
    ~ScopedUtf8Locale() {
        if (previous_ != static_cast<locale_t>(0))
            uselocale(previous_);
    }
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

template <typename Char>
void CutAtNul(std::basic_string<Char>& text) {
    const auto nul = text.find(Char(0));
    if (nul != std::basic_string<Char>::npos)
        text.resize(nul);
}

constexpr std::size_t kStackUnits = kFormatMaxUnits + 1;

bool StartsWith(const wchar_t* p, const wchar_t* prefix) {
    return std::wcsncmp(p, prefix, std::wcslen(prefix)) == 0;
}

// A width or a precision: "*" or a run of digits (possibly none).
void CopyWidthOrPrecision(const wchar_t*& p, std::wstring& out) {
    if (*p == L'*') {
        out.push_back(*p++);
        return;
    }
    while (*p >= L'0' && *p <= L'9')
        out.push_back(*p++);
}

}  // namespace

std::wstring TranslateWideFormat(const wchar_t* format) {
    std::wstring out;
    if (format == nullptr)
        return out;
    out.reserve(std::wcslen(format) + 8);
    const wchar_t* p = format;
    while (*p != L'\0') {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        out.push_back(*p++);
        if (*p == L'%') {
            out.push_back(*p++);
            continue;
        }
        while (*p != L'\0' && std::wcschr(L"-+ #0'", *p) != nullptr)
            out.push_back(*p++);
        CopyWidthOrPrecision(p, out);
        if (*p == L'.') {
            out.push_back(*p++);
            CopyWidthOrPrecision(p, out);
        }
        // Length modifiers: the C ones are kept, the Microsoft ones mapped. "w" and "l" mark wide text,
        // "h" narrow text.
        std::wstring length;
        bool wide_mark = false, narrow_mark = false;
        if (StartsWith(p, L"I64")) {
            length = L"ll";
            p += 3;
        } else if (StartsWith(p, L"I32")) {
            p += 3;
        } else if (*p == L'I') {
            length = L"z";
            ++p;
        } else if (*p == L'w') {
            wide_mark = true;
            ++p;
        } else {
            while (*p != L'\0' && std::wcschr(L"hlLjztq", *p) != nullptr)
                length.push_back(*p++);
            wide_mark = length == L"l";
            narrow_mark = length == L"h";
        }
        const wchar_t conversion = *p;
        if (conversion == L'\0') {
            out += length;
            break;
        }
        ++p;
        switch (conversion) {
            case L's':
            case L'c':
                // Windows wide printf: "%s" / "%c" are wide unless marked "h".
                if (!narrow_mark)
                    out.push_back(L'l');
                out.push_back(conversion);
                break;
            case L'S':
            case L'C':
                // Windows wide printf: "%S" / "%C" are narrow unless marked "l" / "w".
                if (wide_mark)
                    out.push_back(L'l');
                out.push_back(conversion == L'S' ? L's' : L'c');
                break;
            default:
                out += length;
                out.push_back(conversion);
                break;
        }
    }
    return out;
}

std::string VFormatA(const char* format, va_list args, std::size_t max_units) {
    if (format == nullptr)
        return {};
    ScopedUtf8Locale locale;
    char stack[kStackUnits];
    va_list copy;
    va_copy(copy, args);
    const int needed = vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (needed < 0)
        return {};
    const std::size_t keep = std::min(static_cast<std::size_t>(needed), max_units);
    std::string out;
    if (keep < sizeof stack) {
        out.assign(stack, keep);
    } else {
        out.resize(keep + 1);
        vsnprintf(out.data(), out.size(), format, args);
        out.resize(keep);
    }
    CutAtNul(out);
    return out;
}

std::wstring VFormatW(const wchar_t* format, va_list args, std::size_t max_units) {
    if (format == nullptr)
        return {};
    const std::wstring translated = TranslateWideFormat(format);
    ScopedUtf8Locale locale;
    std::wstring out;
    wchar_t stack[kStackUnits];
    va_list copy;
    va_copy(copy, args);
    const int written = vswprintf(stack, kStackUnits, translated.c_str(), copy);
    va_end(copy);
    if (written >= 0) {
        out.assign(stack, std::min(static_cast<std::size_t>(written), max_units));
    } else {
        // vswprintf has no counting mode and fails alike for "too long" and for bad arguments; a memory
        // stream grows as needed and fails only for bad arguments.
        wchar_t* buffer = nullptr;
        std::size_t size = 0;
        FILE* stream = open_wmemstream(&buffer, &size);
        if (stream == nullptr)
            return {};
        va_copy(copy, args);
        const int total = vfwprintf(stream, translated.c_str(), copy);
        va_end(copy);
        fclose(stream);
        if (total >= 0 && buffer != nullptr)
            out.assign(buffer, std::min(size, max_units));
        free(buffer);
    }
    CutAtNul(out);
    return out;
}

std::string FormatA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormatA(format, args, kFormatMaxUnits);
    va_end(args);
    return out;
}

std::wstring FormatW(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring out = VFormatW(format, args, kFormatMaxUnits);
    va_end(args);
    return out;
}

}  // namespace PULIB
