/*
 * Tests the process monitor that follows a game's process tree. Each fixture test copies a stub
 * program into a temporary folder, starts it as the game with the children it spawns, and reads
 * their ids back from a report file. It then starts the monitor over the game id and a folder. A
 * PassCounter stands in as the monitor's scanner: it wraps the real scan so tests can count
 * passes, make scans fail and see which threads ran them. Monitor callbacks raise a counter and
 * may run a per-test hook.
 */
#include "app/process_monitor.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pulib/process.h"
#include "pulib/process_list.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short poll interval so that waits for several passes (up to 15 in one test) end quickly.
constexpr int kIntervalMs = 20;

// A condition that never holds returns false after the 30 s default instead of hanging the test.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
    return testkit::WaitUntil(condition, {}, timeout);
}

// Checks a fresh real scan, not the monitor, so a test can see a process gone independently of
// what the monitor believes.
bool IsRunning(std::uint32_t id) {
    std::vector<ProcessEntry> entries;
    ProcessMonitor::ScanProcesses(&entries);
    return std::any_of(entries.begin(), entries.end(),
                       [id](const ProcessEntry& entry) { return entry.process_id == id; });
}

// The real process list, counted pass by pass, with failures on demand.
class PassCounter {
public:
    // Every pass, failed or not, records its calling thread and wakes WaitPasses, so failing
    // passes still count.
    ProcessMonitor::Scanner Scanner() {
        return [this](std::vector<ProcessEntry>* entries) {
            // With fail_ set the real scan is skipped entirely and the pass reports failure.
            const bool ok = !fail_ && ProcessMonitor::ScanProcesses(entries);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                threads_.push_back(std::this_thread::get_id());
            }
            changed_.notify_all();
            return ok;
        };
    }
    // Atomic because the test thread sets it while the polling thread reads it.
    void SetFailing(bool fail) { fail_ = fail; }
    std::size_t Passes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_.size();
    }
    // Waits until n passes more than now have run.
    bool WaitPasses(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The target is fixed under the same lock as the wait, so n counts from now: with 7 passes
        // recorded and n = 2 it returns true once 9 are recorded, or false after 30 s.
        const std::size_t target = threads_.size() + n;
        return changed_.wait_for(lock, 30s, [&] { return threads_.size() >= target; });
    }
    // The polling threads of the passes from index first on.
    std::set<std::thread::id> ThreadsSince(std::size_t first) {
        std::lock_guard<std::mutex> lock(mutex_);
        // first must not exceed the passes recorded; the set folds repeats, so its size is the
        // number of distinct polling threads.
        return std::set<std::thread::id>(threads_.begin() + static_cast<long>(first), threads_.end());
    }

private:
    std::atomic<bool> fail_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    // One entry per scanner call, in call order.
    std::vector<std::thread::id> threads_;
};

class ProcessMonitorTest : public ::testing::Test {
protected:
    // The monitor goes first so no poller scans or calls back into the fixture while processes are
    // killed and members are destroyed.
    ~ProcessMonitorTest() override {
        monitor_.reset();
        for (std::uint32_t id : started_) {
            // Only ids whose image still lies in the temporary folder are killed, so an id reused
            // by an unrelated process is left alone.
            if (PULIB::GetProcessImagePath(id).starts_with(PULIB::Utf8ToWide(dir_.path().string()))) {
                ProcessMonitor::TerminateProcessById(id);
            }
        }
    }

    // A copy of the stub game at dir/relative.
    std::string Install(const std::string& relative) {
        // copy_file with default options throws when the target exists, so a test must not install
        // the same relative path twice.
        const fs::path target = dir_.path() / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(APP_STUB_GAME, target);
        return target.string();
    }

