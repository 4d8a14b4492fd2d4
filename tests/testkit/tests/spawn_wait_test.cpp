// Starting a program and waiting for its end: the exit code as the tests compare it, and a child that
// outlives its deadline is killed and reaped, never left behind.
#include <errno.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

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

}  // namespace
