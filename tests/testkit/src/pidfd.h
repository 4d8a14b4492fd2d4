#pragma once
// Waiting for a process held by a descriptor (pidfd) rather than by its number, which is given again once
// the process is reaped: a wait or a signal through the descriptor reaches the process it was taken for, or
// none (spawn.cpp, wait.cpp).

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace testkit {

// Through the system calls: Debian 12's <sys/pidfd.h> (glibc 2.36) declares its functions without C
// linkage, so a C++ program cannot link them.

// A pidfd of the process `pid` (close-on-exec); -1 with errno set when there is none (ESRCH: it is gone).
inline int OpenPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Sends `signal` to the process of `pidfd`, if it has not ended.
inline void SignalPidfd(int pidfd, int signal) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

// Whether the process of `pidfd` has ended (a zombie has) by the deadline; sleeps until then, woken by the
// kernel at its end.
inline bool WaitEnded(int pidfd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ended{pidfd, POLLIN, 0};
        const int ready =
            ::poll(&ended, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Whether the process of `pidfd` still runs (is no zombie), now.
inline bool StillRuns(int pidfd) {
    pollfd ended{pidfd, POLLIN, 0};
    return ::poll(&ended, 1, 0) == 0;
}

}  // namespace testkit
