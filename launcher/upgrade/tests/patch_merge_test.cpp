#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pulib/file_mode.h"
#include "pulib/md5.h"
#include "pulib/process.h"
#include "pulib/strings.h"
#include "tempname/temp_name.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_host.h"
#include "upgrade/testing/fake_upgrade_stores.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "old content of the game file";
const std::string kNew = "new content of the game file, patched";

std::wstring Wide(const fs::path& path) {
    return PULIB::Utf8ToWide(path.string());
}

// A program folder holding the patch tool (the stub, or the real one) and a game folder known to the
// upgrade stores; the stub's mode and its run log through the environment.
class PatchMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_dir_ = dir_.path() / "program";
        game_dir_ = dir_.path() / "Game Dir";
        fs::create_directories(program_dir_);
        fs::create_directories(game_dir_);
        UseTool(UPGRADE_STUB_HPATCHZ);
        stores_ = std::make_shared<um::FakeUpgradeStores>(Wide(program_dir_));
        stores_->Edit([&](um::FakeStoreValues& values) { values.game_path = Wide(game_dir_); });
        um::SetUpgradeStores(stores_);
        op().SetPatchExitTimeoutMs(10000);
    }
    void TearDown() override {
        um::SetUpgradeStores(nullptr);
        op().SetPatchExitTimeoutMs(10000);
        op().Reset();
    }

    static um::CGameVerOperator& op() { return um::CGameVerOperator::GetInstance(); }

    void UseTool(const std::string& program) {
        fs::remove(program_dir_ / "hpatchz");
        fs::create_symlink(program, program_dir_ / "hpatchz");
    }

    // The tool's process ids, one per run.
    std::vector<pid_t> Runs() const {
        std::vector<pid_t> pids;
        std::ifstream in(run_log_);
        for (pid_t pid = 0; in >> pid;) {
            pids.push_back(pid);
        }
        return pids;
    }

    // Lays out one entry: the game file, its patch (holding the new content) and an output file.
    void Lay(const std::string& name, const std::string* game, bool patch, const std::string* output) {
        if (game != nullptr) {
            testkit::WriteFile(game_dir_ / name, *game);
        }
        if (patch) {
            testkit::WriteFile(game_dir_ / (name + ".patch"), kNew);
        }
        if (output != nullptr) {
            testkit::WriteFile(game_dir_ / (name + ".tmp"), *output);
        }
    }

    int Merge(const std::string& name, const std::string& md5 = PULIB::Md5Hex(kNew)) {
        const fs::path game = game_dir_ / name;
        return op().MergeFile(Wide(game), Wide(game) + L".patch", Wide(game) + L".tmp", md5);
    }

    // Writes beside game the patch (zstd --patch-from, as the shipped tool reads it) that turns game into
    // new_bytes.
    void MakePatch(const fs::path& game, const std::string& new_bytes) {
        testkit::WriteFile(dir_.path() / "target", new_bytes);
        int fd = -1;
        PULIB::ProcessHandle zstd = PULIB::StartProcessWithOutput(
            "zstd",
            {"-q", "-f", "--patch-from=" + game.string(), dir_.Sub("target"), "-o", game.string() + ".patch"},
            "", &fd, nullptr, true);
        ASSERT_TRUE(zstd);
        std::string said;
        char buffer[512];
        for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            said.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        ASSERT_EQ(zstd.Wait(60000), PULIB::ProcessHandle::WaitResult::kExited);
        ASSERT_TRUE(fs::exists(game.string() + ".patch")) << said;
    }

    testkit::TempDir dir_;
    fs::path program_dir_;
    fs::path game_dir_;
    std::string run_log_ = dir_.Sub("runs.txt");
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", (dir_.path() / "program").string()};
    testkit::ScopedEnv log_env_{"VANTOR_STUB_HPATCHZ_LOG", run_log_};
    std::shared_ptr<um::FakeUpgradeStores> stores_;
};

// Makes writing files larger than limit fail, as a full disk does, for the life of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

