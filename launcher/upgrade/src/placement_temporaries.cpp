#include "placement_temporaries.h"

#include <map>
#include <set>
#include <string>
#include <system_error>

#include "timber/timber.h"

namespace um::detail {

void RemovePlacementTemporaries(const std::vector<std::filesystem::path>& targets, const IsOwnTemporary& own,
                                const char* kind, const char* what) {
    namespace fs = std::filesystem;
    std::map<fs::path, std::set<std::string>> listed;  // folder -> names of the targets in it
    for (const fs::path& target : targets)
        listed[target.parent_path()].insert(target.filename().string());
    for (const auto& [folder, names] : listed) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::size_t mark = name.rfind(".tmp");
            if (mark == std::string::npos || names.count(name) != 0)
                continue;
            const std::string base = name.substr(0, mark);
            if (names.count(base) == 0 || !own(name, base))
                continue;
            std::error_code type_ec;
            if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
                continue;
            std::error_code remove_ec;
            if (fs::remove(it->path(), remove_ec))
                TLOGI("[op:%s]:removed the temporary file of an interrupted %s: %s", kind, what,
                      it->path().c_str());
            else if (remove_ec)
                TLOGW("[op:%s]:cannot remove %s: %s", kind, it->path().c_str(), remove_ec.message().c_str());
        }
    }
}

}  // namespace um::detail
