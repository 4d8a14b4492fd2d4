// Starting a program and waiting for its end: the exit code as the tests compare it, and a child that
// outlives its deadline is killed and reaped, never left behind.
#include <errno.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

TEST(SpawnWaitTest, WaitExitAnswersTheCodeTheSignalOrTheDeadline) {
    struct Case {
        const char* script;
        std::chrono::milliseconds deadline;
        int expected;
    };
    const Case cases[] = {
        {"exit 0", 30s, 0},
        {"exit 3", 30s, 3},
        {"kill -TERM $$", 30s, 128 + SIGTERM},
        // Outlives its deadline on purpose: it is killed and reaped.
        {"exec sleep 60", 50ms, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const pid_t pid = testkit::Spawn("/bin/sh", {.args = {"-c", c.script}});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(testkit::WaitExit(pid, c.deadline), c.expected);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "the child was left unreaped";
        EXPECT_EQ(errno, ECHILD);
    }
    EXPECT_EQ(testkit::WaitExit(-1, 1s), -1);
    EXPECT_EQ(testkit::RunToExit("/nonexistent/program"), -1);
}

TEST(SpawnWaitTest, OutputAndErrorGoToTheFileWhichTheWaitForTextReads) {
    testkit::TempDir dir;
    const auto log = dir.path() / "out.log";
    testkit::WriteFile(log, "before\n");
    const testkit::SpawnOptions options{.args = {"-c", "echo \"$GREETING\"; echo err >&2"},
                                        .env = std::vector<std::string>{"GREETING=hello"},
                                        .output = log,
                                        .append = true};
    ASSERT_EQ(testkit::RunToExit("/bin/sh", options), 0);
    EXPECT_TRUE(testkit::WaitForText(log, "err\n", 1s));
    EXPECT_EQ(testkit::ReadFile(log), "before\nhello\nerr\n");
    EXPECT_FALSE(testkit::WaitForText(log, "never written", 20ms));
    EXPECT_FALSE(testkit::WaitForFile(dir.path() / "missing", 20ms));
}

// Run alone by the case below (it is disabled otherwise): the shell ends at once and leaves its sleep
// behind, an orphan with the pid written to the file TESTKIT_ORPHAN_PID names.
TEST(SpawnWaitTest, DISABLED_AProgramThatLeavesAnOrphan) {
    const char* pid_file = std::getenv("TESTKIT_ORPHAN_PID");
    ASSERT_NE(pid_file, nullptr);
    const std::string script = std::string("sleep 300 & echo $! > '") + pid_file + "'";
    EXPECT_EQ(testkit::RunToExit("/bin/sh", {.args = {"-c", script}}), 0);
}

// A case that leaves a process of a program it started running (here the orphan a shell left, whose
// parent is no longer the test's child) fails, says what was left, and the process is gone afterwards.
TEST(SpawnWaitTest, ACaseThatLeavesAProcessOfItsProgramsRunningFails) {
    testkit::TempDir dir;
    const auto pid_file = dir.path() / "orphan.pid";
    const auto output = dir.path() / "case.log";
    std::vector<std::string> env{"TESTKIT_ORPHAN_PID=" + pid_file.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    const int code =
        testkit::RunToExit("/proc/self/exe",
                           {.args = {"--gtest_filter=SpawnWaitTest.DISABLED_AProgramThatLeavesAnOrphan",
                                     "--gtest_also_run_disabled_tests"},
                            .env = env,
                            .output = output},
                           60s);
    const std::string log = testkit::ReadFile(output);
    EXPECT_EQ(code, 1) << log;
    EXPECT_NE(log.find("still run at the end of the case (killed now)"), std::string::npos) << log;
    EXPECT_NE(log.find("sleep 300"), std::string::npos) << log;
    const pid_t orphan = std::stoi(testkit::ReadFile(pid_file));
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            std::ifstream stat("/proc/" + std::to_string(orphan) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t end = line.rfind(')');
            return end == std::string::npos || line[end + 2] == 'Z';
        },
        {}, 30s))
        << testkit::DescribeProcess(orphan);
}

}  // namespace
