#pragma once
// Decoding one UTF-8 sequence, for every reader of UTF-8 text in PULIB. Internal to PULIB.

#include <cstddef>
#include <string_view>

namespace PULIB::detail {

// The sequence at the start of `in` (not empty): its length (1 to 4) with its code point in `cp` when it is
// well-formed; else 0, with `bad` the length of its maximal ill-formed subpart (at least 1: the lead byte
// and the continuation bytes that could still have completed it), the part the Unicode recommendation
// replaces by one U+FFFD. Overlong forms, surrogates and code points beyond U+10FFFF are ill-formed. No
// byte of an ill-formed subpart after its first can start a sequence.
inline std::size_t DecodeUtf8Sequence(std::string_view in, char32_t& cp, std::size_t& bad) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // overlong
        if (b0 == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;  // overlong
        if (b0 == 0xF4)
            hi = 0x8F;  // beyond U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t j = 1; j <= need; ++j) {
        if (j >= in.size() || p[j] < lo || p[j] > hi) {
            bad = j;
            return 0;
        }
        cp = (cp << 6) | (p[j] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

}  // namespace PULIB::detail
