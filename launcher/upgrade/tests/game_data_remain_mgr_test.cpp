#include "upgrade/game_data_remain_mgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pulib/file_mode.h"
#include "pulib/strings.h"
#include "testkit/hostile_file.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "upgrade/testing/fake_upgrade_host.h"
#include "upgrade/testing/fake_upgrade_stores.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::wstring W(const fs::path& path) {
    return PULIB::Utf8ToWide(path.string());
}

// Every entry below root, relative and "/" separated; links are listed, never entered.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        out.insert(it->path().lexically_relative(root).generic_string());
    }
    return out;
}

// A host that keeps posted tasks until the test runs them, so a test decides when the restore happens.
class HeldHost : public um::FakeUpgradeHost {
public:
    HeldHost() : um::FakeUpgradeHost(0) {}
    bool PostTask(std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(std::move(task));
        return true;
    }
    void RunHeld() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks.swap(held_);
        }
        for (auto& task : tasks) {
            task();
        }
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> held_;
};

class GameDataRemainTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = dir_.path() / "Games" / "game";
        fs::create_directories(game_);
        kept_ = dir_.path() / "Games" / "temp" / "1700000000";
        fs::create_directories(kept_.parent_path());
        stores_ = std::make_shared<um::FakeUpgradeStores>(W(dir_.path() / "program"));
        stores_->Edit([&](um::FakeStoreValues& v) { v.game_path = W(game_); });
        um::SetUpgradeStores(stores_);
        UseHost(std::make_shared<um::FakeUpgradeHost>());
    }
    void TearDown() override {
        um::SetUpgradeHost(nullptr);
        um::SetUpgradeStores(nullptr);
    }

    void UseHost(std::shared_ptr<um::FakeUpgradeHost> host) {
        host_ = std::move(host);
        um::SetUpgradeHost(host_);
    }
    void WriteList(const std::string& json) { testkit::WriteFile(game_ / "Uninstall.json", json); }
    std::string Key(const std::string& value) const { return game_.string() + "/" + value; }

    testkit::TempDir dir_;
    fs::path game_;
    fs::path kept_;
    std::shared_ptr<um::FakeUpgradeStores> stores_;
    std::shared_ptr<um::FakeUpgradeHost> host_;
    um::CGameDataRemainMgr mgr_;
};