TEST_F(PatchMergeTest, MergeFileTable) {
    struct Case {
        const char* name;
        const char* mode;
        const std::string* game;
        bool patch;
        const std::string* output;
        int code;
        size_t runs;
        const std::string* game_after;  // null: no game file
        bool patch_after;               // the patch file is still there
        bool output_after;              // the output file is still there
        const char* log;                // a message logged once per failed run, or null
        size_t log_count;
    };
    const std::string wrong = "half written";
    const std::vector<Case> cases = {
        {"already_patched", "ok", &kNew, true, nullptr, 0, 0, &kNew, false, false, nullptr, 0},
        {"interrupted_run", "ok", &kOld, true, &kNew, 0, 0, &kNew, false, false, nullptr, 0},
        {"bad_output_left", "ok", &kOld, true, &wrong, 0, 1, &kNew, false, false, nullptr, 0},
        {"no_patch_good_file", "ok", &kNew, false, nullptr, 0, 0, &kNew, false, false, nullptr, 0},
        {"no_patch_bad_file", "ok", &kOld, false, nullptr, um::kMergeHashFailed, 0, &kOld, false, false,
         "check hash failed. src_file_path", 1},
        {"patched", "ok", &kOld, true, nullptr, 0, 1, &kNew, false, false, nullptr, 0},
        {"no_marker", "nomarker", &kOld, true, nullptr, 0, 4, &kNew, false, false, "merge file failed", 4},
        {"marker_wrong_file", "wrong", &kOld, true, nullptr, um::kMergeHashFailed, 1, &kOld, true, true,
         "check hash failed. dst_file_path", 1},
        {"marker_split", "split", &kOld, true, nullptr, 0, 1, &kNew, false, false, nullptr, 0},
        {"silent_exit", "silent", &kOld, true, nullptr, um::kMergeHashFailed, 4, &kOld, true, false,
         "merge file failed", 4},
        {"game_missing", "ok", nullptr, true, nullptr, um::kMergeGameFileMissing, 0, nullptr, true, false,
         "src file not exist", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ScopedEnv mode("VANTOR_STUB_HPATCHZ_MODE", std::string(c.mode));
        fs::remove(run_log_);
        Lay(c.name, c.game, c.patch, c.output);
        timber::ScopedMemoryTree logs;

        EXPECT_EQ(Merge(c.name), c.code);

        EXPECT_EQ(Runs().size(), c.runs);
        const fs::path game = game_dir_ / c.name;
        if (c.game_after != nullptr) {
            EXPECT_EQ(testkit::ReadFile(game), *c.game_after);
        } else {
            EXPECT_FALSE(fs::exists(game));
        }
        EXPECT_EQ(fs::exists(game.string() + ".patch"), c.patch_after);
        EXPECT_EQ(fs::exists(game.string() + ".tmp"), c.output_after);
        if (c.log != nullptr) {
            EXPECT_EQ(logs->count(c.log), c.log_count);
        }
        if (std::string(c.mode) == "nomarker" || std::string(c.mode) == "silent") {
            for (int attempt = 1; attempt <= 4; ++attempt) {
                EXPECT_TRUE(logs->contains("retres = " + std::to_string(attempt) + "."));
            }
        }
    }
}

TEST_F(PatchMergeTest, HangingToolIsKilledAndReapedAfterTheTimeout) {
    testkit::ScopedEnv mode("VANTOR_STUB_HPATCHZ_MODE", std::string("hang"));
    op().SetPatchExitTimeoutMs(200);
    Lay("game.bin", &kOld, true, nullptr);
    timber::ScopedMemoryTree logs;

    EXPECT_EQ(Merge("game.bin"), 0);

    EXPECT_TRUE(logs->contains("hpatch.exe exit timeout."));
    ASSERT_EQ(Runs().size(), 1u);
    // Reaped, not merely killed: the id no longer names a process, not even a zombie.
    EXPECT_EQ(kill(Runs()[0], 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(testkit::ReadFile(game_dir_ / "game.bin"), kNew);
}

TEST_F(PatchMergeTest, CopyFailureKeepsTheGameFileAndTheWorkFiles) {
    const std::string big_new(64 * 1024, 'n');
    Lay("game.bin", &kOld, true, &big_new);  // an output left complete by an interrupted run
    timber::ScopedMemoryTree logs;
    int code = 0;
    {
        FileSizeLimit limit(4096);
        code = Merge("game.bin", PULIB::Md5Hex(big_new));
    }
    EXPECT_EQ(code, um::kMergeCopyFailed);
    EXPECT_TRUE(logs->contains("[op:patch]:copy file failed."));
    EXPECT_EQ(testkit::ReadFile(game_dir_ / "game.bin"), kOld);
    EXPECT_EQ(testkit::ReadFile(game_dir_ / "game.bin.tmp"), big_new);
    EXPECT_TRUE(fs::exists(game_dir_ / "game.bin.patch"));
    // The next attempt takes up from there.
    EXPECT_EQ(Merge("game.bin", PULIB::Md5Hex(big_new)), 0);
    EXPECT_EQ(testkit::ReadFile(game_dir_ / "game.bin"), big_new);
}

TEST_F(PatchMergeTest, RealToolPatchesAndKeepsTheFileMode) {
    UseTool(HPATCHZ_PROGRAM);
    std::string old_bytes(200 * 1024, '\0');
    for (size_t i = 0; i < old_bytes.size(); ++i) {
        old_bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    std::string new_bytes = old_bytes;
    new_bytes.replace(5000, 100, std::string(100, 'x'));
    testkit::WriteFile(game_dir_ / "bin" / "game", old_bytes);
    fs::permissions(game_dir_ / "bin" / "game", fs::perms::owner_all | fs::perms::group_read);
    MakePatch(game_dir_ / "bin" / "game", new_bytes);

    std::string md5(32, '\0');
    unsigned char digest[16];
    PULIB::Md5Buffer(new_bytes.data(), static_cast<unsigned>(new_bytes.size()), digest);
    PULIB::Md5DigestToHex(digest, md5.data());
    for (char& c : md5) {
        c = static_cast<char>(toupper(c));  // digests travel in either case
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    int code = -1;
    timber::ScopedMemoryTree logs;
    op().DoMergeBySingle(
        {{"bin\\game", md5}}, [&](std::int64_t t, std::int64_t d) { progress.emplace_back(t, d); },
        [&](int c, const std::string&) { code = c; });
    EXPECT_EQ(code, 0) << ::testing::PrintToString(logs->messages());
    EXPECT_TRUE(testkit::ReadFile(game_dir_ / "bin" / "game") == new_bytes);
    EXPECT_EQ(fs::status(game_dir_ / "bin" / "game").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(game_dir_ / "bin" / "game.patch"));
    EXPECT_FALSE(fs::exists(game_dir_ / "bin" / "game.tmp"));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}, {1, 1}, {1, 1}}));
}

// The real tool killed while it writes (past the file-size limit its run inherits) leaves its temporary
// file beside the output; the next merge of the entry removes it, patches, and leaves nothing else.
TEST_F(PatchMergeTest, RealToolKilledWhileItWritesLeavesNothingOnceMergedAgain) {
    UseTool(HPATCHZ_PROGRAM);
    const std::string old_bytes(256 * 1024, 'o');
    std::string new_bytes = old_bytes;
    new_bytes.replace(1000, 100, std::string(100, 'n'));
    const fs::path game = game_dir_ / "bin" / "game";
    testkit::WriteFile(game, old_bytes);
    MakePatch(game, new_bytes);
    {
        FileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(op().RunPatchProcess(Wide(game), Wide(game) + L".patch", Wide(game) + L".tmp"));
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(game.parent_path()))
        left.insert(entry.path().filename().string());
    ASSERT_EQ(left.size(), 3u) << testing::PrintToString(left);
    EXPECT_EQ(left.count("game.patch"), 1u);
    const std::string temp = *std::prev(left.end());  // after "game" and "game.patch"
    EXPECT_EQ(temp.rfind("game.tmp.vantor-patch-", 0), 0u) << temp;

    int code = -1;
    op().DoMergeBySingle({{"bin/game", PULIB::Md5Hex(new_bytes)}}, nullptr,
                         [&](int c, const std::string&) { code = c; });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(testkit::ReadFile(game) == new_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(game.parent_path()), fs::directory_iterator()), 1);
}

