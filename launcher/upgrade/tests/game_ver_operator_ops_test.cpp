// The file operations of CGameVerOperator on a game folder and a sandbox in a temp folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pulib/file_mode.h"
#include "pulib/md5.h"
#include "tempname/temp_name.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_stores.h"

namespace {

namespace fs = std::filesystem;
using um::CGameVerOperator;
using um::FileOperation;
using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The game folder is games/game; the sandbox's files lie in games/sandbox/dst.
class GameVerOperatorOpsTest : public ::testing::Test {
protected:
    GameVerOperatorOpsTest() {
        um::SetUpgradeStores(stores_);
        fs::create_directories(temp_.Sub("games/game"));
        stores_->Edit([&](um::FakeStoreValues& values) { values.game_path = Wide("games/game"); });
    }
    ~GameVerOperatorOpsTest() override { um::SetUpgradeStores(nullptr); }

    std::wstring Wide(const std::string& relative) const { return fs::path(temp_.Sub(relative)).wstring(); }
    std::string Game(const std::string& relative) const { return temp_.Sub("games/game/" + relative); }
    std::string Source(const std::string& relative) const {
        return temp_.Sub("games/sandbox/dst/" + relative);
    }

    // An operation whose source file holds content (none when content is empty).
    FileOperation Planned(const std::string& op, const std::string& path, const std::string& content) {
        std::string slashed = path;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        if (!content.empty())
            testkit::WriteFile(Source(slashed), content);
        return {path, PULIB::Md5Hex(content.empty() ? "-" : content), "", 1, false, op};
    }

    struct Outcome {
        int code = -2;
        std::string text;
        int finishes = 0;
        Progress progress;
    };
    Outcome Run(std::vector<FileOperation> operations) {
        op_.SetOperations(std::move(operations));
        return Apply();
    }
    // DoIncrement over the operations planned.
    Outcome Apply() {
        Outcome out;
        op_.DoIncrement(
            [&](std::int64_t total, std::int64_t done) { out.progress.emplace_back(total, done); },
            [&](int code, const std::string& text) {
                out.code = code;
                out.text = text;
                ++out.finishes;
            });
        return out;
    }

    // A plain ver.dat at path naming files ("\\" separated, as published) of the given contents.
    static void WriteList(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& files) {
        nlohmann::json list = {{"version", "1.0"}, {"ver_code", "1"}, {"data", nlohmann::json::array()}};
        for (const auto& [name, content] : files)
            list["data"].push_back(
                {{"path", name}, {"md5", PULIB::Md5Hex(content)}, {"size", content.size()}});
        testkit::WriteFile(path, list.dump());
    }

    bool NoTempFilesLeft() const {
        for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
            if (entry.path().filename().string().find(".vantor-copy-") != std::string::npos)
                return false;
        }
        return true;
    }

    testkit::TempDir temp_;
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", temp_.Sub("app")};
    std::shared_ptr<um::FakeUpgradeStores> stores_ = std::make_shared<um::FakeUpgradeStores>(Wide("app"));
    CGameVerOperator op_;
};

