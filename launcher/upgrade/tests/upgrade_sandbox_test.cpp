// The upgrade work folders against the fake upgrade stores and real folders in a temp folder.

#include "upgrade/upgrade_sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "upgrade/testing/fake_upgrade_stores.h"

namespace {

namespace fs = std::filesystem;
using um::CUpgradeSandbox;

// Each test gets a fresh temp folder, a program-folder variable pointing at its "app" subfolder,
// and fake stores rooted there. The fake is installed in the constructor and cleared in the
// destructor, so every CUpgradeSandbox call made in a test body reads these values.
class UpgradeSandboxTest : public ::testing::Test {
protected:
    UpgradeSandboxTest() { um::SetUpgradeStores(stores_); }
    ~UpgradeSandboxTest() override { um::SetUpgradeStores(nullptr); }

    // CUpgradeSandbox hands back wide strings, so expected paths are built as wide strings too and
    // compared whole.
    std::wstring Sub(const std::string& relative) const { return fs::path(temp_.Sub(relative)).wstring(); }
    void SetGamePath(const std::wstring& path) {
        stores_->Edit([&](um::FakeStoreValues& values) { values.game_path = path; });
    }
    void SetDefaultPath(const std::wstring& path) {
        stores_->Edit([&](um::FakeStoreValues& values) { values.default_game_path = path; });
    }

