#pragma once
// Starting a program from a test and waiting for its end (testkit::WaitExit in wait.h).
//
// No process outlives the case that started it: every program started here during a test case carries a
// mark of its own in its environment (VANTOR_TESTKIT_PROGRAM), which whatever it starts or forks inherits (a
// box it forks, a game it starts, an orphan its end leaves, a daemon that left for a session of its own).
// When the case ends, each process that still runs (a zombie has ended) and is one of its programs or
// carries the mark of one fails the case, named with its pid, parent and command line, and is killed
// (SIGKILL). Nothing is signalled by its number alone: each is pinned by a pidfd before its mark is read
// again, so a process that took the number of one that ended (a pid is given again once it is reaped) is
// never touched. The programs the case did not wait for are then reaped, as are the killed processes that
// are children of this process. A process started with an environment that drops the mark is not seen.
// Programs started outside a case (a suite's set-up) are not watched. A test program that links Spawn
// watches every case so.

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
    // The whole environment ("NAME=value" entries); this process's when not given. The program's mark is
    // added to it either way.
    std::optional<std::vector<std::string>> env{};
    // Where standard output and error go (created when missing); this process's own when empty.
    std::filesystem::path output{};
    // Where standard error goes instead, when not empty (then output takes standard output alone).
    std::filesystem::path error{};
    // The output is appended to instead of replacing what the file held.
    bool append = false;
};

// Starts exe; answers its pid, or -1 when it cannot start. Runs through posix_spawn, so no code of this
// process runs between fork and exec (tests run server threads). The program leads a process group of its
// own (its pid), as a shell's job does: a signal it sends to its group never reaches the test, and a test
// may signal that group as a terminal's Ctrl-C does, while the program has not been waited for.
pid_t Spawn(const std::string& exe, const SpawnOptions& options = {});

// Starts exe and waits for its end: its exit code as WaitExit answers it, or -1 when it could not start or
// did not end in time.
int RunToExit(const std::string& exe, const SpawnOptions& options = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The processes that still run (zombies have ended) of the program Spawn started as `program`: the program
// and whatever carries its mark. The number names the last program Spawn started with it.
std::vector<pid_t> RunningOf(pid_t program);

// What a process is, for a test's message: "pid <pid> (parent <ppid>): <command line>", with "[<name>]" for
// a command line while it has none (in an exec, or once it has ended).
std::string DescribeProcess(pid_t pid);

// Whether the main thread of the process holds `signal` blocked (/proc/<pid>/status): a program that waits
// for a signal on a thread of its own has taken it over from its default action.
bool BlocksSignal(pid_t pid, int signal);

}  // namespace testkit
