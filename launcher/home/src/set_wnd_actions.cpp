/*
 * Works out and clears the login caches under the user's ".vantor" folder, and takes over a game
 * folder the user located. GetLoginFolders builds the paths and leaves a path empty when its id is
 * not a plain name or names one of the launcher's own folders. ClearLoginFolders, run later with a
 * minute stamp, renames each folder next to itself and then deletes the renamed copy, skipping
 * empty or absent paths and stopping once the environment cache fails. TakeLocatedGame checks that
 * the game program exists, saves the version and folder, and only then drops the upgrade record.
 */
#include "home/set_wnd_actions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <string_view>
#include <system_error>

#include <fcntl.h>

#include "app/back_door_mgr.h"
#include "app/launcher_option.h"
#include "app/track_mgr_v2.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store/setting_mgr.h"
#include "store/storage_mgr.h"
#include "timber/timber.h"
#include "tqn/clock.h"
#include "upgrade/upgrade_process_mgr.h"

namespace lau {
namespace {

namespace fs = std::filesystem;

// True when path's folder, links resolved, lies inside base (links resolved too).
bool LiesInside(const fs::path& base, const fs::path& path) {
    // The base must exist, while the parent may be only partly there; only the parent is resolved,
    // so a link in the last component is judged by where it sits, not by what it points at.
    std::error_code ec;
    const fs::path root = fs::canonical(base, ec);
    if (ec)
        return false;
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec)
        return false;
    // The base lies inside only when every one of its components is matched, for example base
    // /home/u/.vantor against parent /home/u/.vantor/prod.
    const auto [end, unused] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
    return end == root.end();
}

// False when the task must end here.
bool ClearFolder(const fs::path& base, const std::wstring& folder, std::int64_t minutes, const char* line) {
    // An empty path was rejected earlier and counts as done, not as a failure, so the next folder
    // is still tried.
    if (folder.empty())
        return true;
    const fs::path path(folder);
    std::error_code ec;
    // symlink_status does not follow links, so a link is checked and moved as itself; a not-found
    // error just means there is nothing to clear.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        TLOGW(L"cannot inspect %s: %s", folder.c_str(), PULIB::Utf8ToWide(ec.message()).c_str());
        return false;
    }
    if (!fs::exists(status))
        return true;
    if (!LiesInside(base, path)) {
        TLOGE(L"%s does not lie inside %s; it is left alone.", folder.c_str(), base.wstring().c_str());
        return false;
    }
    // The copy gets the minute appended, for example ".../prod/cache" at minute 12345 becomes
    // ".../prod/cache12345".
    const fs::path renamed(folder + std::to_wstring(minutes));
    // A plain rename would replace an empty folder left under the new name.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE) != 0) {
        TLOGW(L"cannot rename %s: %s", folder.c_str(), PULIB::Utf8ToWide(std::strerror(errno)).c_str());
        return false;
    }
    // remove_all removes links themselves, never what they point at.
    fs::remove_all(renamed, ec);
    TLOGI(line, folder.c_str());
    return true;
}

}  // namespace

// Accepts only ASCII letters, digits, '.', '_' and '-', so a name cannot hold a separator; "." and
// ".." are refused because they would leave the folder.
bool IsPlainFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool IsLauncherOwnName(const std::string& name, const std::string& vorn_env_id) {
    // The application id comes from the server's answer: it must not pick the launcher's logs and crash
    // dumps ("launcher"), the single-instance folder ("run"), the login cache ("cache"), the trace switch
    // ("cfg.data") or an environment's folder for the click to delete.
    static constexpr std::string_view kOwnNames[] = {"launcher", "run", "cache", "cfg.data"};
    return name == vorn_env_id ||
           std::find(std::begin(kOwnNames), std::end(kOwnNames), name) != std::end(kOwnNames);
}

// For user_dir "/home/u", environment "prod" and application "g1", the base is "/home/u/.vantor/",
// the env cache is "/home/u/.vantor/prod/cache" and the app folder is "/home/u/.vantor/g1". An
// empty user_dir gives the relative base ".vantor/", and a rejected id leaves its field empty,
// which ClearFolder skips.
LoginFolders GetLoginFolders(const std::wstring& user_dir, const std::string& app_id,
                             const std::string& vorn_env_id) {
    LoginFolders folders;
    folders.base = user_dir;
    if (!folders.base.empty() && folders.base.back() != L'/')
        folders.base += L'/';
    folders.base += L".vantor/";
    if (IsPlainFolderName(vorn_env_id))
        folders.env_cache = folders.base + PULIB::Utf8ToWide(vorn_env_id) + L"/cache";
    else
        TLOGE("the environment id \"%s\" is not a folder name; its cache is not cleared.",
              vorn_env_id.c_str());
    if (!IsPlainFolderName(app_id))
        TLOGE("the application id \"%s\" is not a folder name; its folder is not cleared.", app_id.c_str());
    else if (IsLauncherOwnName(app_id, vorn_env_id))
        TLOGE("the application id \"%s\" names a folder the launcher keeps itself; it is not cleared.",
              app_id.c_str());
    else
        folders.app_folder = folders.base + PULIB::Utf8ToWide(app_id);
    folders.login_file = folders.base + L"cache/acif.dat";
    return folders;
}

std::int64_t MinutesSinceEpoch() {
    return tqn::Clock::System().UnixSeconds() / 60;
}

void ClearLoginFolders(const LoginFolders& folders, std::int64_t minutes) {
    const fs::path base(folders.base);
    // A failure on the environment cache ends the task before the application folder is touched.
    if (!ClearFolder(base, folders.env_cache, minutes, "delete env info: %s"))
        return;
    ClearFolder(base, folders.app_folder, minutes, "delete appid info: %s");
}

bool TakeLocatedGame(const std::wstring& folder, const SetWndHost& host) {
    // The folder counts as a game only when the launcher's configured program file is in it.
    const std::wstring program =
        folder + L"/" + PULIB::Utf8ToWide(CLauncherInitMgr::GetInstance().GetExeName());
    if (!PULIB::IsFileExist(program))
        return false;
    const std::string folder_utf8 = PULIB::WideToUtf8(folder);
    std::shared_future<int> saved;
    if (CBackDoorMgr::GetInstance().IsDisableCheckGame()) {
        TLOGI(L"Find Game:start backdoor,selectPath=%s", folder.c_str());
        saved = CSettingMgr::GetInstance().SaveGameInfo(folder_utf8, "test", 9999999);
    } else {
        std::string version;
        std::string ver_code;
        if (host.parse_ver_dat)
            host.parse_ver_dat(folder + L"/ver.dat", version, ver_code);
        TLOGV("Find Game:version=%s,vercode=%s,selectPath=%s.", version.c_str(), ver_code.c_str(),
              folder_utf8.c_str());
        // A missing or empty version code is stored as 0 without being parsed.
        const int code = ver_code.empty() ? 0 : PULIB::StrToInt(ver_code);
        saved = CSettingMgr::GetInstance().SaveGameInfo(folder_utf8, version, code);
        CTrackMgrV2& hub = host.hub ? *host.hub : CTrackMgrV2::GetInstance();
        hub.PostGameVersion(version, code);
    }
    StorageMgr::Instance()->saveGameDir(folder);
    // The interrupted upgrade is forgotten only once the settings name the located game: a stop between
    // the two still finds the record beside the old settings.
    CUpgradeProcessMgr::GetInstance().Remove(saved);
    return true;
}

}  // namespace lau