TEST_F(GameDataRemainTest, LoadFileReadsTheUserdataList) {
    using Map = um::CGameDataRemainMgr::RemainMap;
    struct Case {
        const char* name;
        const char* json;  // null: no file
        bool result;
        std::vector<std::string> values;  // the keys are the game folder, "/" and the value
        std::string log;                  // a message fragment that must be logged, or empty
        int level;                        // its level
    };
    const Case cases[] = {
        {"missing", nullptr, false, {}, "Uninstall file is not exist.path=", timber::Verbose},
        {"empty file", "", false, {}, "data is empty.path=" + Key("Uninstall.json") + ".", timber::Error},
        {"not json", "{\"Userdata\": [", false, {}, "", 0},
        {"root not an object", "[\"a.txt\"]", false, {}, "", 0},
        {"no Userdata", "{\"Other\": []}", false, {}, "", 0},
        {"Userdata not an array", "{\"Userdata\": \"a.txt\"}", false, {}, "", 0},
        {"empty array", "{\"Userdata\": []}", true, {}, "", 0},
        {"text and number", "{\"Userdata\": [\"Config/user.ini\", 5]}", true, {"Config/user.ini"}, "", 0},
        {"backslash and duplicate",
         "{\"Userdata\": [\"Config\\\\user.ini\", \"Config/user.ini\", \"a\\\\b.txt\"]}",
         true,
         {"Config/user.ini", "a/b.txt"},
         "",
         0},
        {"outside entries skipped",
         "{\"Userdata\": [\"../x\", \"/abs\", \"C:\\\\x\", \"keep.txt\"]}",
         true,
         {"keep.txt"},
         "Userdata entry refused.entry=../x.",
         timber::Warn},
        {"outside ASCII",
         "{\"Userdata\": [\"Sauvegardes/\xc3\xa9t\xc3\xa9.sav\"]}",
         true,
         {"Sauvegardes/\xc3\xa9t\xc3\xa9.sav"},
         "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Something in the map first: a failed load must leave it empty.
        WriteList("{\"Userdata\": [\"old.txt\"]}");
        ASSERT_TRUE(mgr_.LoadFile(L""));
        ASSERT_EQ(mgr_.remain_map().size(), 1u);
        fs::remove(game_ / "Uninstall.json");
        if (c.json != nullptr) {
            WriteList(c.json);
        }
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(mgr_.LoadFile(L""), c.result);
        Map expected;
        for (const std::string& value : c.values) {
            expected[Key(value)] = value;
        }
        EXPECT_EQ(mgr_.remain_map(), expected);
        if (!c.log.empty()) {
            const auto records = logs->records();
            const auto found = std::find_if(
                records.begin(), records.end(),
                [&](const timber::MemoryRecord& r) { return r.message.find(c.log) != std::string::npos; });
            ASSERT_NE(found, records.end());
            EXPECT_EQ(found->level, c.level);
        }
    }
    // An explicit path is read instead of the game folder's list; the keys stay on the game folder.
    testkit::WriteFile(dir_.path() / "list.json", "{\"Userdata\": [\"x.ini\"]}");
    EXPECT_TRUE(mgr_.LoadFile(W(dir_.path() / "list.json")));
    EXPECT_EQ(mgr_.remain_map(), (Map{{Key("x.ini"), "x.ini"}}));
    // No stored game folder: there is no default list.
    stores_->Edit([](um::FakeStoreValues& v) { v.game_path.clear(); });
    EXPECT_FALSE(mgr_.LoadFile(L""));
    EXPECT_TRUE(mgr_.remain_map().empty());
}

// Uninstall.json lies in the game folder: a FIFO or device there is not read, and a huge file is refused by
// its size before anything is allocated for it.
TEST_F(GameDataRemainTest, HostileUninstallListsAreRefusedAtOnce) {
    for (const testkit::Hostile kind : testkit::kAllHostile) {
        SCOPED_TRACE(testkit::HostileName(kind));
        testkit::PlantHostile(game_ / "Uninstall.json", kind, std::uintmax_t{16} << 20);
        timber::ScopedMemoryTree logs;
        bool loaded = true;
        ASSERT_TRUE(testkit::ReturnsInTime([&] { loaded = mgr_.LoadFile(L""); }, game_ / "Uninstall.json"));
        EXPECT_FALSE(loaded);
        if (kind == testkit::Hostile::kOverSize) {
            EXPECT_TRUE(logs->contains("(too large)"));
            EXPECT_TRUE(logs->contains("data is empty.path=" + Key("Uninstall.json") + "."));
        }
    }
}

TEST_F(GameDataRemainTest, MoveDirectoryBringsEveryPresentFileBackAndKeepsTheFolderUntilDropped) {
    const std::string save = "Sauvegardes/\xc3\xa9t\xc3\xa9.sav";
    WriteList("{\"Userdata\": [\"Config/user.ini\", \"missing.txt\", \"save.dat\", \"" + save + "\"]}");
    testkit::WriteFile(game_ / "Config" / "user.ini", "user");
    testkit::WriteFile(game_ / "save.dat", "save");
    testkit::WriteFile(game_ / fs::u8path(save), "accent");
    testkit::WriteFile(game_ / "bin" / "game.bin", "old program");
    ASSERT_TRUE(mgr_.LoadFile(L""));

    timber::ScopedMemoryTree logs;
    EXPECT_TRUE(mgr_.MoveDirectory(W(game_), W(kept_)));
    ASSERT_TRUE(host_->WaitIdle(10s));
    EXPECT_EQ(host_->posted_tasks(), 1);

    // "missing.txt" sorts before "save.dat": a missing entry does not stop the restore.
    EXPECT_EQ(Tree(game_),
              (std::set<std::string>{"Config", "Config/user.ini", "Sauvegardes", save, "save.dat"}));
    EXPECT_EQ(testkit::ReadFile(game_ / "Config" / "user.ini"), "user");
    EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "save");
    EXPECT_EQ(testkit::ReadFile(game_ / fs::u8path(save)), "accent");
    EXPECT_TRUE(
        logs->contains("kept file is not in the moved folder.path=" + (kept_ / "missing.txt").string()));
    EXPECT_TRUE(mgr_.remain_map().empty());

    // The old folder stays, with what was not kept, until the install succeeded.
    EXPECT_EQ(mgr_.moved_folder(), W(kept_));
    EXPECT_EQ(testkit::ReadFile(kept_ / "bin" / "game.bin"), "old program");
    EXPECT_TRUE(mgr_.DropMovedFolder());
    EXPECT_FALSE(fs::exists(kept_));
    EXPECT_TRUE(mgr_.moved_folder().empty());
    EXPECT_TRUE(mgr_.DropMovedFolder());  // nothing left to drop
}

