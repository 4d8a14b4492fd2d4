/*
 * Splits backslash-separated key paths into checked names and folds names into the
 * case-insensitive form used as member names in the hive documents. SplitKeyPath checks each name
 * with CheckName, which rests on a strict UTF-8 scan. It also limits the depth to kMaxKeyDepth and
 * merges the WOW6432Node level below SOFTWARE, while callers apply Fold when they look a name up.
 */
#include "key_path.h"

namespace registry::detail {

// Only A to Z change, so bytes of multi-byte UTF-8 sequences pass through untouched: "MachineGuid"
// folds to "machineguid", while "Ä" keeps its bytes.
std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // The first continuation byte gets a narrowed range: after E0 it must be A0..BF, which
            // refuses overlong three-byte forms, and after ED it must be 80..9F, which refuses
            // surrogates.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // After F0 the range 90..BF refuses overlong four-byte forms; after F4 the range
            // 80..8F stops at U+10FFFF.
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A lead byte whose sequence would run past the end is refused rather than read beyond the
        // text.
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

Status CheckName(std::string_view name, const char* what) {
    if (IsValidUtf8(name))
        return {};
    return {kErrorInvalidParameter, std::string(what) + " name is not valid UTF-8"};
}

Status SplitKeyPath(std::string_view path, std::vector<std::string>& names) {
    names.clear();
    // One trailing backslash is tolerated, so "Software\" gives the same names as "Software"; an
    // empty path or a lone backslash yields no names, which means the hive root.
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.empty())
        return {};
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        const std::string_view name =
            path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        // A leading or doubled backslash produces an empty piece here; for example "A\\B" fails on
        // its middle piece.
        if (name.empty()) {
            return {kErrorBadPathname, "key path \"" + std::string(path) + "\" has an empty key name"};
        }
        if (Status status = CheckName(name, "a key"); !status.ok())
            return status;
        names.emplace_back(name);
        if (names.size() > kMaxKeyDepth) {
            return {kErrorInvalidParameter, "key path nests deeper than 512 keys"};
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Both names are compared folded, so any spelling matches, and only the second level is
    // dropped: Software\WOW6432Node\X becomes Software, X.
    if (names.size() >= 2 && Fold(names[0]) == "software" && Fold(names[1]) == "wow6432node") {
        names.erase(names.begin() + 1);
    }
    return {};
}

}  // namespace registry::detail
