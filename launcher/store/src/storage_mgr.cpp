#include "store/storage_mgr.h"

#include <algorithm>

#include "pulib/drives.h"
#include "pulib/file_version.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store/setting_mgr.h"
#include "store/store_host.h"
#include "timber/timber.h"

namespace lau {

namespace {

// Bytes per GiB (2^30), so 5368709120 free bytes give a free_gb of 5.0.
constexpr double kGiB = 1073741824.0;
const wchar_t kLauVer3[] = L"0.0.0.3";

std::wstring AppName() {
    return PULIB::Utf8ToWide(CLauncherInitMgr::GetInstance().GetAppName());
}

// Sets all three free-space fields from one byte count, and the format receives the GiB value; for
// example, "%.1fG" turns 1610612736 bytes into "1.5G".
void SetFree(DiskSpaceInfo& info, std::uint64_t bytes, const wchar_t* format) {
    info.free_bytes = bytes;
    info.free_gb = static_cast<double>(bytes) / kGiB;
    info.free_text = PULIB::FormatW(format, info.free_gb);
}

// The free-space state reported when the query fails; it does not touch ok or folder.
void SetFailedFree(DiskSpaceInfo& info) {
    info.free_bytes = 0;
    info.free_gb = 0.0;
    info.free_text = L"0G";
}

}  // namespace

// Prefers "<program_dir>/<app_name>Launcher" and falls back to "<program_dir>/vantorLauncher" when
// that is not a file. The fallback is returned without checking that it exists.
std::wstring LauncherExePath(const std::wstring& program_dir, const std::string& app_name) {
    FUNC_TRACE();
    std::wstring path = program_dir + L"/" + PULIB::Utf8ToWide(app_name) + L"Launcher";
    TLOGV(L"[pathForLauncherExeFile] designedLauncherPath(%s)", path.c_str());
    if (!PULIB::IsFile(path.c_str())) {
        path = program_dir + L"/vantorLauncher";
        TLOGV(L"[pathForLauncherExeFile] developLauncherPath(%s)", path.c_str());
    }
    return path;
}

// A single shared instance, built with the constructor's default arguments on the first call.
std::shared_ptr<StorageMgr> StorageMgr::Instance() {
    static const std::shared_ptr<StorageMgr> instance = std::make_shared<StorageMgr>();
    return instance;
}

StorageMgr::StorageMgr(FreeSpaceQuery free_space, MountTableReader mounts)
    : free_space_(std::move(free_space)), mounts_(std::move(mounts)) {}

// Uses the injected query when one is set; otherwise it calls PULIB::QueryDiskSpace and discards
// the total.
bool StorageMgr::QueryFree(const std::wstring& path, std::uint64_t& available) const {
    if (free_space_)
        return free_space_(path, available);
    std::uint64_t total = 0;
    return PULIB::QueryDiskSpace(path, available, total);
}

std::wstring StorageMgr::pathForLauncherDir() const {
    return PULIB::GetModuleDir();
}

std::wstring StorageMgr::pathForTempDir() const {
    return PULIB::GetModuleDir() + L"/temp";
}

// Falls back to the default game folder when no path is stored, whereas pathForStoredGameDir
// returns the stored value, possibly empty.
std::wstring StorageMgr::pathForGameDir() const {
    std::wstring game = CSettingMgr::GetInstance().GetGamePath();
    return game.empty() ? CSettingMgr::GetInstance().GetDefaultPathForGame() : game;
}

std::wstring StorageMgr::pathForStoredGameDir() const {
    return CSettingMgr::GetInstance().GetGamePath();
}

void StorageMgr::pathForStoredGameDir(std::wstring& out) const {
    out = pathForStoredGameDir();
}

// Returns empty when no game path is stored, rather than pointing into the default folder.
std::wstring StorageMgr::pathForGameExeFile() const {
    const std::wstring game = pathForStoredGameDir();
    if (game.empty())
        return L"";
    return game + L"/" + PULIB::Utf8ToWide(CLauncherInitMgr::GetInstance().GetExeName());
}

// Temp and save files go in the game folder's parent; for example, game "/d/X Game/game" gives
// "/d/X Game". With no stored path they go in the program folder.
std::wstring StorageMgr::TempBase() const {
    const std::wstring game = pathForStoredGameDir();
    return game.empty() ? PULIB::GetModuleDir() : PULIB::GetParentDir(game);
}

// For example, base "/d/X Game" with ver_code 120 gives "/d/X Game/temp/120".
std::wstring StorageMgr::pathForTempVerDir(std::int32_t ver_code) const {
    return PULIB::FormatW(L"%s/temp/%d", TempBase().c_str(), ver_code);
}

std::wstring StorageMgr::pathForGamePackZip(std::int32_t ver_code) const {
    return pathForTempVerDir(ver_code) + L"/gamepack.zip";
}

std::wstring StorageMgr::pathForGamePackZipVolume(std::int32_t ver_code) const {
    return pathForTempVerDir(ver_code) + L"/gamepack.zip.001";
}

std::wstring StorageMgr::pathForGameGidFile() const {
    return TempBase() + L"/save/gid.txt";
}

std::wstring StorageMgr::pathForLauncherGidFile() const {
    return PULIB::GetModuleDir() + L"/save/gid.txt";
}

// Returns empty unless the store host reports an upgrade controller, which the fallback host never
// does.
std::wstring StorageMgr::pathForLauncherExeFile() const {
    if (!GetStoreHost()->HasUpgradeCtrl())
        return L"";
    return LauncherExePath(PULIB::GetModuleDir(), CLauncherInitMgr::GetInstance().GetAppName());
}

// Returns empty both when there is no path and when its version cannot be read.
std::wstring StorageMgr::verForLauncherExeFile() const {
    FUNC_TRACE();
    const std::wstring path = pathForLauncherExeFile();
    TLOGI(L"[verForLauncherExeFile] exePath(%s)", path.c_str());
    std::wstring version;
    if (path.empty() || !PULIB::GetFileVersion(path, version))
        return L"";
    return version;
}

// Rewrites folder through the reference. An empty folder gives a default info, and a failed query
// gives zero free space with ok unset. Free space is measured on the folder as given, before
// "<AppName> Game/game" is appended; for example, "/opt/l/" with app "Abc" becomes "/opt/l/Abc
// Game/game".
DiskSpaceInfo StorageMgr::diskSpaceForPath(std::wstring& folder) const {
    DiskSpaceInfo info;
    if (folder.empty())
        return info;
    std::uint64_t available = 0;
    if (!QueryFree(folder, available)) {
        SetFailedFree(info);
        return info;
    }
    std::wstring completed = folder;
    // Only the first doubled slash is reduced, and only by one character.
    if (const std::size_t pair = completed.find(L"//"); pair != std::wstring::npos)
        completed.erase(pair, 1);
    const std::wstring suffix = AppName() + L" Game/game";
    // rfind accepts the suffix anywhere in the path, not only at its end.
    if (completed.rfind(suffix) == std::wstring::npos) {
        // completed cannot be empty here, because an empty folder returned earlier, so back() is
        // valid.
        if (completed.back() != L'/')
            completed += L'/';
        completed += suffix;
    }
    folder = completed;
    info.folder = completed;
    info.ok = true;
    SetFree(info, available, L"%.1fG");
    return info;
}

DiskSpaceInfo StorageMgr::diskSpaceForLauncherDir() const {
    std::wstring folder = pathForLauncherDir();
    return diskSpaceForPath(folder);
}

// Entries are sorted by mount point so the choice is repeatable. Drives other than fixed, optical
// or remote are skipped. Each checked drive overwrites drive, kind and free space, so when none
// qualifies the info describes the last one checked. Only a fixed drive with more than
// kRequiredFreeSpace free bytes sets folder and ok, and the loop stops there.
DiskSpaceInfo StorageMgr::recommendInstallDir() const {
    DiskSpaceInfo info;
    std::vector<PULIB::MountEntry> table = mounts_ ? mounts_() : PULIB::ReadMountTable();
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.mount_point < b.mount_point; });
    for (const PULIB::MountEntry& entry : table) {
        if (entry.kind != PULIB::DriveKind::kFixed && entry.kind != PULIB::DriveKind::kOptical &&
            entry.kind != PULIB::DriveKind::kRemote)
            continue;
        info.drive = PULIB::Utf8ToWide(entry.mount_point);
        info.drive_kind = static_cast<std::int32_t>(entry.kind);
        std::uint64_t available = 0;
        if (QueryFree(info.drive, available))
            SetFree(info, available, L"%.2fG");
        else
            SetFailedFree(info);
        if (entry.kind == PULIB::DriveKind::kFixed && info.free_bytes > kRequiredFreeSpace) {
            info.folder = info.drive;
            info.ok = true;
            break;
        }
    }
    return info;
}

void StorageMgr::saveGameDir(const std::wstring& folder) const {
    if (!folder.empty())
        CSettingMgr::GetInstance().SaveGamePath(folder);
}

void PatchGameDir::run() {
    FUNC_TRACE();
    const std::wstring version = storage_->verForLauncherExeFile();
    TLOGI(L"[PatchGameDir] fileVer(%s)", version.c_str());
    if (version != kLauVer3)
        return;
    const DiskSpaceInfo info = storage_->diskSpaceForLauncherDir();
    TLOGI(L"[PatchGameDir] defaultGameDir(%s)", info.folder.c_str());
    // diskSpaceForLauncherDir leaves folder empty when the free-space query fails, which stops the
    // patch here.
    if (info.folder.empty() || !PULIB::IsDirExist(info.folder))
        return;
    TLOGI("fileVer == LAU_VER_3");
    const std::wstring game = CSettingMgr::GetInstance().GetGamePath();
    TLOGV(L"[PatchGameDir] gameDir(%s)", game.c_str());
    if (!game.empty())
        return;
    storage_->saveGameDir(storage_->pathForLauncherDir());
}

}  // namespace lau

void RunPatchGameDir() {
    std::make_shared<lau::PatchGameDir>()->run();
}
