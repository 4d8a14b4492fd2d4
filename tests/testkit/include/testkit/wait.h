#pragma once
// Waiting in tests for a condition, with a time-out: polls done every millisecond and runs between two
// polls what the caller gives (a message pump, say). True when done held before the time-out.

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testkit {

inline bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& between = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (between)
            between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

}  // namespace testkit