    // Starts the game at dir/game_relative with children at the given places; returns the ids of the
    // game and its children.
    std::vector<std::uint32_t> StartGame(const std::string& game_relative,
                                         const std::vector<std::string>& children) {
        // Each child becomes a "--spawn path" pair; "--report file" comes last.
        std::vector<std::string> args;
        for (const std::string& child : children) {
            args.push_back("--spawn");
            args.push_back(Install(child));
        }
        // Numbered by the games started so far, so a second StartGame in one test writes report1
        // rather than reusing report0.
        const std::string report = dir_.Sub("report" + std::to_string(games_.size()));
        args.push_back("--report");
        args.push_back(report);
        int error = 0;
        // Handles are kept so EndGame and Wait can reach a game by index; error feeds the failure
        // message.
        games_.push_back(PULIB::StartProcess(Install(game_relative), args, "", &error));
        EXPECT_TRUE(games_.back()) << error;
        std::vector<std::uint32_t> ids;
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(report); }));
        std::ifstream in(report);
        // Reads whitespace-separated ids until extraction fails; the tests use the first as the
        // game and the rest as children in the order given.
        for (std::uint32_t id = 0; in >> id;) {
            ids.push_back(id);
        }
        EXPECT_EQ(ids.size(), children.size() + 1);
        // Recorded so the destructor can kill whatever is still running.
        started_.insert(started_.end(), ids.begin(), ids.end());
        return ids;
    }

    void StartMonitor(std::uint32_t root, const std::string& root_path) {
        if (!monitor_) {
            // Built once per test; later calls reuse the same monitor and only restart it, keeping
            // the same PassCounter.
            monitor_ = std::make_unique<ProcessMonitor>(passes_.Scanner());
            monitor_->SetCallback([this] { OnCallback(); }, kIntervalMs);
        }
        // A fatal failure here returns from this helper only; the caller continues unless it
        // checks.
        ASSERT_TRUE(monitor_->StartMonitor(root, PULIB::Utf8ToWide(root_path)));
    }

    // Runs on the polling thread, hence the atomic counter.
    void OnCallback() {
        ++callbacks_;
        if (on_callback_) {
            on_callback_();
        }
    }

    // Ends the game started by StartGame number index and collects it.
    void EndGame(std::size_t index) {
        ASSERT_TRUE(ProcessMonitor::TerminateProcessById(static_cast<std::uint32_t>(games_[index].Pid())));
        // Waiting for the exit reaps the game before the test goes on.
        ASSERT_EQ(games_[index].Wait(30000), PULIB::ProcessHandle::WaitResult::kExited);
    }

    testkit::TempDir dir_;
    PassCounter passes_;
    std::atomic<int> callbacks_{0};
    std::function<void()> on_callback_;
    std::vector<PULIB::ProcessHandle> games_;
    std::vector<std::uint32_t> started_;
    std::unique_ptr<ProcessMonitor> monitor_;
};

TEST_F(ProcessMonitorTest, AdoptsChildrenFromTheGameFolderInAnyLetterCaseAndTheSiblingFolder) {
    timber::ScopedMemoryTree logs;
    // The tool sits in Gamex2, a folder whose name only begins with the game folder's name; the
    // browser is elsewhere.
    const auto ids =
        StartGame("Games/Game/game", {"Games/Game/bin/helper", "Other/browser", "Games/Gamex2/tool"});
    // The root path in other letters than the folder on disk.
    StartMonitor(ids[0], dir_.Sub("Games/GAME"));

    ASSERT_TRUE(WaitUntil([&] { return monitor_->IsWatched(ids[1]) && monitor_->IsWatched(ids[3]); }));
    // Two further passes give the monitor a chance to adopt the browser wrongly before it is
    // checked.
    ASSERT_TRUE(passes_.WaitPasses(2));
    EXPECT_FALSE(monitor_->IsWatched(ids[2]));
    EXPECT_TRUE(monitor_->IsWatched(ids[0]));

    const std::string lower_helper = PULIB::ToLowerCopy(dir_.Sub("Games/Game/bin/helper"));
    // Exactly one adoption line, with the lower-cased path, so later passes do not log the same
    // child again.
    EXPECT_EQ(logs->count("process_id = " + std::to_string(ids[1]) + ", path = " + lower_helper), 1u);
    EXPECT_TRUE(logs->contains("root pid = " + std::to_string(ids[0]) +
                               ",root_path = " + PULIB::ToLowerCopy(dir_.Sub("Games/GAME")) + "."));
    // No end callback while the game runs.
    EXPECT_EQ(callbacks_, 0);
}