TEST_F(GameVerOperatorOpsTest, IncrementAppliesEveryOperation) {
    testkit::WriteFile(Game("data/old.pak"), "old");
    testkit::WriteFile(Game("gone.pak"), "gone");
    testkit::WriteFile(Game("ver.dat"), "installed list");
    timber::ScopedMemoryTree logs;
    const Outcome out = Run({
        Planned("replace", "data\\old.pak", "new"),
        Planned("replace", "fresh\\absent.pak", "absent"),  // nothing to delete first
        Planned("remove", "gone.pak", ""),
        Planned("remove", "never.pak", ""),
        Planned("add", "deep\\er\\added.pak", "added"),
        Planned("add", "ver.dat", "new list"),
        Planned("add", "skarrow.txt", ""),  // skipped before its source is looked at
        Planned("rename", "odd.pak", "odd"),
    });
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.text, "succeed");
    EXPECT_EQ(out.finishes, 1);
    EXPECT_EQ(out.progress, (Progress{{8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 8}, {8, 8}}));
    EXPECT_EQ(testkit::ReadFile(Game("data/old.pak")), "new");
    EXPECT_EQ(testkit::ReadFile(Game("fresh/absent.pak")), "absent");
    EXPECT_EQ(testkit::ReadFile(Game("deep/er/added.pak")), "added");
    EXPECT_FALSE(fs::exists(Game("gone.pak")));
    EXPECT_EQ(testkit::ReadFile(Game("ver.dat")), "installed list");
    EXPECT_FALSE(fs::exists(Game("odd.pak")));
    EXPECT_TRUE(logs->contains("[op:remove] sourcePath = " + Source("never.pak") +
                               ", targetPath = " + Game("never.pak") + ",code=2003205,result=-1."));
    EXPECT_TRUE(logs->contains("[op:replace] sourcePath = " + Source("fresh/absent.pak") +
                               ", targetPath = " + Game("fresh/absent.pak") + ", code=2003205, result=-1."));
    EXPECT_TRUE(
        logs->contains("[op:miss] sourcePath = " + Source("odd.pak") + ", targetPath = " + Game("odd.pak")));
    EXPECT_TRUE(NoTempFilesLeft());
}

TEST_F(GameVerOperatorOpsTest, IncrementStopsAtTheFirstFailure) {
    struct Case {
        const char* what;
        std::function<FileOperation()> failing;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"source missing", [&] { return Planned("add", "b.pak", ""); }, 2003201, ""},
        {"source md5 differs",
         [&] {
             FileOperation op = Planned("add", "b.pak", "b");
             op.md5 = PULIB::Md5Hex("something else");
             return op;
         },
         2003202, "diff operation md5 not equal"},
        {"add cannot copy",
         [&] {
             testkit::WriteFile(Game("b.pak/inside"), "a folder in the way");
             return Planned("add", "b.pak", "b");
         },
         2003204, "diff operation add failed"},
        {"replace cannot copy",
         [&] {
             testkit::WriteFile(Game("b.pak/inside"), "a folder in the way");
             return Planned("replace", "b.pak", "b");
         },
         2003203, "diff operation replace failed"},
        {"a path leading out", [&] { return Planned("add", "..\\b.pak", ""); }, 2003201, ""},
        {"an absolute path", [&] { return Planned("remove", "/etc/b.pak", ""); }, 2003201, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(temp_.Sub("games/game"));
        fs::remove_all(temp_.Sub("games/sandbox"));
        testkit::WriteFile(Game("a.pak"), "old a");
        testkit::WriteFile(Game("c.pak"), "old c");
        const Outcome out =
            Run({Planned("replace", "a.pak", "new a"), c.failing(), Planned("remove", "c.pak", "")});
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.finishes, 1);
        EXPECT_EQ(out.progress, (Progress{{3, 1}}));
        EXPECT_EQ(testkit::ReadFile(Game("a.pak")), "new a");  // earlier work stays
        EXPECT_TRUE(fs::exists(Game("c.pak")));                // later work never starts
        EXPECT_TRUE(NoTempFilesLeft());
    }
    EXPECT_FALSE(fs::exists(temp_.Sub("games/b.pak")));

    const Outcome empty = Run({});
    EXPECT_EQ(empty.code, -1000);
    EXPECT_EQ(empty.text, "doIncrement start when not ready");
    EXPECT_TRUE(empty.progress.empty());
}

