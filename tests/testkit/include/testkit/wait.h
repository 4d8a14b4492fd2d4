#pragma once
// Waiting in tests for a condition, with a time-out: a test never sleeps to let something happen, it waits
// for the effect it needs (a file, a line in a log, a window, a state, a process's exit) until a deadline.

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace testkit {

// Polls done every `every` (a millisecond unless said) and runs between two polls what the caller gives (a
// message pump, say). True when done held before the time-out. A poll that costs something (a screenshot)
// asks for a longer pause between two of them.
inline bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& between = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (between)
            between();
        std::this_thread::sleep_for(every);
    }
    return true;
}

// Whether a child process of this one still runs. Never waits, and leaves an ended child to be reaped by
// whoever waits for it (WNOWAIT).
inline bool ChildRunning(pid_t pid) {
    siginfo_t info{};
    return pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Waits for a child process to end and reaps it: its exit code (128 + the signal when a signal ended it),
// or -1 when it did not end in time; it is then killed (SIGKILL) and reaped, so no test leaves it behind.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits for a file (or folder) to exist.
bool WaitForFile(const std::filesystem::path& path,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits for a file to hold text (a line of a log, say); true when it does before the time-out.
bool WaitForText(const std::filesystem::path& path, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testkit
