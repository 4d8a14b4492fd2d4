// A program that is part of the caller (a dialog of its window) ends with it however it ends, runs in a group
// of its own with the signals and descriptors a started program gets, and the caller's end ends it at once.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pulib/process.h"
#include "test_child.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace own_process_test {

using namespace std::chrono_literals;
using PULIB::ProcessHandle;
using WaitResult = PULIB::ProcessHandle::WaitResult;
constexpr uint32_t kGenerousMs = 60000;

// A field of /proc/<pid>/status ("SigBlk", "SigIgn"), as its number.
unsigned long long StatusMask(pid_t pid, const std::string& field) {
    std::istringstream status(testkit::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return ~0ull;
}

// The process group of pid (/proc/<pid>/stat, after the command's closing parenthesis).
pid_t GroupOf(pid_t pid) {
    const std::string stat = testkit::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    fields >> state >> parent >> group;
    return group;
}

void OnSignal(int) {}

std::vector<std::string> SleepArgs() {
    return {"--pulib-test-child", "sleep"};
}

// A started program gets nothing of the caller's state: not the signals the caller blocks for a thread that
// waits for them, not its handlers or what it ignores, not a descriptor it holds without close-on-exec. It
// leads a group of its own, and ends when the thread that started it ends.
TEST(OwnProcess, GetsNoneOfTheCallersStateAndEndsWithTheThreadThatStartedIt) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    struct sigaction handler {};
    handler.sa_handler = &OnSignal;
    struct sigaction old_term {};
    struct sigaction old_pipe {};
    ASSERT_EQ(sigaction(SIGTERM, &handler, &old_term), 0);
    handler.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &handler, &old_pipe), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec

    ProcessHandle own;
    int error = -1;
    std::thread([&] {
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        own = PULIB::StartOwnProcess(pulib_test::SelfPath(), SleepArgs(), nullptr, &error);
    }).join();
    close(fds[1]);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    ASSERT_TRUE(own) << error;
    EXPECT_EQ(error, 0);
    // The thread has ended: the kernel ends what it started. The state the program had until then was read
    // by the kernel at its exec, which came before StartOwnProcess returned.
    ASSERT_EQ(own.Wait(kGenerousMs), WaitResult::kExited);
    uint32_t code = 0;
    ASSERT_TRUE(own.GetExitCode(&code));
    EXPECT_EQ(code, 128u + SIGKILL);
    pollfd hangup{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&hangup, 1, 0), 1);
    EXPECT_NE(hangup.revents & POLLHUP, 0) << "the program held the caller's descriptor";
    close(fds[0]);

    // Looked at while it runs, on a thread that lives on.
    own = PULIB::StartOwnProcess(pulib_test::SelfPath(), SleepArgs(), nullptr, &error);
    ASSERT_TRUE(own) << error;
    EXPECT_EQ(GroupOf(own.Pid()), own.Pid());
    EXPECT_EQ(StatusMask(own.Pid(), "SigBlk"), 0u);
    EXPECT_EQ(StatusMask(own.Pid(), "SigIgn"), 0u);
    EXPECT_TRUE(own.Kill());
    EXPECT_EQ(own.Wait(kGenerousMs), WaitResult::kExited);
}

// The caller's process killed while the program runs: the kernel ends the program too.
TEST(OwnProcess, EndsWhenItsCallerIsKilled) {
    testkit::TempDir dir;
    const std::string pid_file = dir.Sub("own.pid");
    const pid_t caller =
        testkit::Spawn(pulib_test::SelfPath(), {.args = {"--pulib-test-child", "own-sleep", pid_file}});
    ASSERT_GT(caller, 0);
    ASSERT_TRUE(testkit::WaitForFile(pid_file, 60s));
    const pid_t own = std::stoi(testkit::ReadFile(pid_file));
    // Pinned while the caller, its parent, still waits for it and so cannot have let its number go.
    const int pinned = static_cast<int>(syscall(SYS_pidfd_open, own, 0));
    ASSERT_GE(pinned, 0);
    ASSERT_EQ(kill(caller, SIGKILL), 0);
    EXPECT_EQ(testkit::WaitExit(caller, 60s), 128 + SIGKILL);
    pollfd ended{pinned, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, static_cast<int>(kGenerousMs)), 1) << "the program outlived its caller";
    close(pinned);
}