TEST_F(GameDataRemainTest, MoveDirectoryNeverMovesOntoAnExistingFolder) {
    WriteList("{\"Userdata\": [\"a.txt\"]}");
    testkit::WriteFile(game_ / "a.txt", "a");
    ASSERT_TRUE(mgr_.LoadFile(L""));
    fs::create_directories(kept_);  // an empty folder: rename(2) would replace it
    testkit::WriteFile(kept_.string() + "_1", "a file in the way");

    EXPECT_TRUE(mgr_.MoveDirectory(W(game_), W(kept_)));
    ASSERT_TRUE(host_->WaitIdle(10s));
    const fs::path moved = kept_.string() + "_2";
    EXPECT_EQ(mgr_.moved_folder(), W(moved));
    EXPECT_TRUE(fs::is_empty(kept_));
    EXPECT_EQ(testkit::ReadFile(kept_.string() + "_1"), "a file in the way");
    EXPECT_EQ(testkit::ReadFile(game_ / "a.txt"), "a");
    EXPECT_TRUE(mgr_.DropMovedFolder());
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_TRUE(fs::exists(kept_));
}

TEST_F(GameDataRemainTest, AFolderThatCannotBeMovedGivesAnErrorAndNoRestore) {
    timber::ScopedMemoryTree logs;
    EXPECT_TRUE(mgr_.MoveDirectory(W(dir_.path() / "no such folder"), W(kept_)));
    EXPECT_TRUE(logs->contains("Error->"));
    EXPECT_EQ(host_->posted_tasks(), 0);
    EXPECT_TRUE(mgr_.moved_folder().empty());
    EXPECT_FALSE(fs::exists(kept_));
    EXPECT_TRUE(mgr_.DropMovedFolder());
    EXPECT_TRUE(fs::exists(game_));
}

TEST_F(GameDataRemainTest, AFailedMoveBackIsLoggedTheRestGoesOnAndTheFolderStays) {
    auto held = std::make_shared<HeldHost>();
    UseHost(held);
    WriteList("{\"Userdata\": [\"Config/user.ini\", \"save.dat\"]}");
    testkit::WriteFile(game_ / "Config" / "user.ini", "user");
    testkit::WriteFile(game_ / "save.dat", "kept save");
    ASSERT_TRUE(mgr_.LoadFile(L""));
    EXPECT_TRUE(mgr_.MoveDirectory(W(game_), W(kept_)));
    ASSERT_EQ(held->held(), 1u);

    // The new package arrives first: a file stands where the folder "Config" must go, and the package
    // brings its own save.dat, which the kept one replaces.
    testkit::WriteFile(game_ / "Config", "package file");
    testkit::WriteFile(game_ / "save.dat", "package save");
    // A new list while the restore is pending does not change what this restore moves back.
    WriteList("{\"Userdata\": [\"other.txt\"]}");
    ASSERT_TRUE(mgr_.LoadFile(L""));

    // DropMovedFolder waits for the pending restore.
    auto drop = std::async(std::launch::async, [&] { return mgr_.DropMovedFolder(); });
    EXPECT_EQ(drop.wait_for(0s), std::future_status::timeout);
    timber::ScopedMemoryTree logs;
    held->RunHeld();
    ASSERT_EQ(drop.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(drop.get());

    EXPECT_TRUE(logs->contains("Error->"));
    EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "kept save");
    EXPECT_EQ(testkit::ReadFile(game_ / "Config"), "package file");
    EXPECT_EQ(testkit::ReadFile(kept_ / "Config" / "user.ini"), "user");  // still kept, never deleted
    EXPECT_EQ(mgr_.remain_map().size(), 1u);                              // the newer list stays
    EXPECT_EQ(mgr_.moved_folder(), W(kept_));
}

