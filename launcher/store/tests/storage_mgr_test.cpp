// Storage paths, free-space answers and the stored game-folder correction, over a temp program folder
// with injected free space and mounts.

#include "store/storage_mgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store/setting_mgr.h"
#include "store/store_host.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"

namespace {

namespace fs = std::filesystem;
using lau::DiskSpaceInfo;
using lau::StorageMgr;

// One GiB is 1073741824 bytes; the free-space amounts below are whole multiples of it, except the
// 1.5 GiB cases.
constexpr std::uint64_t kGiB = 1ULL << 30;

// A host whose only variable answer is HasUpgradeCtrl; with false, the launcher executable and its
// version come back empty.
class Host : public lau::IStoreHost {
public:
    explicit Host(bool upgrade_ctrl) : upgrade_ctrl_(upgrade_ctrl) {}
    std::string CurrentLanguage() override { return ""; }
    void SaveLastLangName(const std::string&) override {}
    bool HasUpgradeCtrl() override { return upgrade_ctrl_; }

private:
    bool upgrade_ctrl_;
};

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With this description in place, the expected paths below use "X Game" for the game
        // folder and "x-game" for the executable.
        ASSERT_TRUE(CLauncherInitMgr::GetInstance().Parse(
            R"({"app_name": "X", "game_id": "g1", "exe_name": "x-game"})"));
        // CSettingMgr is one process-wide instance, so the stored game folder is cleared before
        // each test and paths start from the program folder.
        CSettingMgr::GetInstance().SaveGamePath(L"");
        lau::SetStoreHost(std::make_shared<Host>(true));
    }
    // Removes the host so no later test sees it.
    void TearDown() override { lau::SetStoreHost(nullptr); }

    std::wstring Program() const { return temp_.path().wstring(); }
    // A storage object whose free-space answers come from free_ (by path prefix; missing: failure).
    std::shared_ptr<StorageMgr> Storage(std::vector<PULIB::MountEntry> mounts = {}) {
        // The first lambda answers free space from the first key of free_, in the map's sorted
        // order, that starts the path, and it records every asked path in asked_. The second
        // lambda returns its own copy of mounts, so each call of Storage fixes its own mount list.
        return std::make_shared<StorageMgr>(
            [this](const std::wstring& path, std::uint64_t& available) {
                asked_.push_back(path);
                for (const auto& [prefix, bytes] : free_) {
                    // rfind from position 0 can only match at the start, so this is a prefix test.
                    if (path.rfind(prefix, 0) == 0) {
                        available = bytes;
                        return true;
                    }
                }
                return false;
            },
            [mounts] { return mounts; });
    }

    testkit::TempDir temp_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", temp_.path().string()};
    // Free bytes by path prefix; a path with no matching key makes the query fail.
    std::map<std::wstring, std::uint64_t> free_;
    std::vector<std::wstring> asked_;
};

TEST_F(StorageTest, PathsWithAndWithoutAStoredGameFolder) {
    auto storage = Storage();
    const std::wstring p = Program();
    // With nothing stored, every path is rooted in the program folder.
    EXPECT_EQ(storage->pathForLauncherDir(), p);
    EXPECT_EQ(storage->pathForTempDir(), p + L"/temp");
    EXPECT_EQ(storage->pathForGameDir(), p + L"/X Game/game");
    EXPECT_EQ(storage->pathForStoredGameDir(), L"");
    EXPECT_EQ(storage->pathForGameExeFile(), L"");  // never "/x-game"
    EXPECT_EQ(storage->pathForTempVerDir(3), p + L"/temp/3");
    EXPECT_EQ(storage->pathForGamePackZip(3), p + L"/temp/3/gamepack.zip");
    EXPECT_EQ(storage->pathForGameGidFile(), p + L"/save/gid.txt");
    EXPECT_EQ(storage->pathForLauncherGidFile(), p + L"/save/gid.txt");

    // An empty folder is not stored.
    storage->saveGameDir(L"");
    EXPECT_EQ(storage->pathForStoredGameDir(), L"");
    // Once a folder is stored, the game folder and executable follow it, and the temp, package and
    // game gid paths move under its parent; the launcher gid stays in the program folder.
    storage->saveGameDir(L"/g/X Game/game");
    EXPECT_EQ(storage->pathForGameDir(), L"/g/X Game/game");
    std::wstring stored;
    storage->pathForStoredGameDir(stored);
    EXPECT_EQ(stored, L"/g/X Game/game");
    EXPECT_EQ(storage->pathForGameExeFile(), L"/g/X Game/game/x-game");
    // The parent keeps its trailing separator, so the doubled one stays.
    EXPECT_EQ(storage->pathForTempVerDir(57), L"/g/X Game//temp/57");
    EXPECT_EQ(storage->pathForGamePackZip(57), L"/g/X Game//temp/57/gamepack.zip");
    EXPECT_EQ(storage->pathForGamePackZipVolume(57), L"/g/X Game//temp/57/gamepack.zip.001");
    EXPECT_EQ(storage->pathForGameGidFile(), L"/g/X Game//save/gid.txt");
    EXPECT_EQ(storage->pathForLauncherGidFile(), p + L"/save/gid.txt");
}