TEST(OwnProcess, StartFailuresAreThoseOfAStartedProgram) {
    testkit::TempDir dir;
    const std::string plain = dir.Sub("not-a-program");
    testkit::WriteFile(plain, "data");
    chmod(plain.c_str(), 0644);
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int error;
    };
    const Case cases[] = {
        {"", {}, ENOENT},    {"vantor-no-such-program", {}, ENOENT},   {dir.Sub("missing"), {}, ENOENT},
        {plain, {}, EACCES}, {"sh", {std::string("a\0b", 3)}, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        int error = 0;
        int fd = -1;
        EXPECT_FALSE(PULIB::StartOwnProcess(c.program, c.args, &fd, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fd, -1);
    }
    // No process of a failed start is left to collect.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    int fd = -1;
    int error = 0;
    ProcessHandle echo = PULIB::StartOwnProcess("sh", {"-c", "echo out; echo err >&2"}, &fd, &error);
    ASSERT_TRUE(echo) << error;
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(text, "out\n");
    EXPECT_EQ(echo.Wait(kGenerousMs), WaitResult::kExited);
}

// Run alone by the case below (disabled otherwise): the program's end, asked on another thread while one
// own process is waited for on a thread of its own and another on this one, ends both at once; no own
// process starts from then on, while a program for the user still does.
TEST(OwnProcess, DISABLED_TheEndInAProcessOfItsOwn) {
    int error = 0;
    ProcessHandle here = PULIB::StartOwnProcess(pulib_test::SelfPath(), SleepArgs(), nullptr, &error);
    ASSERT_TRUE(here) << error;
    uint32_t worker_code = 0;
    std::atomic<bool> started{false};
    std::thread worker([&] {
        ProcessHandle there = PULIB::StartOwnProcess(pulib_test::SelfPath(), SleepArgs(), nullptr, nullptr);
        started = static_cast<bool>(there);
        if (there && there.Wait(PULIB::kWaitInfinite) == WaitResult::kExited) {
            there.GetExitCode(&worker_code);
        }
    });
    EXPECT_TRUE(testkit::WaitUntil([&] { return started.load(); }, {}, 60s));
    std::thread([] { PULIB::EndOwnProcesses(); }).join();
    worker.join();
    EXPECT_EQ(worker_code, 128u + SIGKILL);
    ASSERT_EQ(here.Wait(PULIB::kWaitInfinite), WaitResult::kExited);
    uint32_t code = 0;
    EXPECT_TRUE(here.GetExitCode(&code));
    EXPECT_EQ(code, 128u + SIGKILL);

    EXPECT_FALSE(PULIB::StartOwnProcess(pulib_test::SelfPath(), SleepArgs(), nullptr, &error));
    EXPECT_EQ(error, ECANCELED);
    ProcessHandle for_the_user =
        PULIB::StartProcess(pulib_test::SelfPath(), {"--pulib-test-child", "exit", "0"}, "", &error);
    ASSERT_TRUE(for_the_user) << error;
    EXPECT_EQ(for_the_user.Wait(kGenerousMs), WaitResult::kExited);
}

TEST(OwnProcess, TheCallersEndEndsThemAtOnceAndRefusesNewOnes) {
    testkit::TempDir dir;
    const auto output = dir.path() / "case.log";
    const int code =
        testkit::RunToExit(pulib_test::SelfPath(),
                           {.args = {"--gtest_filter=OwnProcess.DISABLED_TheEndInAProcessOfItsOwn",
                                     "--gtest_also_run_disabled_tests"},
                            .output = output},
                           120s);
    EXPECT_EQ(code, 0) << testkit::ReadFile(output);
}

}  // namespace own_process_test