// The held form: nothing comes back until RestoreKeptFiles, which then replaces what the package wrote
// meanwhile; a file that cannot come back stays in the moved folder, which is then never dropped.
TEST_F(GameDataRemainTest, MoveDirectoryAsideHoldsTheRestoreUntilRestoreKeptFiles) {
    WriteList("{\"Userdata\": [\"Config/user.ini\", \"save.dat\"]}");
    testkit::WriteFile(game_ / "Config" / "user.ini", "user");
    testkit::WriteFile(game_ / "save.dat", "kept save");
    testkit::WriteFile(game_ / "old.bin", "old program");
    ASSERT_TRUE(mgr_.LoadFile(L""));
    EXPECT_TRUE(mgr_.RestoreKeptFiles());  // nothing moved yet

    EXPECT_TRUE(mgr_.MoveDirectoryAside(W(game_), W(kept_)));
    EXPECT_EQ(host_->posted_tasks(), 0);
    EXPECT_FALSE(fs::exists(game_));
    EXPECT_EQ(mgr_.moved_folder(), W(kept_));
    EXPECT_FALSE(mgr_.DropMovedFolder());  // the kept files still wait in it
    EXPECT_EQ(testkit::ReadFile(kept_ / "save.dat"), "kept save");

    // The new package: its own save.dat, and a file where the folder "Config" must go.
    testkit::WriteFile(game_ / "save.dat", "package save");
    testkit::WriteFile(game_ / "Config", "package file");
    timber::ScopedMemoryTree logs;
    EXPECT_FALSE(mgr_.RestoreKeptFiles());
    EXPECT_TRUE(logs->contains("Error->"));
    EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "kept save");
    EXPECT_EQ(testkit::ReadFile(game_ / "Config"), "package file");
    EXPECT_EQ(testkit::ReadFile(kept_ / "Config" / "user.ini"), "user");
    EXPECT_TRUE(mgr_.remain_map().empty());
    EXPECT_FALSE(mgr_.DropMovedFolder());
    EXPECT_TRUE(fs::exists(kept_ / "Config" / "user.ini"));
    EXPECT_EQ(host_->posted_tasks(), 0);

    // Nothing held any more: a second call changes nothing.
    testkit::WriteFile(game_ / "save.dat", "written later");
    EXPECT_FALSE(mgr_.RestoreKeptFiles());
    EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "written later");
}

// A restore cut short by a crash must be able to run again from the folder alone: with copy_back the moved
// folder keeps every kept file until it is dropped, and a new process takes it up from the keep list the
// upgrade record holds.
TEST_F(GameDataRemainTest, CopyBackRestoreCanRunAgainInANewProcess) {
    WriteList("{\"Userdata\": [\"save.dat\", \"Config/user.ini\"]}");
    testkit::WriteFile(game_ / "save.dat", "kept save");
    testkit::WriteFile(game_ / "Config" / "user.ini", "user");
    ASSERT_TRUE(mgr_.LoadFile(L""));
    EXPECT_TRUE(mgr_.MoveDirectoryAside(W(game_), W(kept_), true, "session-1"));
    testkit::WriteFile(game_ / "save.dat", "package save");
    EXPECT_TRUE(mgr_.RestoreKeptFiles());
    EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "kept save");
    EXPECT_EQ(testkit::ReadFile(kept_ / "save.dat"), "kept save") << "still there for a second run";

    // "The crash": a new process extracts again over the restored file and takes the folder up.
    testkit::WriteFile(game_ / "save.dat", "package save");
    um::CGameDataRemainMgr again;
    EXPECT_FALSE(again.AdoptMovedFolder(W(dir_.path() / "gone"), W(game_), {"save.dat"}, "session-1"));
    EXPECT_FALSE(again.AdoptMovedFolder(W(kept_), W(game_), {"save.dat"}, "session-2"));
    ASSERT_TRUE(again.AdoptMovedFolder(W(kept_), W(game_), {"save.dat", "Config/user.ini", "../escape"},
                                       "session-1"));
    EXPECT_EQ(again.moved_folder(), W(kept_));
    EXPECT_FALSE(again.DropMovedFolder()) << "nothing restored yet";
    EXPECT_TRUE(again.RestoreKeptFiles());
    EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "kept save");
    EXPECT_EQ(testkit::ReadFile(game_ / "Config" / "user.ini"), "user");
    EXPECT_TRUE(again.DropMovedFolder());
    EXPECT_FALSE(fs::exists(kept_));
}