TEST_F(ProcessMonitorTest, ChildKeepsTheGameRunningAfterTheRootEndsAndTheCallbackComesWhenAllHaveEnded) {
    const auto ids = StartGame("game/game", {"game/launcher2"});
    StartMonitor(ids[0], dir_.Sub("game"));
    ASSERT_TRUE(WaitUntil([&] { return monitor_->IsWatched(ids[1]); }));

    EndGame(0);
    ASSERT_TRUE(WaitUntil([&] { return !monitor_->IsWatched(ids[0]); }));
    // Two more passes prove the root's end alone does not raise the callback.
    ASSERT_TRUE(passes_.WaitPasses(2));
    EXPECT_EQ(callbacks_, 0);

    ASSERT_TRUE(ProcessMonitor::TerminateProcessById(ids[1]));
    ASSERT_TRUE(WaitUntil([&] { return callbacks_ >= 1; }));
    // The ids of the last pass stay watched, and the callback repeats until Stop.
    EXPECT_TRUE(monitor_->IsWatched(ids[1]));
    ASSERT_TRUE(WaitUntil([&] { return callbacks_ >= 2; }));
    EXPECT_TRUE(monitor_->Stop());
}

// The first pass already finds nothing of the tree, so the callback comes without any process
// having been seen.
TEST_F(ProcessMonitorTest, RootEndedBeforeTheStartCountsAsEnded) {
    const auto ids = StartGame("game/game", {});
    EndGame(0);
    StartMonitor(ids[0], dir_.Sub("game"));
    EXPECT_TRUE(WaitUntil([&] { return callbacks_ >= 1; }));
}

TEST_F(ProcessMonitorTest, TerminateAllEndsTheTreeAndSkipsEndedProcesses) {
    const auto ids = StartGame("game/game", {"game/a", "game/b"});
    StartMonitor(ids[0], dir_.Sub("game"));
    ASSERT_TRUE(WaitUntil([&] { return monitor_->IsWatched(ids[1]) && monitor_->IsWatched(ids[2]); }));

    ASSERT_TRUE(ProcessMonitor::TerminateProcessById(ids[1]));
    ASSERT_TRUE(WaitUntil([&] { return !IsRunning(ids[1]); }));
    // TerminateAll is expected to succeed although one child has already ended.
    EXPECT_TRUE(monitor_->TerminateAll());

    ASSERT_EQ(games_[0].Wait(30000), PULIB::ProcessHandle::WaitResult::kExited);
    std::uint32_t code = 0;
    ASSERT_TRUE(games_[0].GetExitCode(&code));
    // The handle reports death by signal as 128 plus the signal number, so SIGKILL proves
    // TerminateAll killed the game.
    EXPECT_EQ(code, 128u + SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !IsRunning(ids[2]); }));
    EXPECT_TRUE(WaitUntil([&] { return callbacks_ >= 1; }));
}

TEST_F(ProcessMonitorTest, FailedScansNeverCountTheGameAsEnded) {
    timber::ScopedMemoryTree logs;
    const auto ids = StartGame("game/game", {});
    StartMonitor(ids[0], dir_.Sub("game"));
    // One good pass first, so the game has been seen running before scans start to fail.
    ASSERT_TRUE(passes_.WaitPasses(1));

    passes_.SetFailing(true);
    EndGame(0);
    // Fifteen failed passes after the game ended must neither raise the callback nor drop the id,
    // and the failure is logged once, not per pass.
    ASSERT_TRUE(passes_.WaitPasses(15));
    EXPECT_EQ(callbacks_, 0);
    EXPECT_TRUE(monitor_->IsWatched(ids[0]));
    EXPECT_EQ(logs->count("the process list cannot be read"), 1u);

    passes_.SetFailing(false);
    // The first good pass sees the game gone and raises the callback.
    EXPECT_TRUE(WaitUntil([&] { return callbacks_ >= 1; }));
    EXPECT_TRUE(logs->waitFor("the process list can be read again", 10s));
}

