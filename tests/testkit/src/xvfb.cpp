#include "testkit/xvfb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "testkit/wait.h"

extern char** environ;

namespace testkit {

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

bool Xvfb::Start(const std::string& program, std::string* error, const std::string& screen,
                 const std::string& log) {
    int fds[2];
    if (::pipe(fds) != 0) {
        *error = "pipe";
        return false;
    }
    const std::string fd_text = std::to_string(fds[1]);
    // -noreset: by default the server resets when its last client leaves, and a client connecting while
    // it resets can fail. A test's own short connections (a window query, a screenshot) may be the only
    // ones before the program under test connects, which would then find no display and run without one.
    const char* argv[] = {program.c_str(), "-displayfd", fd_text.c_str(), "-screen",  "0",
                          screen.c_str(),  "-nolisten",  "tcp",           "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, log.empty() ? "/dev/null" : log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        pid_ = -1;
        *error = "cannot start Xvfb";
        return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (int waited = 0; waited < 10000 && number.find('\n') == std::string::npos; waited += 100) {
        if (::poll(&p, 1, 100) > 0) {
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            number.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        *error = "Xvfb did not report its display";
        return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

bool Xvfb::Running() const {
    return ChildRunning(pid_);
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

SilentXServer::~SilentXServer() {
    for (const int fd : held_) {
        ::close(fd);
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
}

bool SilentXServer::Start(std::string* error) {
    for (int display = 100; display < 1100; ++display) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *error = "socket";
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 16) == 0) {
            listen_fd_ = fd;
            display_ = "127.0.0.1:" + std::to_string(display);
            return true;
        }
        ::close(fd);
    }
    *error = "no free port from 6100 to 7099";
    return false;
}

int SilentXServer::Connections() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            break;
        }
        held_.push_back(fd);
    }
    return static_cast<int>(held_.size());
}

std::vector<UnusableDisplay> UnusableDisplays(const SilentXServer& silent, long long answer_limit_seconds) {
    return {
        {"", "no display is named: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        // No X server listens on this number.
        {":" + std::to_string(7000 + getpid() % 1000), ""},
        {silent.display(), "it did not answer within " + std::to_string(answer_limit_seconds) + " seconds"},
    };
}

}  // namespace testkit
