#pragma once
// um::CUpgradeSandbox: the places where the upgraders keep what they download before they touch the game,
// and the one rule for deleting such work folders.
//
// No state: every getter asks the upgrade stores (upgrade/upgrade_stores.h) afresh, so a new game folder
// in the settings moves the work folders with it (an old sandbox is not moved). The game folder G is the
// stored game path when IsGamePathExist, else GetDefaultPathForGame; the program folder P is
// PULIB::GetModuleDir(). Paths use "/", without a trailing separator:
//   GetRootDir         the sandbox, GetParentDir(G) + "sandbox" (beside the game folder, never inside it)
//   GetDstDir          sandbox/dst       the downloaded game files
//   GetPatchDir        sandbox/patch     the downloaded patch package
//   GetVerDatPath      sandbox/ver.dat   the downloaded file list of the new version
//   GetGameVerDatPath  G/ver.dat         the installed file list
//   GetAppDir P    GetSaveDir P/save    GetTempDir P/temp    GetGamePackPath P/save/gamepack.json
// A game folder without a parent folder (a bare name, "/") has no sandbox: the four sandbox getters then
// answer an empty text, and Init and DeInit log and do nothing.
//
// The sandbox is marked: Init writes the file ".vantor-sandbox" into a sandbox it creates. A folder named
// "sandbox" that Init finds unmarked may be the user's own, and a link of that name may lead anywhere:
// neither is used or written through (Init answers false with a line, and the upgrader fails its step).
// In a marked sandbox, "dst" and "patch" that are not real folders (a planted link, a file) are removed
// and made again as real folders. So the upgraders call Init before they download into the sandbox (the
// downloader would create the folders, unmarked) and stop when it fails.
//
// Numbered work folders (full-package downloads) are marked the same way: PrepareWorkDir creates and
// marks a missing one, accepts a real folder that holds the mark, and refuses anything else (a user's own
// folder of that name, a link); the upgrader then takes the next name ("<n>-1" ... "<n>-9").
//
// Deleting: work folders are deleted only through RemoveWorkDir, which deletes exactly the paths that
// IsRemovableWorkDir accepts:
//   - the marked sandbox or anything inside it;
//   - a marked work folder of a full-package download beside UpgradeStores::PathForTempVerDir(n) for the
//     number n its name starts with ("<parent of the game folder>/temp/<n>" or "<n>-<k>", the program
//     folder's temp while no game folder is stored); an unmarked one is never deleted.
// Paths are compared after lexical normalisation ("//", "." and ".." resolved); relative paths are
// refused. Deleting removes links, never what they point to; the sandbox's mark goes last, so a sandbox
// that could not be emptied stays marked and a later DeInit finishes the work.
//
// Failures are logged, never reported: a folder that cannot be created shows up later as a failed
// download, a sandbox that cannot be removed stays on disk as far as it could not be deleted.
//
// Threads: no lock; any thread may call. Callers do not delete the sandbox while another thread writes
// into it.

#include <filesystem>
#include <string>

namespace um {

// The code an upgrade step fails with when its work folder exists but is not the launcher's (the Windows
// "already exists" error).
inline constexpr int kWorkFolderRefused = 183;

class CUpgradeSandbox {
public:
    static constexpr const wchar_t* kMarkName = L".vantor-sandbox";

    static std::wstring GetRootDir();
    static std::wstring GetDstDir();
    static std::wstring GetPatchDir();
    static std::wstring GetVerDatPath();
    static std::wstring GetGameVerDatPath();
    static std::wstring GetAppDir();
    static std::wstring GetSaveDir();
    static std::wstring GetTempDir();
    static std::wstring GetGamePackPath();

    // Creates the sandbox with every missing folder above it and marks it, and makes sure "dst" and "patch"
    // in it are real folders. False (logged) when the sandbox cannot be used: it exists unmarked or as a
    // link, or cannot be created.
    static bool Init();
    // Makes path a marked work folder (see above); false (logged) when something that is not the
    // launcher's marked folder is there, or it cannot be created.
    static bool PrepareWorkDir(const std::wstring& path);
    // Deletes the marked sandbox with everything in it. A missing sandbox is quiet; an unmarked one stays
    // (logged).
    static void DeInit();

    // Whether path is a work folder that may be deleted (see above).
    static bool IsRemovableWorkDir(const std::wstring& path);
    // Deletes path with everything in it when IsRemovableWorkDir accepts it. True when nothing is left at
    // path afterwards (also when nothing was there); false when it was refused (logged) or could not be
    // deleted whole (logged).
    static bool RemoveWorkDir(const std::wstring& path);

private:
    static std::wstring GameDir();
    static bool PrepareMarked(const std::filesystem::path& folder, const wchar_t* what);
    static std::wstring InSandbox(const wchar_t* name);
};

}  // namespace um