// A download carries no mode. What a copy puts in place keeps the mode of the file it replaces, and a
// program (an ELF image, a "#!" script) is runnable, new or replacing one that had lost its mode: each
// program is started from the game folder. No write bit the umask removes is kept, and no program comes out
// writable by group or world, whatever the file it replaces allowed (one left 0666 or 0777). Each pass
// runs under umask 022 and under 077.
TEST_F(GameVerOperatorOpsTest, PlacedFilesKeepTheReplacedModeAndProgramsRun) {
    const std::string script = "#!/bin/sh\nexit 42\n";
    const std::string elf = testkit::ReadFile("/bin/false");
    const std::string data = "level data";
    struct Case {
        const char* op;
        const char* path;
        const std::string& content;
        std::optional<mode_t> before;  // the game file's mode before the pass; none: no file there
        const char* after_022;
        const char* after_077;
        int exit_code;  // what the placed file exits with when started; -1: not a program
    };
    const std::vector<Case> cases = {
        {"add", "bin/new.sh", script, std::nullopt, "0755", "0700", 42},
        {"add", "bin/new", elf, std::nullopt, "0755", "0700", 1},
        {"add", "data/new.pak", data, std::nullopt, "0644", "0600", -1},
        {"add", "data/kept.pak", data, 0640, "0640", "0640", -1},
        {"replace", "bin/game.sh", script, 0755, "0755", "0755", 42},
        {"replace", "bin/game", elf, 0700, "0700", "0700", 1},
        {"replace", "bin/lost", elf, 0644, "0755", "0744", 1},
        {"replace", "bin/tool.pak", data, 0750, "0750", "0750", -1},
        {"replace", "data/private.pak", data, 0600, "0600", "0600", -1},
        {"replace", "data/open.pak", data, 0666, "0644", "0644", -1},
        {"replace", "data/all.pak", data, 0777, "0755", "0755", -1},
        {"replace", "bin/open.sh", script, 0666, "0755", "0744", 42},
        {"replace", "bin/all", elf, 0777, "0755", "0755", 1},
        {"add", "bin/over_open.sh", script, 0666, "0755", "0744", 42},
    };
    for (const mode_t umask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(umask);
        const testkit::ScopedUmask mask(umask);
        const std::string folder = umask == 022 ? "u022/" : "u077/";
        std::vector<FileOperation> operations;
        for (const Case& c : cases) {
            const std::string path = folder + c.path;
            if (c.before) {
                testkit::WriteFile(Game(path), "old " + c.content);
                ASSERT_EQ(chmod(Game(path).c_str(), *c.before), 0);
            }
            operations.push_back(Planned(c.op, path, c.content));
            operations.back().md5 = PULIB::FileMd5Hex(fs::path(Source(path)).wstring());  // NULs included
        }
        ASSERT_EQ(Run(operations).code, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            const std::string path = Game(folder + c.path);
            EXPECT_TRUE(testkit::ReadFile(path) == c.content);
            EXPECT_EQ(testkit::ModeOf(path), umask == 022 ? c.after_022 : c.after_077);
            if (c.exit_code >= 0) {
                EXPECT_EQ(testkit::RunToExit(path), c.exit_code);
            }
        }
    }
}

// A pass reads the umask once (reading it opens /proc), not once per file it places.
TEST_F(GameVerOperatorOpsTest, APassReadsTheUmaskOnce) {
    std::vector<FileOperation> operations;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i) + ".pak";
        if (i % 2 == 0)
            testkit::WriteFile(Game("data/" + name), "old");
        operations.push_back(Planned(i % 2 == 0 ? "replace" : "add", "data\\" + name, "new " + name));
    }
    const std::uint64_t before = PULIB::CurrentUmaskReadsForTesting();
    ASSERT_EQ(Run(operations).code, 0);
    EXPECT_EQ(PULIB::CurrentUmaskReadsForTesting() - before, 1u);
    EXPECT_EQ(testkit::ReadFile(Game("data/f38.pak")), "new f38.pak");
    EXPECT_EQ(testkit::ReadFile(Game("data/f39.pak")), "new f39.pak");
}

TEST_F(GameVerOperatorOpsTest, IncrementWithOnlySkippedEntriesReportsOnce) {
    const Outcome out = Run({Planned("add", "ver.dat", "list"), Planned("replace", "sub\\skarrow.txt", "s")});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.progress, (Progress{{2, 2}}));
    EXPECT_FALSE(fs::exists(Game("ver.dat")));
}

