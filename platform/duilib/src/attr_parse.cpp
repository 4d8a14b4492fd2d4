/*
 * Turns skin attribute text into values. Numeric parsers never fail: missing or malformed pieces
 * become 0, out-of-range numbers saturate or are clamped, and percents are held to 0..1. Colours,
 * cursor names and alignments return an empty optional when nothing matches, and
 * ParseAttributeList returns false on a malformed list. Rectangles, sizes and percents share one
 * comma-splitting scheme.
 */
#include "attr_parse.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>

namespace DuiLib::detail {
namespace {

// Only ASCII A to Z are folded, so IEquals ignores case for ASCII letters alone.
wchar_t Lower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Splits "a,b,c,d" into up to n integers.
template <std::size_t N>
void ParseInts(std::wstring_view text, int (&out)[N]) {
    // Missing pieces stay 0, so "10,20" parsed into four values gives {10, 20, 0, 0}. A piece that
    // is not a number also gives 0 but still uses its slot: "a,5" gives {0, 5}.
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = 0;
        if (text.empty()) {
            continue;
        }
        out[i] = ParseExtent(text);
        const auto comma = text.find(L',');
        text = comma == std::wstring_view::npos ? std::wstring_view{} : text.substr(comma + 1);
    }
}

}  // namespace

bool IEquals(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Skips leading spaces and tabs, reads one optional sign, then digits. Parsing stops at the first
// non-digit, and trailing text is ignored.
int ParseInt(std::wstring_view text, std::size_t* consumed) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long value = 0;
    const std::size_t digits_start = i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
        // Accumulation stops once the value passes INT_MAX, so the long long cannot overflow. The
        // remaining digits are still consumed. For example, "99999999999" stops growing after ten
        // digits and returns INT_MAX.
        if (value <= INT_MAX) {
            value = value * 10 + (text[i] - L'0');
        }
        ++i;
    }
    // The count includes the leading blanks and the sign, but it is 0 when no digit follows, so "
    // -" reports nothing consumed.
    if (consumed) {
        *consumed = i == digits_start ? 0 : i;
    }
    if (i == digits_start) {
        return 0;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    // "-2147483648" accumulates 2147483648 and is negated to exactly INT_MIN, so it passes both
    // checks unchanged.
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

int ParseExtent(std::wstring_view text) {
    return std::clamp(ParseInt(text), -kMaxExtent, kMaxExtent);
}

// wcstod needs a terminated string, and a string_view has none, hence the copy. wcstod also
// accepts leading whitespace, exponents and "nan"; ParsePercent deals with the NaN case.
double ParseDouble(std::wstring_view text, std::size_t* consumed) {
    const std::wstring copy(text);
    wchar_t* end = nullptr;
    const double value = std::wcstod(copy.c_str(), &end);
    if (consumed) {
        *consumed = static_cast<std::size_t>(end - copy.c_str());
    }
    return end == copy.c_str() ? 0.0 : value;
}

// The match is exact and case-sensitive, so "True" and "1" are false.
bool ParseBool(std::wstring_view text) {
    return text == L"true";
}

RECT ParseRect(std::wstring_view text) {
    int v[4];
    ParseInts(text, v);
    return RECT{v[0], v[1], v[2], v[3]};
}

SIZE ParseSize(std::wstring_view text) {
    int v[2];
    ParseInts(text, v);
    return SIZE{v[0], v[1]};
}

TPercentInfo ParsePercent(std::wstring_view text) {
    double v[4] = {0, 0, 0, 0};
    for (double& d : v) {
        if (text.empty()) {
            break;
        }
        d = ParseDouble(text);
        // The NaN test has to come first, because comparisons with NaN are false and std::clamp
        // would return it unchanged. For example, "1.5,0.25" gives {1, 0.25, 0, 0}.
        d = std::isnan(d) ? 0.0 : std::clamp(d, 0.0, 1.0);
        const auto comma = text.find(L',');
        text = comma == std::wstring_view::npos ? std::wstring_view{} : text.substr(comma + 1);
    }
    return TPercentInfo{v[0], v[1], v[2], v[3]};
}

// Accepts leading spaces, then an optional "#" or "0x", then hex digits up to the first non-hex
// character. Six or fewer digits get an opaque alpha: "#FF0000" gives 0xFFFF0000, and "#F00" gives
// 0xFF000F00. Eight digits keep their own alpha.
std::optional<std::uint32_t> ParseColor(std::wstring_view text) {
    while (!text.empty() && text.front() == L' ') {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == L'#') {
        text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (wchar_t c : text) {
        unsigned d;
        if (c >= L'0' && c <= L'9') {
            d = static_cast<unsigned>(c - L'0');
        } else if (Lower(c) >= L'a' && Lower(c) <= L'f') {
            d = static_cast<unsigned>(Lower(c) - L'a' + 10);
        } else {
            break;
        }
        value = (value << 4) | d;
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (digits <= 6) {
        value |= 0xFF000000u;  // no alpha given: opaque
    }
    return value;
}

std::optional<int> ParseCursor(std::wstring_view text) {
    struct Entry {
        std::wstring_view name;
        int id;
    };
    // Names are matched without regard to ASCII case, and "size" and "sizeall" give the same
    // cursor.
    static constexpr Entry kCursors[] = {
        {L"arrow", IDC_ARROW},     {L"ibeam", IDC_IBEAM},       {L"wait", IDC_WAIT},
        {L"cross", IDC_CROSS},     {L"uparrow", IDC_UPARROW},   {L"size", IDC_SIZEALL},
        {L"sizeall", IDC_SIZEALL}, {L"sizenwse", IDC_SIZENWSE}, {L"sizenesw", IDC_SIZENESW},
        {L"sizewe", IDC_SIZEWE},   {L"sizens", IDC_SIZENS},     {L"no", IDC_NO},
        {L"hand", IDC_HAND},
    };
    for (const auto& e : kCursors) {
        if (IEquals(text, e.name)) {
            return e.id;
        }
    }
    return std::nullopt;
}

// "left" and "top" both return 0, meaning no flag is set; an unknown word gives an empty optional.
std::optional<unsigned> ParseAlign(std::wstring_view text) {
    if (IEquals(text, L"left") || IEquals(text, L"top")) {
        return 0u;
    }
    if (IEquals(text, L"center")) {
        return DT_CENTER;
    }
    if (IEquals(text, L"right")) {
        return DT_RIGHT;
    }
    if (IEquals(text, L"vcenter")) {
        return DT_VCENTER;
    }
    if (IEquals(text, L"bottom")) {
        return DT_BOTTOM;
    }
    return std::nullopt;
}

// Reads whitespace-separated name="value" or name='value' pairs, with no escapes; a value ends at
// the next matching quote. fn runs as each pair is read, so pairs before a syntax error have
// already been delivered when false comes back. For example, a="1" b='x"y' yields (a, 1) and (b,
// x"y).
bool ParseAttributeList(std::wstring_view list,
                        const std::function<void(std::wstring_view, std::wstring_view)>& fn) {
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < list.size() && std::iswspace(static_cast<wint_t>(list[i]))) {
            ++i;
        }
    };
    for (;;) {
        skip_blanks();
        if (i == list.size()) {
            return true;
        }
        const std::size_t name_start = i;
        while (i < list.size() && list[i] != L'=' && !std::iswspace(static_cast<wint_t>(list[i]))) {
            ++i;
        }
        const std::wstring_view name = list.substr(name_start, i - name_start);
        skip_blanks();
        // The name is empty when the text at this point starts with "=".
        if (name.empty() || i == list.size() || list[i] != L'=') {
            return false;
        }
        ++i;
        skip_blanks();
        if (i == list.size() || (list[i] != L'"' && list[i] != L'\'')) {
            return false;
        }
        const wchar_t quote = list[i++];
        const std::size_t end = list.find(quote, i);
        if (end == std::wstring_view::npos) {
            return false;
        }
        fn(name, list.substr(i, end - i));
        i = end + 1;
    }
}

}  // namespace DuiLib::detail
