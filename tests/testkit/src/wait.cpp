#include "testkit/wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "testkit/temp_dir.h"

namespace testkit {

namespace {

// Sleeps until the child process ends or the deadline passes, woken by the kernel through a descriptor of
// the process (pidfd) rather than by polling every millisecond, which cost a few percent of a core for
// every test waiting for a program. Returns at once for a process that is no child of this one (waitpid
// answers at once for it), and where the system gives no such descriptor (the caller's poll waits then).
void SleepUntilEnded(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ended{fd, POLLIN, 0};
        const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR)
            break;
    }
    ::close(fd);
}

}  // namespace

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    if (pid <= 0)
        return -1;
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The process's end wakes the wait; the poll below then reaps it (or finds it gone at the deadline).
    SleepUntilEnded(pid, deadline);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!WaitUntil([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, {},
                   std::max(left, std::chrono::milliseconds(0)))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    if (ended != pid)
        return -1;  // not a child of this process, or reaped by someone else
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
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