// The player's kept files come back with their own modes, not with those of the package's files at their
// paths nor those of a new file: a script of the player's still runs. As every game file the launcher
// writes, none keeps a write bit the umask removes, and one that can run none for group or world. Copied
// back and moved back, under umask 022 and 077.
TEST_F(GameDataRemainTest, KeptFilesComeBackWithTheirOwnModes) {
    const std::string script = "#!/bin/sh\nexit 42\n";
    const std::string data = "player data";
    struct Case {
        const char* path;
        const std::string& content;
        mode_t own;
        std::optional<mode_t> package;  // the mode of the package's file at that path; none: no file
        const char* after;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"mods/run.sh", script, 0755, std::nullopt, "0755", true},
        {"mods/private.sh", script, 0700, 0644, "0700", true},
        {"save.dat", data, 0600, 0644, "0600", false},
        {"Config/open.ini", data, 0666, 0600, "0644", false},
        {"mods/all.sh", script, 0777, std::nullopt, "0755", true},
        {"mods/plain.sh", script, 0644, 0755, "0644", false},
    };
    std::string list = "{\"Userdata\": [";
    for (const Case& c : cases) {
        list += std::string(&c == cases.data() ? "\"" : ", \"") + c.path + "\"";
    }
    list += "]}";
    for (const bool copy_back : {true, false}) {
        for (const mode_t umask : {mode_t{022}, mode_t{077}}) {
            SCOPED_TRACE(testing::Message()
                         << (copy_back ? "copied" : "moved") << " back, umask " << std::oct << umask);
            const testkit::ScopedUmask mask(umask);
            fs::remove_all(game_);
            WriteList(list);
            for (const Case& c : cases) {
                testkit::WriteFile(game_ / c.path, c.content);
                ASSERT_EQ(chmod((game_ / c.path).c_str(), c.own), 0);
            }
            ASSERT_TRUE(mgr_.LoadFile(L""));
            EXPECT_TRUE(mgr_.MoveDirectoryAside(W(game_), W(kept_), copy_back, "session"));
            for (const Case& c : cases) {
                if (c.package) {
                    testkit::WriteFile(game_ / c.path, "package");
                    ASSERT_EQ(chmod((game_ / c.path).c_str(), *c.package), 0);
                }
            }
            EXPECT_TRUE(mgr_.RestoreKeptFiles());
            for (const Case& c : cases) {
                SCOPED_TRACE(c.path);
                EXPECT_EQ(testkit::ReadFile(game_ / c.path), c.content);
                EXPECT_EQ(testkit::ModeOf(game_ / c.path), c.after);
                if (c.runs) {
                    EXPECT_EQ(testkit::RunToExit((game_ / c.path).string()), 42);
                }
            }
            EXPECT_TRUE(mgr_.DropMovedFolder());
        }
    }
}

// A restore reads the umask once (reading it opens /proc), not once per kept file it brings back: copied
// back and moved back.
TEST_F(GameDataRemainTest, ARestoreReadsTheUmaskOnce) {
    std::string list = "{\"Userdata\": [";
    for (int i = 0; i < 30; ++i) {
        list += std::string(i == 0 ? "\"" : ", \"") + "save/s" + std::to_string(i) + ".dat\"";
    }
    list += "]}";
    for (const bool copy_back : {true, false}) {
        SCOPED_TRACE(copy_back ? "copied back" : "moved back");
        fs::remove_all(game_);
        WriteList(list);
        for (int i = 0; i < 30; ++i) {
            testkit::WriteFile(game_ / "save" / ("s" + std::to_string(i) + ".dat"), "kept");
        }
        ASSERT_TRUE(mgr_.LoadFile(L""));
        ASSERT_TRUE(mgr_.MoveDirectoryAside(W(game_), W(kept_), copy_back, "session"));
        const std::uint64_t before = PULIB::CurrentUmaskReadsForTesting();
        EXPECT_TRUE(mgr_.RestoreKeptFiles());
        EXPECT_EQ(PULIB::CurrentUmaskReadsForTesting() - before, 1u);
        EXPECT_EQ(testkit::ReadFile(game_ / "save" / "s29.dat"), "kept");
        EXPECT_TRUE(mgr_.DropMovedFolder());
    }
}

