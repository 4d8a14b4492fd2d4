// Starting a program and waiting for its end: the exit code as the tests compare it, and a child that
// outlives its deadline is killed and reaped, never left behind.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// Run alone by the case below (it is disabled otherwise): the shell ends at once and leaves behind its
// TESTKIT_ORPHAN (a command), an orphan with the pid written to the file TESTKIT_ORPHAN_PID names.
TEST(SpawnWaitTest, DISABLED_AProgramThatLeavesAnOrphan) {
    const char* orphan = std::getenv("TESTKIT_ORPHAN");
    const char* pid_file = std::getenv("TESTKIT_ORPHAN_PID");
    ASSERT_NE(orphan, nullptr);
    ASSERT_NE(pid_file, nullptr);
    const std::string script = std::string(orphan) + " & echo $! > '" + pid_file + "'";
    EXPECT_EQ(testkit::RunToExit("/bin/sh", {.args = {"-c", script}}), 0);
}

// This process's environment with `more` added.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& more) {
    std::vector<std::string> env = more;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

// A case that leaves a process of a program it started running (here the orphan a shell left, whose
// parent is no longer the test's child, also one that left for a session of its own as a daemon does)
// fails, says what was left, and the process is gone afterwards.
TEST(SpawnWaitTest, ACaseThatLeavesAProcessOfItsProgramsRunningFails) {
    struct Form {
        const char* name;
        const char* orphan;
    };
    const Form forms[] = {
        {"an orphan in the shell's group", "sleep 300"},
        {"an orphan in a session of its own", "setsid sleep 300"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        testkit::TempDir dir;
        const auto pid_file = dir.path() / "orphan.pid";
        const auto output = dir.path() / "case.log";
        const int code =
            testkit::RunToExit("/proc/self/exe",
                               {.args = {"--gtest_filter=SpawnWaitTest.DISABLED_AProgramThatLeavesAnOrphan",
                                         "--gtest_also_run_disabled_tests"},
                                .env = EnvironmentWith({std::string("TESTKIT_ORPHAN=") + form.orphan,
                                                        "TESTKIT_ORPHAN_PID=" + pid_file.string()}),
                                .output = output},
                               60s);
        const std::string log = testkit::ReadFile(output);
        EXPECT_EQ(code, 1) << log;
        EXPECT_NE(log.find("still run at the end of the case (killed now)"), std::string::npos) << log;
        const pid_t orphan = std::stoi(testkit::ReadFile(pid_file));
        EXPECT_NE(log.find("pid " + std::to_string(orphan) + " (parent "), std::string::npos) << log;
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
}

// Run by the case below (they are disabled otherwise), in that order, in a pid namespace of their own:
// a program ends and is reaped, then a process not started through Spawn takes its number as the leader of
// a group and a session of its own (as ninja starts a compiler, or a shell a job), and still runs after
// the first case's end.
pid_t number_taker = -1;

TEST(SpawnWaitTest, DISABLED_AProgramWhoseNumberIsTakenAfterItsEnd) {
    const pid_t program = testkit::Spawn("/bin/true");
    ASSERT_GT(program, 0);
    ASSERT_EQ(testkit::WaitExit(program), 0);
    // The namespace gives the number after the last it gave next.
    {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << program - 1;
        last.close();
        ASSERT_TRUE(last) << "ns_last_pid cannot be written";
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const char* argv[] = {"sleep", "300", nullptr};
    const int spawned =
        ::posix_spawn(&number_taker, "/bin/sleep", nullptr, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);
    ASSERT_EQ(number_taker, program) << "the number was not given again";
    ASSERT_EQ(::getpgid(number_taker), program);
}

TEST(SpawnWaitTest, DISABLED_TheProcessThatTookTheNumberStillRuns) {
    ASSERT_GT(number_taker, 0);
    EXPECT_TRUE(testkit::ChildRunning(number_taker)) << "it was killed";
    // An unreaped child of this process: the number is still its own.
    ::kill(number_taker, SIGKILL);
    ::waitpid(number_taker, nullptr, 0);
}

// A process that took the number of a program the case started, once that was reaped, is none of the
// case's: the case neither fails for it nor kills it.
TEST(SpawnWaitTest, AProcessThatTookTheNumberOfAnEndedProgramIsLeftAlone) {
    // A pid namespace of its own, where the numbers it gives can be chosen.
    const std::vector<std::string> in_namespace = {"-Urpf", "--mount-proc"};
    std::vector<std::string> probe = in_namespace;
    probe.emplace_back("/bin/true");
    if (const int code = testkit::RunToExit("/usr/bin/unshare", {.args = probe}); code != 0) {
        GTEST_SKIP() << "no user and pid namespace can be made here (unshare " << in_namespace[0] << " "
                     << in_namespace[1] << ": " << code << ")";
    }
    testkit::TempDir dir;
    const auto output = dir.path() / "case.log";
    std::vector<std::string> args = in_namespace;
    args.insert(args.end(), {std::filesystem::read_symlink("/proc/self/exe").string(),
                             "--gtest_filter=SpawnWaitTest.DISABLED_AProgramWhoseNumberIsTakenAfterItsEnd:"
                             "SpawnWaitTest.DISABLED_TheProcessThatTookTheNumberStillRuns",
                             "--gtest_also_run_disabled_tests"});
    const int code = testkit::RunToExit("/usr/bin/unshare", {.args = args, .output = output}, 60s);
    const std::string log = testkit::ReadFile(output);
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 2 tests"), std::string::npos) << log;
    EXPECT_EQ(log.find("still run at the end of the case"), std::string::npos) << log;
}

}  // namespace
