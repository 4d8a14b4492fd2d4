#include "testkit/wait.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "pidfd.h"
#include "testkit/temp_dir.h"

namespace testkit {

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    if (pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Held by a pidfd taken while it is an unreaped child of this process (a wait answers for children
    // alone): the kill past the deadline reaches it and never a process that took its number since. The
    // wait sleeps until the kernel wakes it at the child's end, as polling every millisecond cost a few
    // percent of a core for every test waiting for a program.
    const int pidfd = OpenPidfd(pid);
    siginfo_t info{};
    if (pidfd < 0 || ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (pidfd >= 0)
            ::close(pidfd);
        return -1;  // not a child of this process, or reaped by someone else
    }
    const bool ended = WaitEnded(pidfd, deadline);
    if (!ended)
        SignalPidfd(pidfd, SIGKILL);
    info = {};
    int reaped = 0;
    do {
        reaped = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
    } while (reaped != 0 && errno == EINTR);
    ::close(pidfd);
    if (!ended || reaped != 0)
        return -1;
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? 128 + info.si_status : -1;
}

bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            std::error_code error;
            return std::filesystem::exists(path, error);
        },
        {}, timeout);
}

bool WaitForText(const std::filesystem::path& path, const std::string& text,
                 std::chrono::milliseconds timeout) {
    // A log is read again only every few milliseconds: it may be long.
    return WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; }, {}, timeout,
                     std::chrono::milliseconds(10));
}

}  // namespace testkit
