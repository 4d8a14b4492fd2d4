#pragma once
// Starting a program from a test and waiting for its end (testkit::WaitExit in wait.h).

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

// Whether the main thread of the process holds `signal` blocked (/proc/<pid>/status): a program that waits
// for a signal on a thread of its own has taken it over from its default action.
bool BlocksSignal(pid_t pid, int signal);

}  // namespace testkit
