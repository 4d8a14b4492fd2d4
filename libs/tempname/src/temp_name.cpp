/*
 * Computes the stem of a target's temporary names and tests candidate names against it.
 * PathBeforeRandom and IsTempName both call Stem, so the maker and the clean-up get the same stem
 * for one target. A long name keeps a cut prefix and gets its 32-bit FNV-1a hash appended in hex.
 */
#include "tempname/temp_name.h"

#include <cstdint>

namespace tempname {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::size_t kTagLength = 9;  // "~" and eight hexadecimal digits

std::uint32_t Fnv1a(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

bool ContinuesACharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string Stem(std::string_view target_name, const Form& form) {
    const std::size_t after = form.mark.size() + form.random_length;
    if (target_name.size() + after <= kNameMax)
        return std::string(target_name);
    // With kCopy, after is 13 + 8 = 21, so a 240-byte name keeps 255 - 21 - 9 = 225 bytes before
    // "~" and the hash.
    std::size_t keep = kNameMax - after - kTagLength;
    // A character is at most four bytes long; a longer run of continuing bytes is no text to keep whole.
    for (int back = 0; back < 3 && keep > 0 && ContinuesACharacter(target_name[keep]); ++back)
        --keep;
    std::string stem(target_name.substr(0, keep));
    stem += '~';
    const std::uint32_t hash = Fnv1a(target_name);
    for (int shift = 28; shift >= 0; shift -= 4)
        stem += kHex[(hash >> shift) & 0xF];
    return stem;
}

std::string PathBeforeRandom(std::string_view path, const Form& form) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    std::string result(path.substr(0, name_at));
    result += Stem(path.substr(name_at), form);
    result += form.mark;
    return result;
}

bool IsTempName(std::string_view name, std::string_view target_name, const Form& form) {
    if (target_name.empty() || name.size() <= form.mark.size() + form.random_length)
        return false;
    const std::size_t random_at = name.size() - form.random_length;
    const std::size_t stem_length = random_at - form.mark.size();
    if (name.substr(stem_length, form.mark.size()) != form.mark ||
        name.substr(random_at).find_first_not_of(form.alphabet) != std::string_view::npos)
        return false;
    // The stem is computed again instead of just matching target_name as a prefix, so a cut stem
    // without the hash, or another long name's stem, does not match.
    return name.substr(0, stem_length) == Stem(target_name, form);
}

}  // namespace tempname