// The names of a folder's entries.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A game file of a name too long for the whole names of the copy's and the tool's temporaries beside it is
// patched as any other, and nothing of the merge stays.
TEST_F(PatchMergeTest, RealToolPatchesGameFilesOfLongNames) {
    UseTool(HPATCHZ_PROGRAM);
    const std::string old_bytes(100 * 1024, 'o');
    std::string new_bytes = old_bytes;
    new_bytes.replace(1000, 100, std::string(100, 'n'));
    for (const std::size_t length : {242, 244, 249}) {
        SCOPED_TRACE(length);
        const std::string name = "level-" + std::string(length - 10, 'x') + ".pak";
        const fs::path game = game_dir_ / "data" / name;
        testkit::WriteFile(game, old_bytes);
        MakePatch(game, new_bytes);
        int code = -1;
        op().DoMergeBySingle({{"data/" + name, PULIB::Md5Hex(new_bytes)}}, nullptr,
                             [&](int c, const std::string&) { code = c; });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(testkit::ReadFile(game) == new_bytes);
        EXPECT_EQ(NamesIn(game.parent_path()), std::set<std::string>{name});
        fs::remove_all(game_dir_ / "data");
    }
}

// The tool killed while it writes (as an out-of-memory kill ends it) leaves its temporary file; the merge's
// next run of the tool removes it, and only it: another file's tool may be writing beside it, under a name
// that begins alike when both are long, and a path a list of the game names stays.
TEST_F(PatchMergeTest, ARunAfterAKilledToolRemovesItsTemporaryAndNoOtherFile) {
    UseTool(UPGRADE_STUB_HPATCHZ);
    testkit::ScopedEnv mode("VANTOR_STUB_HPATCHZ_MODE", std::string("killedonce"));
    const std::string old_bytes(256 * 1024, 'o');
    std::string new_bytes = old_bytes;
    new_bytes.replace(1000, 100, std::string(100, 'n'));
    const std::string long_name = std::string(236, 'l') + "-a.pak";  // 242 bytes
    const std::pair<std::string, std::string> names[] = {{"game", "game2"},
                                                         {long_name, std::string(236, 'l') + "-b.pak"}};
    for (const auto& [name, other] : names) {
        SCOPED_TRACE(name.size());
        const std::string running =
            tempname::Stem(other + ".tmp", tempname::kPatchTool) + ".vantor-patch-Ab12Zz";
        const std::string listed =
            tempname::Stem(name + ".tmp", tempname::kPatchTool) + ".vantor-patch-listed";
        const fs::path game = game_dir_ / "bin" / name;
        testkit::WriteFile(game, old_bytes);
        MakePatch(game, new_bytes);
        testkit::WriteFile(game.parent_path() / running, "another file's tool writes this");
        testkit::WriteFile(game.parent_path() / listed, "the game's");
        testkit::WriteFile(game_dir_ / "ver.dat",
                           R"({"version":"1","ver_code":"1","data":[{"path":"bin\\)" + listed +
                               R"(","md5":"0123456789abcdef0123456789abcdef","size":10}]})");
        fs::remove(run_log_);
        timber::ScopedMemoryTree logs;

        EXPECT_EQ(Merge("bin/" + name, PULIB::Md5Hex(new_bytes)), 0);

        EXPECT_EQ(Runs().size(), 2u);
        EXPECT_TRUE(logs->contains("removed the temporary file of an interrupted run of the patch tool"))
            << testing::PrintToString(logs->messages());
        EXPECT_TRUE(testkit::ReadFile(game) == new_bytes);
        EXPECT_EQ(NamesIn(game.parent_path()), (std::set<std::string>{name, running, listed}));
        fs::remove_all(game_dir_ / "bin");
    }
}