TEST_F(GameVerOperatorOpsTest, LinksLeadingOutOfTheGameFolderAreNotFollowed) {
    fs::create_directories(temp_.Sub("outside"));
    testkit::WriteFile(temp_.Sub("outside/kept.pak"), "theirs");
    fs::create_directory_symlink(temp_.Sub("outside"), Game("linkdir"));
    fs::create_symlink(temp_.Sub("outside/kept.pak"), Game("linked.pak"));
    for (const FileOperation& operation :
         {Planned("add", "linkdir\\kept.pak", "ours"), Planned("replace", "linked.pak", "ours"),
          Planned("remove", "linkdir\\kept.pak", "")}) {
        SCOPED_TRACE(operation.op + " " + operation.path);
        const Outcome out = Run({operation});
        EXPECT_EQ(out.code, 2003201);
        EXPECT_EQ(testkit::ReadFile(temp_.Sub("outside/kept.pak")), "theirs");
    }
    op_.SetOperations({Planned("remove", "linked.pak", "")});
    op_.ClearRemainByDirect();
    EXPECT_EQ(testkit::ReadFile(temp_.Sub("outside/kept.pak")), "theirs");

    // A link inside the folder is replaced by the new file, not written through.
    testkit::WriteFile(Game("real.pak"), "real");
    fs::create_symlink(Game("real.pak"), Game("inner.pak"));
    EXPECT_EQ(Run({Planned("replace", "inner.pak", "new")}).code, 0);
    EXPECT_FALSE(fs::is_symlink(Game("inner.pak")));
    EXPECT_EQ(testkit::ReadFile(Game("inner.pak")), "new");
    EXPECT_EQ(testkit::ReadFile(Game("real.pak")), "real");
}

TEST_F(GameVerOperatorOpsTest, ClearRemainDeletesOnlyRemovedFiles) {
    testkit::WriteFile(Game("a.pak"), "a");
    testkit::WriteFile(Game("b.pak"), "b");
    op_.SetOperations({Planned("add", "a.pak", "a"), Planned("replace", "b.pak", "b")});
    op_.ClearRemainByDirect();
    EXPECT_TRUE(fs::exists(Game("a.pak")));
    EXPECT_TRUE(fs::exists(Game("b.pak")));

    timber::ScopedMemoryTree logs;
    op_.SetOperations(
        {Planned("remove", "a.pak", ""), Planned("add", "b.pak", "b"), Planned("remove", "c.pak", "")});
    op_.ClearRemainByDirect();
    EXPECT_FALSE(fs::exists(Game("a.pak")));
    EXPECT_TRUE(fs::exists(Game("b.pak")));
    EXPECT_TRUE(logs->contains("[op:remove] targetPath = " + Game("c.pak") + ",code = 2003205,result = -1."));
}

