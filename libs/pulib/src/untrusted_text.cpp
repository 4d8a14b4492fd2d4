/*
 * Checks and escapes text that comes from outside the program before it is logged or used as a
 * name, version or digest. EscapeForLog keeps printable characters and writes backslash escapes
 * for controls, line breaks and bidi controls, escaping each byte of malformed UTF-8 on its own.
 * The Is* predicates accept only short strings over a fixed alphabet.
 */
#include "pulib/untrusted_text.h"

#include <algorithm>
#include <cstdio>

#include "utf8_sequence.h"

namespace PULIB {
namespace {

// Longest text IsPlainVersion and IsPlainName accept.
constexpr std::size_t kMaxPlainText = 64;

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsPlain(std::string_view text, std::string_view extra) {
    return !text.empty() && text.size() <= kMaxPlainText &&
           std::all_of(text.begin(), text.end(),
                       [&](char c) { return IsAsciiAlnum(c) || extra.find(c) != std::string_view::npos; });
}

// The embeddings, overrides and isolates: a viewer shows the rest of the line after one reversed or moved,
// so a logged word could make the program's own text that follows it read differently.
bool IsBidiControl(char32_t code) {
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t code = 0;
            std::size_t bad = 0;
            const std::size_t length = detail::DecodeUtf8Sequence(text.substr(i), code, bad);
            // Only the lead byte is consumed, so the loop looks again at the next byte and a stray
            // continuation byte is also escaped as \xNN. Example: bytes FF 41 give "\xFFA".
            if (length == 0) {  // each byte of an ill-formed part escaped on its own
                AppendEscape(out, "\\x%02X", c);
                ++i;
            } else if (code <= 0x9F || code == 0x2028 || code == 0x2029 || IsBidiControl(code)) {
                AppendEscape(out, "\\u%04X", static_cast<unsigned>(code));
                i += length;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '\\':
                // Doubling the backslash keeps an escape in the output distinguishable from the
                // same characters in the input.
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendEscape(out, "\\x%02X", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out;
}

bool HasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool IsMd5Hex(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), IsHexDigit);
}

bool IsPlainVersion(std::string_view text) {
    return IsPlain(text, "._-+");
}

bool IsPlainName(std::string_view text) {
    // Letters, digits and dots alone would let "." and ".." through.
    return IsPlain(text, "._-") && text != "." && text != "..";
}

bool IsSaneSize(std::int64_t size) {
    // Inclusive range: 0 and kMaxUntrustedSize itself pass, negatives fail.
    return size >= 0 && size <= kMaxUntrustedSize;
}

}  // namespace PULIB