// A patched program runs: it keeps its runnable mode, and one that had lost it (written as a plain file)
// comes out runnable again. A patched file keeps no write bit the umask removes, and a program none for
// group or world, whatever the game file allowed (0666, 0777).
TEST_F(PatchMergeTest, RealToolPatchesAProgramIntoOneThatRuns) {
    UseTool(HPATCHZ_PROGRAM);
    const std::string old_program = testkit::ReadFile("/bin/true");
    const std::string new_program = testkit::ReadFile("/bin/false");
    const std::string old_data(4096, 'd');
    const std::string new_data = old_data + "more";
    struct Case {
        mode_t mask;
        bool program;
        mode_t before;
        const char* after;
    };
    const Case cases[] = {
        {022, true, 0755, "0755"},  {022, true, 0644, "0755"},  {022, true, 0666, "0755"},
        {022, true, 0777, "0755"},  {077, true, 0666, "0744"},  {077, true, 0777, "0755"},
        {022, false, 0666, "0644"}, {077, false, 0666, "0644"}, {022, false, 0777, "0755"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mask << " " << c.program << " " << c.before);
        const testkit::ScopedUmask mask(c.mask);
        const fs::path game = game_dir_ / "bin" / "starfall";
        testkit::WriteFile(game, c.program ? old_program : old_data);
        ASSERT_EQ(chmod(game.c_str(), c.before), 0);
        const std::string& content = c.program ? new_program : new_data;
        MakePatch(game, content);
        // The program holds NULs, which Md5Hex stops at.
        const std::string md5 = c.program ? PULIB::FileMd5Hex(L"/bin/false") : PULIB::Md5Hex(content);
        ASSERT_EQ(Merge("bin/starfall", md5), 0);
        EXPECT_TRUE(testkit::ReadFile(game) == content);
        EXPECT_EQ(testkit::ModeOf(game), c.after);
        if (c.program) {
            EXPECT_EQ(testkit::RunToExit(game.string()), 1);
        }
    }
}

