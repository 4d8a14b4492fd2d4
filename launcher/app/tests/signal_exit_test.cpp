// GAMELAUNCHER::SignalExit's bound, each case in a process of its own (a death test) that never ends by
// itself: the bound must end it, with its line on the standard error stream, past the object and past a log
// whose disk blocks.
#include "app/signal_exit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filelog/file_tree.h"
#include "testkit/hostile_file.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/timber.h"

namespace {

using GAMELAUNCHER::SignalExit;

// The file log's queue (timber::LogBackend): a caller waits once it holds this many lines.
constexpr int kLogQueueLines = 32768;

// Runs `stuck` in a process of its own, which then waits for good: the end's bound has to end it with the
// forced end's code and its line on the standard error stream. A process it does not end is ended by
// SIGALRM at three times the bound, and the case fails.
void ExpectForcedEnd(const std::function<void()>& stuck, const std::string& cause) {
    // A child of its own program: forked from a process with threads it could inherit a held lock.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(static_cast<unsigned>(SignalExit::kEndLimit.count() * 3));
            stuck();
            for (;;) {
                pause();
            }
        },
        testing::ExitedWithCode(SignalExit::kForcedEndCode),
        "app_tests: the program did not end within 10 seconds of " + cause +
            ": it ends now, as a kill would end it");
}

TEST(SignalExitBound, AnEndAskedForIsBoundedPastTheObject) {
    ExpectForcedEnd(
        [] {
            SignalExit signals;
            signals.RequestEnd("the test's end");
        },
        "the test's end");
}

// A signal in the program's last steps (its log's end, its static destructors) asks for the same end.
TEST(SignalExitBound, ASignalAfterTheObjectIsGoneIsBounded) {
    ExpectForcedEnd(
        [] {
            { SignalExit signals; }
            kill(getpid(), SIGTERM);
        },
        "SIGTERM");
}

// The log's disk blocks its writer, the log's queue is full and a thread waits in a log call, holding the
// forest: the forced end neither waits for its own log line nor for the log's end.
TEST(SignalExitBound, ALogWhoseDiskBlocksHoldsNeitherTheEndNorItsLine) {
    testkit::TempDir dir;
    ExpectForcedEnd(
        [&dir] {
            SignalExit signals;
            // Kept until the process ends: a FIFO that loses its reader fails its writer instead.
            static std::vector<std::unique_ptr<testkit::BlockingFile>> disk;
            for (const auto& file : testkit::DatedLogFiles(dir.path(), "main_")) {
                disk.push_back(std::make_unique<testkit::BlockingFile>(file, true));
            }
            auto tree = std::make_shared<timber::FileTree>();
            if (!tree->setLogDirPath(dir.path().string(), "main_")) {
                _exit(2);
            }
            timber::Forest::instance().plant(tree, "file-tree");
            // The log holds its file open: nothing of the test is left behind by a process that never
            // returns to remove it.
            std::filesystem::remove_all(dir.path());
            static std::atomic<int> lines{0};
            std::thread([] {
                for (;;) {
                    TLOGI("a line of a log whose disk blocks");
                    ++lines;
                }
            }).detach();
            if (!testkit::WaitUntil([] { return lines.load() >= kLogQueueLines; }, {},
                                    std::chrono::seconds(60))) {
                _exit(3);
            }
            signals.RequestEnd("the test's end");
        },
        "the test's end");
}

}  // namespace
