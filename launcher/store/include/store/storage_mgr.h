#pragma once
// lau::StorageMgr: the one place that turns the stored game folder, the program folder and the product
// configuration into the paths the launcher works with, and answers free-space questions for the install
// dialogs. Paths use "/"; every result is returned by value.
//
// Paths (program folder P = PULIB::GetModuleDir(); stored game folder G = CSettingMgr::GetGamePath()):
//   pathForLauncherDir        P
//   pathForTempDir            P/temp
//   pathForGameDir            G, or CSettingMgr::GetDefaultPathForGame() when G is empty
//   pathForStoredGameDir      G as stored
//   pathForGameExeFile        G/<exe_name>; empty when G is empty (never a program at the root)
//   pathForTempVerDir(n)      B/temp/n, B = P without a stored folder, else GetParentDir(G) with its
//                             trailing "/", so "/g/X Game/game" gives "/g/X Game//temp/57"
//   pathForGamePackZip(n)     pathForTempVerDir(n)/gamepack.zip ("gamepack.zip.001" for the volume form)
//   pathForGameGidFile        B/save/gid.txt;   pathForLauncherGidFile   P/save/gid.txt
//   pathForLauncherExeFile    empty without an upgrade controller (lau::IStoreHost::HasUpgradeCtrl), else
//                             LauncherExePath(P, app_name)
//   verForLauncherExeFile     PULIB::GetFileVersion of that path ("a.b.c.d"), empty without one
//
// Free space is asked of the file system holding a path (the nearest existing folder of an absolute
// path; a relative path fails); drives are mount points.
//   diskSpaceForPath(F)   the failed answer (free 0, "0G", ok false, folder empty, F unchanged) when the
//                         query fails; else the first "//" of F collapsed once, "<app_name> Game/game"
//                         appended unless F already holds it, folder = F, ok true, text with one decimal
//   recommendInstallDir   walks the mount table in mount-point order: fixed disks (kind 1), optical
//                         (2) and network (3) drives are examined, others skipped; the first fixed disk
//                         with more than 8 GiB free wins with its mount point as folder and ok true;
//                         text with two decimals; without a winner the last drive examined is described
//
// Threads: no lock and no state besides the injected queries (set before use); any thread may call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pulib/mount_table.h"

namespace lau {

struct DiskSpaceInfo {
    std::wstring folder;
    std::wstring second_text;     // never filled here
    std::wstring drive;           // recommendInstallDir: the drive's mount point
    std::int32_t drive_kind = 0;  // recommendInstallDir: 1 fixed, 2 optical, 3 network
    std::uint64_t free_bytes = 0;
    std::wstring free_text;  // "12.3G"; "0G" when the query failed
    double free_gb = 0.0;
    bool ok = false;
};

// The launcher's executable in program_dir: "<app_name>Launcher" when that file exists, else the
// development name "vantorLauncher" (not tested for existence). Both choices are logged.
std::wstring LauncherExePath(const std::wstring& program_dir, const std::string& app_name);

class StorageMgr {
public:
    // Available bytes of the file system holding an absolute path; false when it cannot be asked.
    using FreeSpaceQuery = std::function<bool(const std::wstring& path, std::uint64_t& available)>;
    using MountTableReader = std::function<std::vector<PULIB::MountEntry>()>;

    static constexpr std::uint64_t kRequiredFreeSpace = 8589934592ULL;  // 8 GiB

    // The process-wide object, made on the first call; it asks the live system.
    static std::shared_ptr<StorageMgr> Instance();

    // Empty functions ask the live system (statvfs, /proc/self/mounts).
    explicit StorageMgr(FreeSpaceQuery free_space = {}, MountTableReader mounts = {});

    std::uint64_t requiredFreeSpace() const { return kRequiredFreeSpace; }

    std::wstring pathForLauncherDir() const;
    std::wstring pathForTempDir() const;
    std::wstring pathForGameDir() const;
    std::wstring pathForStoredGameDir() const;
    void pathForStoredGameDir(std::wstring& out) const;
    std::wstring pathForGameExeFile() const;
    std::wstring pathForTempVerDir(std::int32_t ver_code) const;
    std::wstring pathForGamePackZip(std::int32_t ver_code) const;
    std::wstring pathForGamePackZipVolume(std::int32_t ver_code) const;
    std::wstring pathForGameGidFile() const;
    std::wstring pathForLauncherGidFile() const;
    std::wstring pathForLauncherExeFile() const;
    std::wstring verForLauncherExeFile() const;

    DiskSpaceInfo diskSpaceForPath(std::wstring& folder) const;
    DiskSpaceInfo diskSpaceForLauncherDir() const;
    DiskSpaceInfo recommendInstallDir() const;

    // Stores a non-empty folder as the game folder; an empty one is ignored.
    void saveGameDir(const std::wstring& folder) const;

private:
    bool QueryFree(const std::wstring& path, std::uint64_t& available) const;
    // The base folder of the temp rule, with its trailing "/" when it is a game folder's parent.
    std::wstring TempBase() const;

    FreeSpaceQuery free_space_;
    MountTableReader mounts_;
};

// Corrects the stored game folder once per start for launcher version 0.0.0.3: when that version runs,
// the default game folder beside the program exists and no game folder is stored, the program folder
// itself is stored as the game folder.
class PatchGameDir {
public:
    explicit PatchGameDir(std::shared_ptr<StorageMgr> storage = StorageMgr::Instance())
        : storage_(std::move(storage)) {}
    void run();

private:
    std::shared_ptr<StorageMgr> storage_;
};

}  // namespace lau

// Runs lau::PatchGameDir once; the main window calls it while it starts.
void RunPatchGameDir();