TEST_F(PatchMergeTest, RunPatchProcessRefusesEmptyPaths) {
    EXPECT_FALSE(op().RunPatchProcess(L"", L"b", L"c"));
    EXPECT_FALSE(op().RunPatchProcess(L"a", L"", L"c"));
    EXPECT_FALSE(op().RunPatchProcess(L"a", L"b", L""));
    EXPECT_TRUE(Runs().empty());
}

// With no descriptor left for the tool's output pipe, the tool is not started and the pipe is named.
TEST_F(PatchMergeTest, RunPatchProcessReportsAPipeThatCannotBeMade) {
    Lay("game.bin", &kOld, true, nullptr);
    timber::ScopedMemoryTree logs;
    bool ran = true;
    {
        // The same call once with every descriptor to spare: UndefinedBehaviorSanitizer checks each new
        // object's type the first time it meets it, through a pipe of its own, which the lowered limit below
        // would deny (and report as a bad object).
        EXPECT_FALSE(op().RunPatchProcess(L"", L"", L""));
        const int lowest_free = dup(0);
        ASSERT_GE(lowest_free, 0);
        close(lowest_free);
        rlimit old{};
        getrlimit(RLIMIT_NOFILE, &old);
        rlimit lower = old;
        lower.rlim_cur = static_cast<rlim_t>(lowest_free);  // no new descriptor can be made
        setrlimit(RLIMIT_NOFILE, &lower);
        const std::wstring game = (game_dir_ / "game.bin").wstring();
        ran = op().RunPatchProcess(game, game + L".patch", game + L".tmp");
        setrlimit(RLIMIT_NOFILE, &old);
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(logs->contains("Create pipe failed.code = 4")) << "EMFILE is Windows error 4";
    EXPECT_FALSE(logs->contains("Create Process failed"));
    EXPECT_TRUE(Runs().empty());
}

// Collects what a merge reports, from any thread.
struct MergeOutcome {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::vector<std::pair<int, std::string>> finishes;

    um::ProgressCallback Progress() {
        return [this](std::int64_t total, std::int64_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            progress.emplace_back(total, n);
        };
    }
    um::FinishCallback Finish() {
        return [this](int code, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            finishes.emplace_back(code, text);
            done.notify_all();
        };
    }
    bool WaitFinished() {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(30), [this] { return !finishes.empty(); });
    }
};

