#include "placement_temporaries.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "store/game_ver_data.h"
#include "timber/timber.h"
#include "upgrade/upgrade_stores.h"

namespace um::detail {
namespace {

namespace fs = std::filesystem;

// The paths below lists.game_dir that the lists name, among those whose file name is in names (a path of
// another name cannot be one of the caller's), normalised; false when a list that is there cannot be read,
// or its records cannot be joined for want of a game folder.
bool ListedPaths(const GameLists& lists, const std::set<std::string>& names, const char* kind,
                 std::set<fs::path>& listed) {
    const auto stores = GetUpgradeStores();
    for (const std::wstring& list_path : lists.paths) {
        if (list_path.empty())
            continue;
        GameVerInfo list;
        bool read = false;
        try {
            read = stores->LoadGameVerData(list_path, list);
        } catch (const std::exception& e) {
            TLOGE("[op:%s]:reading %s failed: %s", kind, PULIB::WideToUtf8(list_path).c_str(), e.what());
        }
        if (!read) {
            std::error_code ec;
            if (fs::symlink_status(fs::path(list_path), ec).type() == fs::file_type::not_found)
                continue;
            TLOGW("[op:%s]:cannot read the file list %s: no temporary file is removed", kind,
                  PULIB::WideToUtf8(list_path).c_str());
            return false;
        }
        if (list.data.empty())
            continue;
        if (lists.game_dir.empty()) {
            TLOGW("[op:%s]:no game folder to join the file list %s onto: no temporary file is removed", kind,
                  PULIB::WideToUtf8(list_path).c_str());
            return false;
        }
        for (const GameFileInfo& record : list.data) {
            std::string clean;
            if (!PULIB::NormalizeUntrustedRelativePath(record.path, clean) ||
                names.count(clean.substr(clean.rfind('/') + 1)) == 0)
                continue;
            std::wstring joined;
            if (PULIB::JoinUntrustedPath(lists.game_dir, record.path, joined))
                listed.insert(fs::path(PULIB::WideToUtf8(joined)).lexically_normal());
        }
    }
    return true;
}

}  // namespace

GameLists InstalledListAnd(const std::wstring& game_dir, std::vector<std::wstring> others) {
    GameLists lists{game_dir, {}};
    if (!game_dir.empty())
        lists.paths.push_back(game_dir + L"/ver.dat");
    // The old list a difference was planned from is mostly the installed one: read once.
    for (std::wstring& other : others) {
        if (std::find(lists.paths.begin(), lists.paths.end(), other) == lists.paths.end())
            lists.paths.push_back(std::move(other));
    }
    return lists;
}

void RemovePlacementTemporaries(const std::vector<fs::path>& targets, const GameLists& lists,
                                const std::vector<OwnTemporary>& own, const char* kind, const char* what) {
    // folder -> the names of the targets in it, and the stem of each of their temporaries -> the name the
    // temporary belongs to (a target's name and a suffix) with its form
    struct Placed {
        std::set<std::string> names;
        std::multimap<std::string, std::pair<std::string, const tempname::Form*>> stems;
    };
    std::map<fs::path, Placed> placed;
    for (const fs::path& target : targets) {
        Placed& folder = placed[target.parent_path()];
        const std::string name = target.filename().string();
        if (!folder.names.insert(name).second)
            continue;
        for (const OwnTemporary& temporary : own) {
            std::string owner = name + std::string(temporary.suffix);
            std::string stem = tempname::Stem(owner, temporary.form);
            folder.stems.emplace(std::move(stem), std::make_pair(std::move(owner), &temporary.form));
        }
    }
    std::vector<fs::path> found;
    std::set<std::string> found_names;
    for (const auto& [folder, targets_there] : placed) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (targets_there.names.count(name) != 0)
                continue;
            // A stem ends where the dot that begins a mark stands; file names hold few dots.
            bool ours = false;
            for (std::size_t dot = name.find('.'); !ours && dot != std::string::npos;
                 dot = name.find('.', dot + 1)) {
                const auto [first, last] = targets_there.stems.equal_range(name.substr(0, dot));
                for (auto stem = first; !ours && stem != last; ++stem)
                    ours = tempname::IsTempName(name, stem->second.first, *stem->second.second);
            }
            std::error_code type_ec;
            if (!ours || (it->is_directory(type_ec) && !it->is_symlink(type_ec)))
                continue;
            found.push_back(it->path());
            found_names.insert(name);
        }
    }
    if (found.empty())
        return;
    std::set<fs::path> listed;
    if (!ListedPaths(lists, found_names, kind, listed))
        return;
    for (const fs::path& path : found) {
        if (listed.count(path.lexically_normal()) != 0) {
            TLOGI("[op:%s]:kept %s: a file list of the game names it", kind, path.c_str());
            continue;
        }
        std::error_code remove_ec;
        if (fs::remove(path, remove_ec))
            TLOGI("[op:%s]:removed the temporary file of an interrupted %s: %s", kind, what, path.c_str());
        else if (remove_ec)
            TLOGW("[op:%s]:cannot remove %s: %s", kind, path.c_str(), remove_ec.message().c_str());
    }
}

}  // namespace um::detail
