#include "pulib/untrusted_text.h"

#include <algorithm>

namespace PULIB {
namespace {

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

}  // namespace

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
    return IsPlain(text, "._-") && text != "." && text != "..";
}

bool IsSaneSize(std::int64_t size) {
    return size >= 0 && size <= kMaxUntrustedSize;
}

}  // namespace PULIB