// A pass killed while it copies leaves the copy's temporary ("<file>.vantor-copy-" and eight characters, or
// the short form of a long name) beside a game file. The next pass over the list (a recovery) removes
// exactly those, before its own copies: never a file of the ".tmp-" form a game or a player may have (an
// older launcher's copy left that form too, and cannot be told from theirs), nor one the installed list
// names.
TEST_F(GameVerOperatorOpsTest, APassRemovesWhatAnInterruptedCopyLeftAndNothingElse) {
    const std::string placed_long = std::string(236, 'l') + "-a.pak";  // 242 bytes
    const std::string other_long = std::string(236, 'l') + "-c.pak";   // begins alike, not placed
    const std::string short_form = "data/" + tempname::Stem(placed_long, tempname::kCopy) + ".vantor-copy-";
    const struct {
        std::string name;
        bool removed;
    } leftovers[] = {
        {"data/a.pak.vantor-copy-0a1b2c3z", true},      // a replaced file's
        {"data/new.pak.vantor-copy-zzzzzzzz", true},    // an added file's
        {"deep/added.pak.vantor-copy-00000000", true},  // one in a folder the pass makes
        {"data/a.pak.vantor-copy-0A1B2C3D", false},     // not the copy's alphabet
        {"data/a.pak.vantor-copy-0a1b2c3", false},      // one character short
        {"data/a.pak.vantor-copy-0a1b2c3d4", false},    // one too many
        {"data/a.pak.tmp-0a1b2c3d", false},             // a player's, or an older launcher's copy's
        {"data/new.pak.tmp-savegame", false},           // a player's beside an added file
        {"data/a.pak.tmp.vantor-patch-Ab12Zz", false},  // the patch tool's form: no copy makes it
        {"data/gone.pak.vantor-copy-0a1b2c3d", false},  // gone.pak is removed, not placed
        {"data/c.pak.vantor-copy-0a1b2c3d", false},     // c.pak is not in the list
        {"a.pak.vantor-copy-0a1b2c3d", false},          // another folder than the placed file's
        {"data/a.pak.vantor-copy-listed01", false},     // the installed list names it: the game's own
        {short_form + "0a1b2c3d", true},                // a long name's, in its short form
        {"data/" + tempname::Stem(other_long, tempname::kCopy) + ".vantor-copy-0a1b2c3d", false},
        {short_form + "listed02", false},
    };
    testkit::WriteFile(Game("data/a.pak"), "old a");
    testkit::WriteFile(Game("data/gone.pak"), "gone");
    for (const auto& leftover : leftovers)
        testkit::WriteFile(Game(leftover.name), "left");
    WriteList(Game("ver.dat"), {{"data\\a.pak", "old a"},
                                {"data\\a.pak.vantor-copy-listed01", "left"},
                                {"data\\" + short_form.substr(5) + "listed02", "left"}});
    fs::create_directories(Game("data/a.pak.vantor-copy-0a1b2c3d"));  // a folder is never removed
    const Outcome out = Run({
        Planned("replace", "data\\a.pak", "new a"),
        Planned("add", "data\\new.pak", "new"),
        Planned("add", "deep\\added.pak", "added"),
        Planned("remove", "data\\gone.pak", ""),
        Planned("add", "data\\" + placed_long, "long"),
    });
    EXPECT_EQ(out.code, 0) << out.text;
    for (const auto& leftover : leftovers)
        EXPECT_EQ(fs::exists(Game(leftover.name)), !leftover.removed) << leftover.name;
    EXPECT_TRUE(fs::is_directory(Game("data/a.pak.vantor-copy-0a1b2c3d")));
    EXPECT_EQ(testkit::ReadFile(Game("data/a.pak")), "new a");
    EXPECT_EQ(testkit::ReadFile(Game("data/" + placed_long)), "long");
}