// A record on disk may name any folder: only a real folder that the move marked for the same owner is taken
// up, and no other is ever written to or deleted, whatever it holds. The game folder, a folder around it or
// in it, a folder without the mark (the user's own), one marked for another install, a link to a marked
// folder.
TEST_F(GameDataRemainTest, OnlyAFolderTheMoveMarkedForThisOwnerIsTakenUpOrDeleted) {
    const fs::path marked = dir_.path() / "Games" / "temp" / "1700000001";
    testkit::WriteFile(marked / "save.dat", "marked save");
    testkit::WriteFile(marked / um::CGameDataRemainMgr::kMarkName, "session-1");
    const fs::path other_owner = dir_.path() / "Games" / "temp" / "1700000002";
    testkit::WriteFile(other_owner / "save.dat", "another install's save");
    testkit::WriteFile(other_owner / um::CGameDataRemainMgr::kMarkName, "session-0");
    const fs::path unmarked = dir_.path() / "Games" / "temp" / "1700000003";
    testkit::WriteFile(unmarked / "save.dat", "the user's own");
    const fs::path link = dir_.path() / "Games" / "temp" / "1700000004";
    fs::create_directory_symlink(marked, link);
    testkit::WriteFile(game_ / "save.dat", "the player's save");
    testkit::WriteFile(game_ / um::CGameDataRemainMgr::kMarkName, "session-1");  // brought by a package
    testkit::WriteFile(game_ / "sub" / um::CGameDataRemainMgr::kMarkName, "session-1");
    const std::set<std::string> around = Tree(dir_.path());

    const struct {
        const char* what;
        fs::path folder;
    } refused[] = {
        {"the game folder", game_},
        {"the folder holding it", game_.parent_path()},
        {"a folder in it", game_ / "sub"},
        {"a folder without the mark", unmarked},
        {"a folder marked for another install", other_owner},
        {"a link to a marked folder", link},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        um::CGameDataRemainMgr again;
        EXPECT_FALSE(again.AdoptMovedFolder(W(r.folder), W(game_), {"save.dat"}, "session-1"));
        EXPECT_TRUE(again.moved_folder().empty());
        EXPECT_TRUE(again.RestoreKeptFiles());
        EXPECT_TRUE(again.DropMovedFolder());
        EXPECT_EQ(Tree(dir_.path()), around);
        EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "the player's save");
    }
    // An empty owner takes up nothing, not even a folder whose mark is empty.
    testkit::WriteFile(unmarked / um::CGameDataRemainMgr::kMarkName, "");
    EXPECT_FALSE(mgr_.AdoptMovedFolder(W(unmarked), W(game_), {"save.dat"}, ""));
    EXPECT_TRUE(fs::exists(unmarked / "save.dat"));

    ASSERT_TRUE(mgr_.AdoptMovedFolder(W(marked), W(game_), {"save.dat"}, "session-1"));
    EXPECT_TRUE(mgr_.RestoreKeptFiles());
    EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "marked save");
    EXPECT_TRUE(mgr_.DropMovedFolder());
    EXPECT_FALSE(fs::exists(marked));
    EXPECT_TRUE(fs::is_symlink(link));
}

