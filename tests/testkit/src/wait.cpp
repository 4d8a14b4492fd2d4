#include "testkit/wait.h"

#include <csignal>
#include <system_error>

#include "testkit/temp_dir.h"

namespace testkit {

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    if (pid <= 0)
        return -1;
    int status = 0;
    pid_t ended = 0;
    if (!WaitUntil([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, {}, timeout)) {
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