// Entries failing in different ways: "hash" (no patch, wrong content) gives 2003303; "copy" (a complete
// output too large to copy under the test's file-size limit) gives 2003304; "good" is already patched.
class MergeListTest : public PatchMergeTest {
protected:
    um::HDiffFile Entry(const std::string& name, const std::string& kind) {
        if (kind == "hash") {
            Lay(name, &kOld, false, nullptr);
            return {name, PULIB::Md5Hex(kNew)};
        }
        if (kind == "copy") {
            Lay(name, &kOld, true, &big_);
            return {name, PULIB::Md5Hex(big_)};
        }
        Lay(name, &kNew, true, nullptr);
        return {name, PULIB::Md5Hex(kNew)};
    }

    const std::string big_ = std::string(64 * 1024, 'b');
};

TEST_F(MergeListTest, BothMergesRankFailuresAlike) {
    struct Case {
        std::vector<std::string> kinds;
        int code;
    };
    const std::vector<Case> cases = {
        {{"good", "good"}, 0},
        {{"hash", "copy"}, um::kMergeHashFailed},
        {{"copy", "hash"}, um::kMergeHashFailed},
        {{"good", "copy", "good"}, um::kMergeCopyFailed},
        {{"hash", "good", "good"}, um::kMergeHashFailed},
    };
    for (const bool parallel : {false, true}) {
        for (size_t k = 0; k < cases.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << (parallel ? "DoMerge" : "DoMergeBySingle") << " case " << k);
            std::vector<um::HDiffFile> files;
            for (size_t i = 0; i < cases[k].kinds.size(); ++i) {
                files.push_back(
                    Entry(std::to_string(parallel) + "_" + std::to_string(k) + "_" + std::to_string(i),
                          cases[k].kinds[i]));
            }
            MergeOutcome outcome;
            const auto count = static_cast<std::int64_t>(files.size());
            FileSizeLimit limit(4096);
            if (parallel) {
                auto host = std::make_shared<um::FakeUpgradeHost>();
                um::SetUpgradeHost(host);
                op().DoMerge(files, outcome.Progress(), outcome.Finish());
                ASSERT_TRUE(outcome.WaitFinished());
                ASSERT_TRUE(host->WaitIdle(std::chrono::seconds(30)));
                um::SetUpgradeHost(nullptr);
                EXPECT_EQ(host->posted_tasks(), count);
            } else {
                op().DoMergeBySingle(files, outcome.Progress(), outcome.Finish());
            }
            ASSERT_EQ(outcome.finishes.size(), 1u);
            EXPECT_EQ(outcome.finishes[0].first, cases[k].code);
            EXPECT_EQ(outcome.finishes[0].second, cases[k].code == 0 ? "succeed" : "");
            // (count, 0) first; one report per entry; for the single run also (count, count) at the end.
            ASSERT_FALSE(outcome.progress.empty());
            EXPECT_EQ(outcome.progress.front(), std::make_pair(count, std::int64_t{0}));
            EXPECT_EQ(outcome.progress.back(), std::make_pair(count, count));
            EXPECT_EQ(outcome.progress.size(), static_cast<size_t>(count) + (parallel ? 1 : 2));
        }
    }
}