// A restore killed in the middle of a copy leaves its temporary file beside the kept file; the next restore
// removes it (and only files of that form: a player's own "<file>.tmp-" ones stay) before it copies again.
TEST_F(GameDataRemainTest, ARestoreClearsWhatACopyKilledBeforeItsRenameLeft) {
    WriteList("{\"Userdata\": [\"save/slot.sav\"]}");
    testkit::WriteFile(game_ / "save" / "slot.sav", "kept save");
    ASSERT_TRUE(mgr_.LoadFile(L""));
    EXPECT_TRUE(mgr_.MoveDirectoryAside(W(game_), W(kept_), true, "session-1"));
    testkit::WriteFile(game_ / "save" / "slot.sav.vantor-copy-0a1b2c3d", "a copy cut short");
    testkit::WriteFile(game_ / "save" / "slot.sav.vantor-copy-KEEPTHIS", "not of the form");
    testkit::WriteFile(game_ / "save" / "other.sav.vantor-copy-0a1b2c3d", "another file's");
    testkit::WriteFile(game_ / "save" / "slot.sav.tmp-20261216", "the player's");

    EXPECT_TRUE(mgr_.RestoreKeptFiles());
    EXPECT_EQ(Tree(game_ / "save"),
              (std::set<std::string>{"slot.sav", "slot.sav.vantor-copy-KEEPTHIS",
                                     "other.sav.vantor-copy-0a1b2c3d", "slot.sav.tmp-20261216"}));
    EXPECT_EQ(testkit::ReadFile(game_ / "save" / "slot.sav"), "kept save");
    EXPECT_TRUE(mgr_.DropMovedFolder());
}

// A move while a restore is still held runs that restore first, so the earlier kept files are not stranded.
TEST_F(GameDataRemainTest, AMoveRunsAHeldRestoreFirst) {
    WriteList("{\"Userdata\": [\"save.dat\"]}");
    testkit::WriteFile(game_ / "save.dat", "kept save");
    ASSERT_TRUE(mgr_.LoadFile(L""));
    EXPECT_TRUE(mgr_.MoveDirectoryAside(W(game_), W(kept_)));
    testkit::WriteFile(game_ / "Uninstall.json", "{\"Userdata\": [\"save.dat\"]}");
    ASSERT_TRUE(mgr_.LoadFile(L""));

    const fs::path second = kept_.string() + "-second";
    EXPECT_TRUE(mgr_.MoveDirectoryAside(W(game_), W(second)));
    EXPECT_EQ(testkit::ReadFile(second / "save.dat"), "kept save");
    EXPECT_FALSE(fs::exists(kept_ / "save.dat"));
    EXPECT_TRUE(mgr_.RestoreKeptFiles());
    EXPECT_EQ(testkit::ReadFile(game_ / "save.dat"), "kept save");
    EXPECT_EQ(mgr_.moved_folder(), W(second));
    EXPECT_TRUE(mgr_.DropMovedFolder());
    EXPECT_TRUE(fs::exists(kept_));  // the earlier folder is left as it is
}

TEST_F(GameDataRemainTest, WithoutAHostTheRestoreRunsOnTheCallingThread) {
    um::SetUpgradeHost(nullptr);
    WriteList("{\"Userdata\": [\"a.txt\"]}");
    testkit::WriteFile(game_ / "a.txt", "a");
    ASSERT_TRUE(mgr_.LoadFile(L""));
    EXPECT_TRUE(mgr_.MoveDirectory(W(game_), W(kept_)));
    EXPECT_EQ(testkit::ReadFile(game_ / "a.txt"), "a");
    EXPECT_TRUE(mgr_.DropMovedFolder());
}