TEST_F(ProcessMonitorTest, StopTwiceAndStopFromTheCallbackLeaveOnePoller) {
    const auto first = StartGame("game/game", {});
    StartMonitor(first[0], dir_.Sub("game"));
    EXPECT_TRUE(monitor_->Stop());
    // A second Stop on a stopped monitor still reports success.
    EXPECT_TRUE(monitor_->Stop());

    // The callback stops the monitor on the polling thread; monitoring is started again at once.
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopped_from_callback = false;
    on_callback_ = [&] {
        EXPECT_TRUE(monitor_->Stop());
        std::lock_guard<std::mutex> lock(mutex);
        stopped_from_callback = true;
        stopped.notify_all();
    };
    StartMonitor(first[0], dir_.Sub("game"));
    EndGame(0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(stopped.wait_for(lock, 30s, [&] { return stopped_from_callback; }));
    }
    // Cleared before the restart so the second run's callbacks do not stop it.
    on_callback_ = nullptr;
    const auto second = StartGame("game2/game", {});
    StartMonitor(second[0], dir_.Sub("game2"));
    // Counted after the restart, so only passes from the new start are inspected.
    const std::size_t restarted = passes_.Passes();
    ASSERT_TRUE(passes_.WaitPasses(5));
    // A single distinct thread shows that stopping from the callback left no old poller running
    // beside the new one.
    EXPECT_EQ(passes_.ThreadsSince(restarted).size(), 1u);
    // Only the first game's end called back; the second game still runs.
    EXPECT_EQ(callbacks_, 1);
}

TEST(ProcessMonitorRule, AdoptsByParentAndLowerCasedFolderSubstring) {
    struct Case {
        const char* name;
        std::uint32_t parent;
        std::wstring path;
        bool adopted;
    };
    // Every case expects the root watched, so a root that never ran is not dropped by the rule.
    const std::uint32_t root = 4000000;  // not a process: the root stays watched, unpinned
    const std::vector<Case> cases = {
        {"own folder", root, L"/Games/Game/bin/x", true},
        {"other letter case", root, L"/GAMES/GAME/x", true},
        {"sibling folder", root, L"/games/gamex2/x", true},
        {"other folder", root, L"/opt/browser/x", false},
        {"parent not watched", 1, L"/games/game/x", false},
        {"no image path", root, L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes that never succeed keep the rule the only way in.
        ProcessMonitor monitor([](std::vector<ProcessEntry>*) { return false; });
        // No callback and a one-second interval; every pass fails anyway.
        monitor.SetCallback(nullptr, 1000);
        ASSERT_TRUE(monitor.StartMonitor(root, L"/games/Game"));
        // The test process itself stands for the child: it runs, so it can be pinned.
        const auto self = static_cast<std::uint32_t>(getpid());
        // The creation event is fed directly, as the platform notification would.
        monitor.OnProcessCreation(self, c.parent, c.path);
        EXPECT_EQ(monitor.IsWatched(self), c.adopted);
        EXPECT_TRUE(monitor.IsWatched(root));
    }
}

TEST(ProcessMonitorScan, ReadsParentAndStartTimeBehindAnOddProgramName) {
    testkit::TempDir dir;
    // The name stands in parentheses in /proc/<id>/stat; this one imitates the fields after it.
    const fs::path odd = dir.path() / "a) Z 1 (b";
    fs::copy_file(APP_STUB_GAME, odd);
    int error = 0;
    PULIB::ProcessHandle game = PULIB::StartProcess(odd.string(), {}, "", &error);
    ASSERT_TRUE(game) << error;
    const auto id = static_cast<std::uint32_t>(game.Pid());

    std::vector<ProcessEntry> entries;
    ASSERT_TRUE(ProcessMonitor::ScanProcesses(&entries));
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [id](const ProcessEntry& entry) { return entry.process_id == id; });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->parent_process_id, static_cast<std::uint32_t>(getpid()));
    EXPECT_GT(it->start_time, 0u);
    // The scan is expected to leave out the calling process itself.
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const ProcessEntry& entry) {
        return entry.process_id == static_cast<std::uint32_t>(getpid());
    }));

    ASSERT_TRUE(ProcessMonitor::TerminateProcessById(id));
    ASSERT_EQ(game.Wait(30000), PULIB::ProcessHandle::WaitResult::kExited);
}

TEST(ProcessMonitorInstance, GetInstanceKeepsOneUntilRelease) {
    ProcessMonitor* first = ProcessMonitor::GetInstance();
    EXPECT_EQ(ProcessMonitor::GetInstance(), first);
    ProcessMonitor::Release();
    // A Release with no instance must do nothing harmful.
    ProcessMonitor::Release();  // nothing left to free
    // After Release a new instance is created on demand.
    EXPECT_NE(ProcessMonitor::GetInstance(), nullptr);
    ProcessMonitor::Release();
}

}  // namespace