// A merge killed part-way leaves the copy's temporary ("<file>.vantor-copy-" and eight characters) or the
// tool's ("<file>.tmp.vantor-patch-" and six), or their short forms for a long name, beside a game file. The
// next merge of the list (a recover) removes exactly those: never a file of the forms a game or a player may
// have, nor one a list names.
TEST_F(MergeListTest, RecoverRemovesTheTemporariesOfTheInterruptedMergeAndNothingElse) {
    const std::string long_name = std::string(236, 'l') + "-a.pak";  // 242 bytes: the short forms
    const std::string copy_form = "data/" + tempname::Stem(long_name, tempname::kCopy) + ".vantor-copy-";
    const std::string tool_form =
        "data/" + tempname::Stem(long_name + ".tmp", tempname::kPatchTool) + ".vantor-patch-";
    const std::string other_long = std::string(236, 'l') + "-c.pak";  // begins alike, not in the list
    const struct {
        std::string name;
        bool removed;
    } leftovers[] = {
        {"data/a.pak.vantor-copy-0a1b2c3z", true},      // the atomic copy's
        {"data/a.pak.tmp.vantor-patch-Ab12Zz", true},   // the patch tool's
        {"data/b.pak.vantor-copy-zzzzzzzz", true},      // another listed file's
        {"data/a.pak.vantor-copy-0A1B2C3D", false},     // not the copy's alphabet
        {"data/a.pak.vantor-copy-0a1b2c3", false},      // one character short
        {"data/a.pak.tmp.vantor-patch-Ab12Z_", false},  // not the tool's alphabet
        {"data/a.pak.tmp-0a1b2c3d", false},             // a player's, or an older launcher's copy's
        {"data/a.pak.tmp.Ab12Zz", false},               // a game's, or an older tool's
        {"data/c.pak.vantor-copy-0a1b2c3d", false},     // c.pak is not in the list
        {"data/a.pak.bak", false},                      // the game's own file
        {"data/b.pak.vantor-copy-listed01", false},     // the merge's list names it: a game file
        {"data/b.pak.vantor-copy-listed02", false},     // the installed list names it
        {"data/b.pak.tmp.vantor-patch-listed", false},  // the new list names it
        {"a.pak.vantor-copy-0a1b2c3d", false},          // another folder than the listed file's
        {copy_form + "0a1b2c3d", true},
        {tool_form + "Ab12Zz", true},
        {"data/" + tempname::Stem(other_long, tempname::kCopy) + ".vantor-copy-0a1b2c3d", false},
        {tool_form + "listed", false},  // the new list names it
    };
    const auto list_of = [](const std::vector<std::string>& paths) {
        std::string records;
        for (const std::string& path : paths)
            records += std::string(records.empty() ? "" : ",") + R"({"path":")" + path +
                       R"(","md5":"0123456789abcdef0123456789abcdef","size":4})";
        return R"({"version":"1","ver_code":"1","data":[)" + records + "]}";
    };
    const fs::path new_list = dir_.path() / "new-ver.dat";
    testkit::WriteFile(new_list, list_of({"data\\\\b.pak.tmp.vantor-patch-listed",
                                          "data\\\\" + tool_form.substr(5) + "listed"}));
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "DoMerge" : "DoMergeBySingle");
        fs::remove_all(game_dir_);
        fs::create_directories(game_dir_ / "data");
        for (const auto& leftover : leftovers)
            testkit::WriteFile(game_dir_ / leftover.name, "left");
        testkit::WriteFile(game_dir_ / "ver.dat", list_of({"data\\\\b.pak.vantor-copy-listed02"}));
        ASSERT_TRUE(op().CalcDifference(Wide(game_dir_ / "ver.dat"), Wide(new_list), 0, nullptr, false));
        fs::create_directories(game_dir_ / "data" /
                               "d.pak.vantor-copy-0a1b2c3d");  // a folder is never removed
        std::vector<um::HDiffFile> files = {Entry("data/a.pak", "good"), Entry("data/b.pak", "good"),
                                            Entry("data/b.pak.vantor-copy-listed01", "good"),
                                            Entry("data/" + long_name, "good")};
        MergeOutcome outcome;
        parallel ? op().DoMerge(files, outcome.Progress(), outcome.Finish())
                 : op().DoMergeBySingle(files, outcome.Progress(), outcome.Finish());
        ASSERT_TRUE(outcome.WaitFinished());
        EXPECT_EQ(outcome.finishes[0].first, 0);
        for (const auto& leftover : leftovers)
            EXPECT_EQ(fs::exists(game_dir_ / leftover.name), !leftover.removed) << leftover.name;
        EXPECT_TRUE(fs::is_directory(game_dir_ / "data" / "d.pak.vantor-copy-0a1b2c3d"));
        EXPECT_EQ(testkit::ReadFile(game_dir_ / "data" / "a.pak"), kNew);
    }
}

