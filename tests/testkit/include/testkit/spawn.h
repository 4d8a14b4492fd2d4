#pragma once
// Starting a program from a test and waiting for its end (testkit::WaitExit in wait.h).
//
// No process outlives the case that started it: every program started here during a test case runs in a
// process group of its own, which whatever it starts or forks shares (a box it forks, a game it starts, an
// orphan its end leaves). When the case ends, each process of such a group that still runs (a zombie has
// ended) fails the case, named with its pid, parent and command line, and the group is killed (SIGKILL)
// and its ended members this process can reap are reaped. Programs started outside a case (a suite's
// set-up) are not watched. A test program that links Spawn watches every case so.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct SpawnOptions {
    // The arguments after the program's own path.
    std::vector<std::string> args{};
    // The whole environment ("NAME=value" entries); this process's when not given.
    std::optional<std::vector<std::string>> env{};
    // Where standard output and error go (created when missing); this process's own when empty.
    std::filesystem::path output{};
    // Where standard error goes instead, when not empty (then output takes standard output alone).
    std::filesystem::path error{};
    // The output is appended to instead of replacing what the file held.
    bool append = false;
};

// Starts exe; answers its pid, or -1 when it cannot start. Runs through posix_spawn, so no code of this
// process runs between fork and exec (tests run server threads).
pid_t Spawn(const std::string& exe, const SpawnOptions& options = {});

// Starts exe and waits for its end: its exit code as WaitExit answers it, or -1 when it could not start or
// did not end in time.
int RunToExit(const std::string& exe, const SpawnOptions& options = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The processes of the process group `group` that still run (zombies have ended): for a program Spawn
// started, its pid names its group.
std::vector<pid_t> RunningInGroup(pid_t group);

// What a process is, for a test's message: "pid <pid> (parent <ppid>): <command line>".
std::string DescribeProcess(pid_t pid);

// Has the current test case (when one runs) watch the process group `group` as it watches those of Spawn:
// for a program started otherwise into a group of its own.
void WatchGroupOfCase(pid_t group);

// Whether the main thread of the process holds `signal` blocked (/proc/<pid>/status): a program that waits
// for a signal on a thread of its own has taken it over from its default action.
bool BlocksSignal(pid_t pid, int signal);

}  // namespace testkit