TEST_F(GameDataRemainTest, MoveDirectoryAcrossFileSystemsCopiesThenRemoves) {
    const fs::path shm = "/dev/shm";
    struct stat a {};
    struct stat b {};
    if (access(shm.c_str(), W_OK) != 0 || stat(shm.c_str(), &a) != 0 || stat(dir_.path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system to move across";
    }
    const fs::path other = shm / ("vantor-remain-" + std::to_string(getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{other};
    game_ = other / "game";
    fs::create_directories(game_);
    stores_->Edit([&](um::FakeStoreValues& v) { v.game_path = W(game_); });
    WriteList("{\"Userdata\": [\"Save/slot.sav\", \"link\"]}");
    testkit::WriteFile(game_ / "Save" / "slot.sav", "slot");
    testkit::WriteFile(game_ / "bin" / "game.bin", "program");
    fs::create_directory_symlink("Save", game_ / "link");
    testkit::WriteFile(dir_.path() / "precious" / "file.txt", "precious");
    fs::create_directory_symlink(dir_.path() / "precious", game_ / "bin" / "outside");
    ASSERT_TRUE(mgr_.LoadFile(L""));

    EXPECT_TRUE(mgr_.MoveDirectory(W(game_), W(kept_)));
    ASSERT_TRUE(host_->WaitIdle(10s));
    EXPECT_EQ(testkit::ReadFile(game_ / "Save" / "slot.sav"), "slot");
    EXPECT_TRUE(fs::is_symlink(game_ / "link"));
    EXPECT_EQ(fs::read_symlink(game_ / "link"), "Save");
    EXPECT_EQ(testkit::ReadFile(kept_ / "bin" / "game.bin"), "program");
    EXPECT_FALSE(fs::exists(kept_ / "Save" / "slot.sav"));
    EXPECT_TRUE(mgr_.DropMovedFolder());
    EXPECT_FALSE(fs::exists(kept_));
    EXPECT_EQ(testkit::ReadFile(dir_.path() / "precious" / "file.txt"),
              "precious");  // links are not followed
}

TEST_F(GameDataRemainTest, FilterAndDeleteFilesKeepsListedFilesAndLeavesLinksAlone) {
    const fs::path outside = dir_.path() / "outside";
    for (const bool with_progress : {false, true}) {
        SCOPED_TRACE(with_progress ? "with progress" : "plain");
        fs::remove_all(game_);
        testkit::WriteFile(outside / "file.txt", "outside");
        testkit::WriteFile(game_ / "a" / "b" / "keep.txt", "keep");
        testkit::WriteFile(game_ / "a" / "b" / "other.txt", "x");
        testkit::WriteFile(game_ / "a" / "x.txt", "x");
        testkit::WriteFile(game_ / "c" / "d" / "e.txt", "x");
        testkit::WriteFile(game_ / "top.txt", "x");
        fs::create_directories(game_ / "f" / "g");
        fs::create_directory_symlink(outside, game_ / "out");
        fs::create_directory_symlink(outside, game_ / "c" / "link");
        testkit::WriteFile(game_ / "z.txt", "after the folder holding a link");
        WriteList("{\"Userdata\": [\"a/b/keep.txt\", \"not/there.txt\"]}");
        ASSERT_TRUE(mgr_.LoadFile(L""));

        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        const bool kept = with_progress
                              ? mgr_.FilterAndDeleteFiles(W(game_) + L"/",
                                                          [&](std::int64_t done, std::int64_t total) {
                                                              calls.emplace_back(done, total);
                                                          })
                              : mgr_.FilterAndDeleteFiles(W(game_));
        EXPECT_TRUE(kept);
        EXPECT_EQ(Tree(game_), (std::set<std::string>{"a", "a/b", "a/b/keep.txt", "c", "c/link", "out"}));
        EXPECT_EQ(testkit::ReadFile(outside / "file.txt"), "outside");
        if (with_progress) {
            // 15 entries below the game folder (Uninstall.json too), 2 listed; 9 removed.
            const std::int64_t total = 13;
            EXPECT_EQ(calls.size(), 10u);
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), std::make_pair(total, total));
            for (size_t i = 0; i + 1 < calls.size(); ++i) {
                EXPECT_EQ(calls[i], std::make_pair(static_cast<std::int64_t>(i + 1), total));
            }
        }
    }
    // Nothing listed: everything but the links goes, and nothing was kept.
    WriteList("{\"Userdata\": []}");
    ASSERT_TRUE(mgr_.LoadFile(L""));
    EXPECT_FALSE(mgr_.FilterAndDeleteFiles(W(game_)));
    EXPECT_EQ(Tree(game_), (std::set<std::string>{"c", "c/link", "out"}));
    EXPECT_EQ(testkit::ReadFile(outside / "file.txt"), "outside");
    // A link given as the folder is not followed.
    EXPECT_FALSE(mgr_.FilterAndDeleteFiles(W(game_ / "out")));
    EXPECT_EQ(testkit::ReadFile(outside / "file.txt"), "outside");
}

}  // namespace