// A merge reads the umask once for its run (reading it opens /proc), not once per file it patches: on the
// calling thread and on the pool.
TEST_F(MergeListTest, AMergeReadsTheUmaskOnce) {
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "DoMerge" : "DoMergeBySingle");
        std::vector<um::HDiffFile> files;
        for (int i = 0; i < 20; ++i) {
            const std::string name = std::to_string(parallel) + "_" + std::to_string(i);
            Lay(name, &kOld, true, &kNew);  // a complete output, copied over the game file
            files.push_back({name, PULIB::Md5Hex(kNew)});
        }
        auto host = std::make_shared<um::FakeUpgradeHost>();
        um::SetUpgradeHost(host);
        MergeOutcome outcome;
        const std::uint64_t before = PULIB::CurrentUmaskReadsForTesting();
        parallel ? op().DoMerge(files, outcome.Progress(), outcome.Finish())
                 : op().DoMergeBySingle(files, outcome.Progress(), outcome.Finish());
        ASSERT_TRUE(outcome.WaitFinished());
        ASSERT_TRUE(host->WaitIdle(std::chrono::seconds(30)));
        um::SetUpgradeHost(nullptr);
        EXPECT_EQ(PULIB::CurrentUmaskReadsForTesting() - before, 1u);
        EXPECT_EQ(outcome.finishes[0].first, 0);
        for (const auto& file : files) {
            EXPECT_EQ(testkit::ReadFile(game_dir_ / file.path), kNew) << file.path;
        }
    }
}

TEST_F(MergeListTest, DoMergeWithoutAPoolStillFinishesOnce) {
    auto host = std::make_shared<um::FakeUpgradeHost>();
    host->RefuseTasks();
    for (const bool installed : {true, false}) {
        um::SetUpgradeHost(installed ? host : nullptr);
        MergeOutcome outcome;
        op().DoMerge(
            {Entry("a" + std::to_string(installed), "good"), Entry("b" + std::to_string(installed), "hash")},
            outcome.Progress(), outcome.Finish());
        ASSERT_EQ(outcome.finishes.size(), 1u);
        EXPECT_EQ(outcome.finishes[0].first, um::kMergeHashFailed);
    }
    um::SetUpgradeHost(nullptr);
}

TEST_F(MergeListTest, EmptyListAndUnsafePaths) {
    for (const bool parallel : {false, true}) {
        MergeOutcome outcome;
        parallel ? op().DoMerge({}, outcome.Progress(), outcome.Finish())
                 : op().DoMergeBySingle({}, outcome.Progress(), outcome.Finish());
        ASSERT_EQ(outcome.finishes.size(), 1u);
        EXPECT_EQ(outcome.finishes[0],
                  std::make_pair(um::kMergeNotReady, std::string("DoMerge start when not ready")));
        EXPECT_TRUE(outcome.progress.empty());
    }
    // A file beside the game folder, named by an entry that climbs out of it, is never touched.
    testkit::WriteFile(dir_.path() / "outside", kOld);
    testkit::WriteFile(dir_.path() / "outside.patch", kNew);
    fs::create_symlink(dir_.path(), game_dir_ / "up");
    MergeOutcome outcome;
    op().DoMergeBySingle({{"..\\outside", PULIB::Md5Hex(kNew)},
                          {"up/outside", PULIB::Md5Hex(kNew)},
                          {"/etc/hostname", PULIB::Md5Hex(kNew)}},
                         outcome.Progress(), outcome.Finish());
    ASSERT_EQ(outcome.finishes.size(), 1u);
    EXPECT_EQ(outcome.finishes[0].first, um::kMergeGameFileMissing);
    EXPECT_EQ(testkit::ReadFile(dir_.path() / "outside"), kOld);
    EXPECT_TRUE(fs::exists(dir_.path() / "outside.patch"));
    EXPECT_TRUE(Runs().empty());
}

}  // namespace