TEST_F(StorageTest, FreeSpaceOfAChosenFolderCompletesIt) {
    free_[L"/e"] = 1610612736;  // 1.5 GiB
    auto storage = Storage();
    struct Case {
        std::wstring in, out;
    };
    // The chosen folder loses a trailing separator and its first doubled separator, then gains "X
    // Game/game" unless it already holds that pair of folders.
    const Case cases[] = {
        {L"/e/Games", L"/e/Games/X Game/game"},
        {L"/e/Games/", L"/e/Games/X Game/game"},
        {L"/e//Games", L"/e/Games/X Game/game"},
        {L"/e//A//B", L"/e/A//B/X Game/game"},  // only the first pair collapses
        {L"/e/X Game/game/sub", L"/e/X Game/game/sub"},
    };
    for (const Case& c : cases) {
        std::wstring folder = c.in;
        const DiskSpaceInfo info = storage->diskSpaceForPath(folder);
        EXPECT_TRUE(info.ok) << PULIB::WideToUtf8(c.in);
        EXPECT_EQ(folder, c.out);
        EXPECT_EQ(info.folder, c.out);
        // 1610612736 is 1.5 × 1073741824, shown with one decimal as "1.5G" and as 1.5 in free_gb.
        EXPECT_EQ(info.free_bytes, 1610612736u);
        EXPECT_EQ(info.free_text, L"1.5G");
        EXPECT_DOUBLE_EQ(info.free_gb, 1.5);
        EXPECT_EQ(info.drive_kind, 0);
    }

    // A failed query (here: a path with no answer, or a relative path on the live system) leaves the
    // caller's folder alone.
    for (std::wstring folder : {std::wstring(L"/f/Games"), std::wstring(L"Games")}) {
        const std::wstring before = folder;
        const DiskSpaceInfo info = storage->diskSpaceForPath(folder);
        EXPECT_FALSE(info.ok);
        EXPECT_EQ(folder, before);
        // A failed answer carries no folder, no bytes and the text "0G".
        EXPECT_EQ(info.folder, L"");
        EXPECT_EQ(info.free_text, L"0G");
        EXPECT_EQ(info.free_bytes, 0u);
    }
    std::wstring relative = L"Games";
    // A default-built StorageMgr queries the live system, where a relative path fails.
    EXPECT_FALSE(StorageMgr().diskSpaceForPath(relative).ok);
    std::wstring empty;
    EXPECT_FALSE(storage->diskSpaceForPath(empty).ok);

    // The live query answers for a folder yet to be made, from the file system that will hold it.
    std::wstring fresh = Program() + L"/not/yet";
    const DiskSpaceInfo live = StorageMgr().diskSpaceForPath(fresh);
    EXPECT_TRUE(live.ok);
    EXPECT_EQ(fresh, Program() + L"/not/yet/X Game/game");
}

TEST_F(StorageTest, RecommendedDriveIsTheFirstFixedOneWithEnoughSpace) {
    using PULIB::DriveKind;
    const std::vector<PULIB::MountEntry> mounts = {
        {"/dev/sdc1", "/mnt/c", "ext4", DriveKind::kFixed},
        {"/dev/sr0", "/media/cd", "iso9660", DriveKind::kOptical},
        {"server:/x", "/media/net", "nfs4", DriveKind::kRemote},
        {"/dev/sdd1", "/mnt/d", "ext4", DriveKind::kFixed},
        {"proc", "/proc", "proc", DriveKind::kOther},
        {"/dev/sde1", "/media/stick", "vfat", DriveKind::kRemovable},
    };
    free_[L"/media/cd"] = 100 * kGiB;
    free_[L"/media/net"] = 100 * kGiB;
    free_[L"/mnt/d"] = 100 * kGiB;

    free_[L"/mnt/c"] = 20 * kGiB;
    // asked_ shows /media/cd and /media/net queried and passed over, while the removable
    // /media/stick is never queried before /mnt/c wins.
    DiskSpaceInfo info = Storage(mounts)->recommendInstallDir();
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.folder, L"/mnt/c");
    // A fixed drive is reported as kind 1, and this text has two decimals: 20 GiB shows as
    // "20.00G".
    EXPECT_EQ(info.drive_kind, 1);
    EXPECT_EQ(info.free_text, L"20.00G");
    // Optical and network drives come first in path order but never win.
    EXPECT_EQ(asked_, (std::vector<std::wstring>{L"/media/cd", L"/media/net", L"/mnt/c"}));

    // Exactly 8 GiB is not enough: the next fixed drive wins.
    free_[L"/mnt/c"] = 8 * kGiB;
    // The threshold is strict: 8 GiB on /mnt/c loses to the 100 GiB on /mnt/d.
    info = Storage(mounts)->recommendInstallDir();
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.folder, L"/mnt/d");
    EXPECT_EQ(info.free_text, L"100.00G");

    // Two decimals here where the chosen folder's answer has one.
    free_.clear();
    free_[L"/mnt/c"] = 1610612736;
    // With the only fixed drive holding 1.5 GiB there is no recommendation: folder stays empty,
    // while drive and its "1.50G" text still describe the drive checked.
    info = Storage({mounts[0]})->recommendInstallDir();
    EXPECT_FALSE(info.ok);
    EXPECT_EQ(info.folder, L"");
    EXPECT_EQ(info.drive, L"/mnt/c");
    EXPECT_EQ(info.free_text, L"1.50G");
    // A failed query describes the drive with nothing free.
    info = Storage({mounts[3]})->recommendInstallDir();
    EXPECT_FALSE(info.ok);
    EXPECT_EQ(info.free_text, L"0G");
}

