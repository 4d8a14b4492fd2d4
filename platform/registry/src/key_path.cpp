#include "key_path.h"

namespace registry::detail {

std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

Status SplitKeyPath(std::string_view path, std::vector<std::string>& names) {
    names.clear();
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    if (path.empty())
        return {};
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        const std::string_view name =
            path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (name.empty()) {
            return {kErrorBadPathname, "key path \"" + std::string(path) + "\" has an empty key name"};
        }
        names.emplace_back(name);
        if (names.size() > kMaxKeyDepth) {
            return {kErrorInvalidParameter, "key path nests deeper than 512 keys"};
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (names.size() >= 2 && Fold(names[0]) == "software" && Fold(names[1]) == "wow6432node") {
        names.erase(names.begin() + 1);
    }
    return {};
}

}  // namespace registry::detail