// Which lists the clean-up asks: the installed one, the two a difference was planned from, the one a
// repair checked. A list that is there but cannot be read leaves everything, since what it names is not
// known; one that is not there names nothing.
TEST_F(GameVerOperatorOpsTest, APassNeverRemovesAPathThatAListOfTheGameNames) {
    const std::string listed = "data/a.pak.vantor-copy-listed01";
    const std::string left = "data/a.pak.vantor-copy-0a1b2c3d";
    const std::vector<std::pair<std::string, std::string>> old_files = {
        {"data\\a.pak", "old a"}, {"data\\a.pak.vantor-copy-listed01", "kept"}};
    const std::vector<std::pair<std::string, std::string>> new_files = {
        {"data\\a.pak", "new a"}, {"data\\a.pak.vantor-copy-listed01", "kept"}};
    enum class Plan { kSet, kDifference, kRepair };
    const struct {
        const char* name;
        Plan plan;
        const char* installed;  // the installed ver.dat: "list" (old_files), other bytes, or none (null)
        bool listed_stays;
        bool left_stays;
    } cases[] = {
        {"the installed list", Plan::kSet, "list", true, false},
        {"a difference's lists", Plan::kDifference, nullptr, true, false},
        {"a repair's list", Plan::kRepair, nullptr, true, false},
        {"an installed list that cannot be read", Plan::kSet, "not a list", true, true},
        {"no list", Plan::kSet, nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        op_.Reset();
        fs::remove_all(temp_.Sub("games"));
        testkit::WriteFile(Game("data/a.pak"), "old a");
        testkit::WriteFile(Game(listed), "kept");
        testkit::WriteFile(Game(left), "left");
        if (c.installed != nullptr && std::string(c.installed) == "list")
            WriteList(Game("ver.dat"), old_files);
        else if (c.installed != nullptr)
            testkit::WriteFile(Game("ver.dat"), c.installed);
        testkit::WriteFile(Source("data/a.pak"), "new a");
        WriteList(temp_.Sub("games/sandbox/old.dat"), old_files);
        WriteList(temp_.Sub("games/sandbox/ver.dat"), new_files);
        if (c.plan == Plan::kSet)
            op_.SetOperations({Planned("replace", "data\\a.pak", "new a")});
        else if (c.plan == Plan::kDifference)
            ASSERT_TRUE(op_.CalcDifference(Wide("games/sandbox/old.dat"), Wide("games/sandbox/ver.dat"), 10,
                                           nullptr, false));
        else
            ASSERT_TRUE(op_.AssignOperationList(Wide("games/sandbox/ver.dat"), nullptr));
        ASSERT_EQ(op_.GetOperations().size(), 1u);

        timber::ScopedMemoryTree logs;
        const Outcome out = Apply();
        EXPECT_EQ(out.code, 0) << out.text;
        EXPECT_EQ(testkit::ReadFile(Game("data/a.pak")), "new a");
        EXPECT_EQ(fs::exists(Game(listed)), c.listed_stays);
        EXPECT_EQ(fs::exists(Game(left)), c.left_stays);
        EXPECT_EQ(logs->contains("cannot read the file list " + Game("ver.dat")), c.left_stays);
    }
}

// The new list keeps the old one's mode as any placed game file does: less the write bits the umask removes.
TEST_F(GameVerOperatorOpsTest, CopyVerDatReplacesTheInstalledListWhole) {
    const testkit::ScopedUmask mask(022);
    EXPECT_FALSE(op_.CopyVerDat());  // nothing compared yet

    const std::string list =
        R"({"version":"2.0","ver_code":"2","data":[{"path":"a.pak","md5":"aa000000000000000000000000000000","size":1}]})";
    testkit::WriteFile(Game("ver.dat"), R"({"version":"1.0","ver_code":"1","data":[]})");
    ASSERT_EQ(chmod(Game("ver.dat").c_str(), 0666), 0);
    testkit::WriteFile(temp_.Sub("games/sandbox/ver.dat"), list);
    ASSERT_TRUE(
        op_.CalcDifference(Wide("games/game/ver.dat"), Wide("games/sandbox/ver.dat"), 10, nullptr, false));
    // What a copy of the list killed before its rename left is gone with the install that follows.
    testkit::WriteFile(Game("ver.dat.vantor-copy-0a1b2c3d"), "a list cut short");
    EXPECT_TRUE(op_.CopyVerDat());
    EXPECT_EQ(testkit::ReadFile(Game("ver.dat")), list);
    EXPECT_EQ(testkit::ModeOf(Game("ver.dat")), "0644");
    EXPECT_TRUE(NoTempFilesLeft());

    // A source that vanished leaves the installed list as it was.
    fs::remove(temp_.Sub("games/sandbox/ver.dat"));
    EXPECT_FALSE(op_.CopyVerDat());
    EXPECT_EQ(testkit::ReadFile(Game("ver.dat")), list);
    EXPECT_TRUE(NoTempFilesLeft());
}

}  // namespace