// The launcher path depends on the host's HasUpgradeCtrl and on whether XLauncher exists in the
// program folder; only the copied stub yields a version.
TEST_F(StorageTest, LauncherExecutableAndItsVersion) {
    const std::wstring p = Program();
    auto storage = Storage();
    timber::ScopedMemoryTree logs;
    // Without the designed file the development name is used, untested.
    EXPECT_EQ(storage->pathForLauncherExeFile(), p + L"/vantorLauncher");
    EXPECT_TRUE(logs->contains("[pathForLauncherExeFile] developLauncherPath(" + temp_.path().string() +
                               "/vantorLauncher)"));
    EXPECT_EQ(storage->verForLauncherExeFile(), L"");

    // Copied in under the name XLauncher, the stub is found and its version reads as 0.0.0.30.
    fs::copy_file(STORE_LAUNCHER_STUB_30, temp_.path() / "XLauncher");
    EXPECT_EQ(storage->pathForLauncherExeFile(), p + L"/XLauncher");
    EXPECT_EQ(storage->verForLauncherExeFile(), L"0.0.0.30");

    // A host without upgrade control gets empty answers even with XLauncher in place.
    lau::SetStoreHost(std::make_shared<Host>(false));
    EXPECT_EQ(storage->pathForLauncherExeFile(), L"");
    EXPECT_EQ(storage->verForLauncherExeFile(), L"");
}

TEST_F(StorageTest, GameFolderCorrectionOnlyForVersionThreeWithTheDefaultFolderAndNothingStored) {
    struct Case {
        const char* what;
        const char* stub;  // nullptr: no launcher file
        bool make_default_dir;
        bool default_is_file;
        std::wstring stored;
        bool free_space_known;
        bool corrected;
    };
    const Case cases[] = {
        {"0.0.0.3, default folder, nothing stored", STORE_LAUNCHER_STUB_3, true, false, L"", true, true},
        {"0.0.0.4", STORE_LAUNCHER_STUB_4, true, false, L"", true, false},
        {"0.0.0.30", STORE_LAUNCHER_STUB_30, true, false, L"", true, false},
        {"no version note", STORE_LAUNCHER_STUB_PLAIN, true, false, L"", true, false},
        {"no launcher file", nullptr, true, false, L"", true, false},
        {"a stored folder", STORE_LAUNCHER_STUB_3, true, false, L"/stored/game", true, false},
        {"default folder missing", STORE_LAUNCHER_STUB_3, false, false, L"", true, false},
        {"a file in its place", STORE_LAUNCHER_STUB_3, false, true, L"", true, false},
        {"free space unknown", STORE_LAUNCHER_STUB_3, true, false, L"", false, false},
    };
    for (const Case& c : cases) {
        // A new program folder per case, so launcher stubs and default folders from earlier rows
        // do not carry over.
        testkit::TempDir program;
        testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", program.path().string());
        const fs::path default_dir = program.path() / "X Game/game";
        if (c.stub)
            fs::copy_file(c.stub, program.path() / "XLauncher");
        if (c.make_default_dir)
            fs::create_directories(default_dir);
        if (c.default_is_file)
            testkit::WriteFile(default_dir, "x");
        CSettingMgr::GetInstance().SaveGamePath(c.stored);
        free_.clear();
        if (c.free_space_known)
            free_[program.path().wstring()] = 50 * kGiB;

        timber::ScopedMemoryTree logs;
        lau::PatchGameDir(Storage()).run();
        // A correction stores the program folder itself as the game path; otherwise the stored
        // value is left as it was.
        const std::wstring expected = c.corrected ? program.path().wstring() : c.stored;
        EXPECT_EQ(CSettingMgr::GetInstance().GetGamePath(), expected) << c.what;
        if (!c.stored.empty()) {
            // Whenever a folder was stored, the run logs it with this prefix.
            EXPECT_TRUE(logs->contains("[PatchGameDir] gameDir(" + PULIB::WideToUtf8(c.stored) + ")"))
                << c.what;
        }
        // Clears the shared setting so the next case and later tests start with nothing stored.
        CSettingMgr::GetInstance().SaveGamePath(L"");
    }
}

}  // namespace