    // This member must stay declared first: program_dir_ and stores_ call temp_.Sub in their
    // initializers, and members are built in declaration order.
    testkit::TempDir temp_;
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", temp_.Sub("app")};
    std::shared_ptr<um::FakeUpgradeStores> stores_ = std::make_shared<um::FakeUpgradeStores>(Sub("app"));
};

// The sandbox is the game folder's parent plus "sandbox". The game folder is the game path when
// that folder exists, and the default path otherwise.
TEST_F(UpgradeSandboxTest, PathsLieBesideTheGameFolderInUse) {
    SetDefaultPath(Sub("app/Demo Game/game"));
    fs::create_directories(temp_.Sub("games/Title/game"));
    struct Case {
        const char* what;
        std::wstring game_path;
        std::string game;  // the game folder in use, below the temp folder
    };
    // Both an empty path and a path whose folder is missing fall back to the default. A trailing
    // separator makes no difference.
    const Case cases[] = {
        {"no game path", L"", "app/Demo Game/game"},
        {"a game path whose folder is missing", Sub("gone/Title/game"), "app/Demo Game/game"},
        {"an existing game path", Sub("games/Title/game"), "games/Title/game"},
        {"an existing game path with a trailing separator", Sub("games/Title/game/"), "games/Title/game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetGamePath(c.game_path);
        // For example, the game "games/Title/game" has the parent "games/Title", so the expected
        // sandbox is Sub("games/Title/sandbox").
        const std::wstring sandbox = Sub(fs::path(c.game).parent_path().string() + "/sandbox");
        EXPECT_EQ(CUpgradeSandbox::GetRootDir(), sandbox);
        EXPECT_EQ(CUpgradeSandbox::GetDstDir(), sandbox + L"/dst");
        EXPECT_EQ(CUpgradeSandbox::GetPatchDir(), sandbox + L"/patch");
        EXPECT_EQ(CUpgradeSandbox::GetVerDatPath(), sandbox + L"/ver.dat");
        // The game's own ver.dat stays inside the game folder, unlike the sandbox's ver.dat.
        EXPECT_EQ(CUpgradeSandbox::GetGameVerDatPath(), Sub(c.game + "/ver.dat"));
    }
    // These app-side paths do not depend on the game path, so they are checked once, after the
    // loop.
    EXPECT_EQ(CUpgradeSandbox::GetAppDir(), Sub("app"));
    EXPECT_EQ(CUpgradeSandbox::GetSaveDir(), Sub("app/save"));
    EXPECT_EQ(CUpgradeSandbox::GetTempDir(), Sub("app/temp"));
    EXPECT_EQ(CUpgradeSandbox::GetGamePackPath(), Sub("app/save/gamepack.json"));
}

// Neither the relative "game" nor the root "/" has a parent folder, so every sandbox path is
// empty.
TEST_F(UpgradeSandboxTest, GameFolderWithoutParentHasNoSandbox) {
    for (const std::wstring& game : {std::wstring(L"game"), std::wstring(L"/")}) {
        SetDefaultPath(game);
        EXPECT_EQ(CUpgradeSandbox::GetRootDir(), L"");
        EXPECT_EQ(CUpgradeSandbox::GetDstDir(), L"");
        EXPECT_EQ(CUpgradeSandbox::GetPatchDir(), L"");
        EXPECT_EQ(CUpgradeSandbox::GetVerDatPath(), L"");
        timber::ScopedMemoryTree logs;
        CUpgradeSandbox::Init();
        CUpgradeSandbox::DeInit();
        // Init and DeInit each log the missing parent once, which gives the count of 2.
        EXPECT_EQ(logs->count("has no parent folder"), 2u);
        // This checks the working directory: an empty root must not turn into a relative "sandbox"
        // folder that gets created or accepted.
        EXPECT_FALSE(fs::exists("sandbox"));
        EXPECT_FALSE(CUpgradeSandbox::IsRemovableWorkDir(L"sandbox"));
    }
}

// Init makes the sandbox together with its ".vantor-sandbox" mark. The paths are worked out again
// on each call, so a new game path points at a new sandbox and the old one stays where it is.
TEST_F(UpgradeSandboxTest, NewGamePathMovesTheSandboxAndDeInitRemovesOnlyAMarkedOne) {
    fs::create_directories(temp_.Sub("one/game"));
    fs::create_directories(temp_.Sub("two/game"));
    SetGamePath(Sub("one/game"));
    CUpgradeSandbox::Init();
    testkit::WriteFile(temp_.Sub("one/sandbox/dst/data/a.pak"), "a");
    EXPECT_TRUE(fs::is_regular_file(temp_.Sub("one/sandbox/.vantor-sandbox")));

    SetGamePath(Sub("two/game"));
    EXPECT_EQ(CUpgradeSandbox::GetDstDir(), Sub("two/sandbox/dst"));
    CUpgradeSandbox::Init();
    CUpgradeSandbox::DeInit();
    // DeInit removes the second sandbox because Init marked it.
    EXPECT_FALSE(fs::exists(temp_.Sub("two/sandbox")));
    EXPECT_TRUE(fs::exists(temp_.Sub("one/sandbox/dst/data/a.pak"))) << "the old sandbox is not moved";

    // The user's own folder named "sandbox": neither used nor deleted.
    testkit::WriteFile(temp_.Sub("two/sandbox/mine.txt"), "mine");
    {
        timber::ScopedMemoryTree logs;
        // A "sandbox" folder without the mark makes Init fail. DeInit then logs and keeps the
        // folder instead of deleting it.
        EXPECT_FALSE(CUpgradeSandbox::Init());
        CUpgradeSandbox::DeInit();
        EXPECT_TRUE(logs->contains("not made by the launcher"));
        EXPECT_TRUE(logs->contains("it stays"));
    }
    EXPECT_EQ(testkit::ReadFile(temp_.Sub("two/sandbox/mine.txt")), "mine");
    // Init must not adopt the user's folder by marking it.
    EXPECT_FALSE(fs::exists(temp_.Sub("two/sandbox/.vantor-sandbox")));

    // A missing sandbox: nothing visible.
    SetGamePath(Sub("one/game"));
    // The first call shows that DeInit creates nothing. The second runs under capture and must log
    // nothing at Warn or above.
    CUpgradeSandbox::DeInit();
    EXPECT_FALSE(fs::exists(temp_.Sub("one/sandbox")));
    timber::ScopedMemoryTree logs;
    CUpgradeSandbox::DeInit();
    for (const timber::MemoryRecord& record : logs->records())
        EXPECT_LT(record.level, timber::Warn) << record.text;
}

// The sandbox and any path under it count once separators, "." and ".." are normalized. Numbered
// folders under the temp folder beside the game count only when the launcher made them. Relative
// and empty paths never count.
TEST_F(UpgradeSandboxTest, OnlyWorkFoldersMayBeRemoved) {
    fs::create_directories(temp_.Sub("g/game"));
    SetGamePath(Sub("g/game"));
    ASSERT_TRUE(CUpgradeSandbox::Init());
    // PrepareWorkDir accepts names that removal later rejects ("13a", "other/130",
    // "app/temp/130"), so the name and place rules are applied on the removal side.
    for (const char* made :
         {"g/temp/130", "g/temp/-1", "g/temp/130-1", "g/temp/13a", "g/other/130", "app/temp/130"})
        ASSERT_TRUE(CUpgradeSandbox::PrepareWorkDir(Sub(made))) << made;
    // A user's own folder with a work folder's name (the server picks the number).
    fs::create_directories(temp_.Sub("g/temp/131"));
    struct Case {
        std::wstring path;
        bool removable;
    };
    const Case cases[] = {
        {Sub("g/sandbox"), true},
        {Sub("g/sandbox/dst"), true},
        {Sub("g/sandbox/dst/../patch"), true},
        {Sub("g//sandbox/./dst/"), true},
        {Sub("g/sandbox/../game"), false},
        {Sub("g/sandboxes"), false},
        {Sub("g/game"), false},
        {Sub("g/temp/130"), true},
        {Sub("g//temp/-1"), true},
        {Sub("g/temp/130-1"), true},
        {Sub("g/temp/131"), false},
        {Sub("g/temp/130-10"), false},
        {Sub("g/temp/0130"), false},
        {Sub("g/temp/13a"), false},
        {Sub("g/temp/99999999999"), false},
        {Sub("g/temp"), false},
        {Sub("g/other/130"), false},
        {Sub("app/temp/130"), false},
        {L"g/sandbox/dst", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUpgradeSandbox::IsRemovableWorkDir(c.path), c.removable) << fs::path(c.path);

    // Every path under the sandbox depends on the mark at its root.
    fs::remove(temp_.Sub("g/sandbox/.vantor-sandbox"));
    EXPECT_FALSE(CUpgradeSandbox::IsRemovableWorkDir(Sub("g/sandbox/dst"))) << "the mark is gone";
}

// RemoveWorkDir unlinks a directory symlink inside a work folder without following it. A folder
// that is already gone counts as success, and any path outside the work folders is refused and
// logged.
TEST_F(UpgradeSandboxTest, RemovingAWorkFolderRemovesLinksNotTheirTargets) {
    fs::create_directories(temp_.Sub("g/game"));
    SetGamePath(Sub("g/game"));
    testkit::WriteFile(temp_.Sub("outside/keep.txt"), "keep");
    ASSERT_TRUE(CUpgradeSandbox::PrepareWorkDir(Sub("g/temp/130")));
    testkit::WriteFile(temp_.Sub("g/temp/130/gamepack.zip"), "zip");
    fs::create_directory_symlink(temp_.Sub("outside"), temp_.Sub("g/temp/130/link"));

    EXPECT_TRUE(CUpgradeSandbox::RemoveWorkDir(Sub("g/temp/130")));
    EXPECT_FALSE(fs::exists(temp_.Sub("g/temp/130")));
    EXPECT_EQ(testkit::ReadFile(temp_.Sub("outside/keep.txt")), "keep");
    EXPECT_TRUE(CUpgradeSandbox::RemoveWorkDir(Sub("g/temp/130"))) << "nothing left is no error";

    timber::ScopedMemoryTree logs;
    EXPECT_FALSE(CUpgradeSandbox::RemoveWorkDir(Sub("outside")));
    EXPECT_TRUE(logs->contains("is not a work folder"));
    EXPECT_TRUE(fs::exists(temp_.Sub("outside/keep.txt")));
}

// A link planted in the place of a work folder would have the upgrade write through it, outside the
// game's folders; a folder the launcher did not make is not its to fill or delete.
TEST_F(UpgradeSandboxTest, WorkFoldersThatAreLinksOrUnmarkedAreNeverWrittenThrough) {
    // The lambda checks that nothing was ever written at the link target.
    fs::create_directories(temp_.Sub("g/game"));
    fs::create_directories(temp_.Sub("outside"));
    SetGamePath(Sub("g/game"));
    const auto outside_is_empty = [&] { return fs::is_empty(temp_.Sub("outside")); };

    // The sandbox itself a link: refused, nothing written at its target.
    fs::create_directory_symlink(temp_.Sub("outside"), temp_.Sub("g/sandbox"));
    {
        timber::ScopedMemoryTree logs;
        EXPECT_FALSE(CUpgradeSandbox::Init());
        EXPECT_TRUE(logs->contains("was not made by the launcher: it is not used"));
    }
    EXPECT_TRUE(outside_is_empty());
    // Refused because the sandbox is a link, not a launcher-made folder. The test removes the link
    // itself afterwards.
    EXPECT_FALSE(CUpgradeSandbox::RemoveWorkDir(Sub("g/sandbox")));
    fs::remove(temp_.Sub("g/sandbox"));

    // Links (and a file) planted inside the launcher's own sandbox are replaced by real folders.
    ASSERT_TRUE(CUpgradeSandbox::Init());
    fs::create_directory_symlink(temp_.Sub("outside"), temp_.Sub("g/sandbox/dst"));
    testkit::WriteFile(temp_.Sub("g/sandbox/patch"), "a file");
    // A second Init over a marked sandbox must clear the planted link and the file in place of its
    // subfolders.
    ASSERT_TRUE(CUpgradeSandbox::Init());
    for (const char* name : {"g/sandbox/dst", "g/sandbox/patch"}) {
        // symlink_status reports the link itself rather than its target. A missing entry is
        // accepted too, since either way no write leaves the sandbox.
        const fs::file_type type = fs::symlink_status(temp_.Sub(name)).type();
        EXPECT_TRUE(type == fs::file_type::not_found || type == fs::file_type::directory) << name;
    }
    EXPECT_TRUE(outside_is_empty());

    // A numbered work folder: a link or an unmarked folder is refused; a missing one is made and marked.
    fs::create_directories(temp_.Sub("g/temp"));
    fs::create_directory_symlink(temp_.Sub("outside"), temp_.Sub("g/temp/130"));
    fs::create_directories(temp_.Sub("g/temp/131"));
    // Both the link and the unmarked folder are refused, and the unmarked folder is left empty
    // with no mark added.
    EXPECT_FALSE(CUpgradeSandbox::PrepareWorkDir(Sub("g/temp/130")));
    EXPECT_FALSE(CUpgradeSandbox::PrepareWorkDir(Sub("g/temp/131")));
    EXPECT_TRUE(outside_is_empty());
    EXPECT_TRUE(fs::is_empty(temp_.Sub("g/temp/131")));
    EXPECT_TRUE(CUpgradeSandbox::PrepareWorkDir(Sub("g/temp/132")));
    // The second call succeeds because the first one left the mark.
    EXPECT_TRUE(CUpgradeSandbox::PrepareWorkDir(Sub("g/temp/132"))) << "the launcher's own, again";
    EXPECT_TRUE(fs::is_regular_file(temp_.Sub("g/temp/132/.vantor-sandbox")));
}

}  // namespace
