#include "testkit/xvfb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

namespace {

// A non-blocking listener on 127.0.0.1 for the first free display number from 100 on: its descriptor, with
// "127.0.0.1:N" in display; -1 with a message in error when no number is free.
int ListenForDisplay(std::string* display, std::string* error) {
    for (int number = 100; number < 1100; ++number) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *error = "socket";
            return -1;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 16) == 0) {
            *display = "127.0.0.1:" + std::to_string(number);
            return fd;
        }
        ::close(fd);
    }
    *error = "no free port from 6100 to 7099";
    return -1;
}

// A blocking connection to a local socket; -1 when it cannot be made.
int ConnectLocal(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Moves what one side sent to the other; false when that side closed or either failed.
bool Relay(int from, int to) {
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) {
        return n < 0 && errno == EINTR;
    }
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::send(to, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        done += w;
    }
    return true;
}

}  // namespace

bool SilentXServer::Start(std::string* error) {
    listen_fd_ = ListenForDisplay(&display_, error);
    return listen_fd_ >= 0;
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

DelayedXServer::~DelayedXServer() {
    if (thread_.joinable()) {
        thread_.request_stop();
        const char wake = 1;
        while (::write(wake_[1], &wake, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (const int fd : {listen_fd_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool DelayedXServer::Start(const std::string& target, std::chrono::milliseconds delay, std::string* error) {
    if (target.size() < 2 || target.front() != ':') {
        *error = "the target \"" + target + "\" is no local display";
        return false;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        *error = "pipe";
        return false;
    }
    listen_fd_ = ListenForDisplay(&display_, error);
    if (listen_fd_ < 0) {
        return false;
    }
    target_path_ = "/tmp/.X11-unix/X" + target.substr(1, target.find('.') - 1);
    delay_ = delay;
    thread_ = std::jthread([this](const std::stop_token& stop) { Forward(stop); });
    return true;
}

void DelayedXServer::Forward(const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        int client;
        Clock::time_point due;
    };
    struct Link {
        int client;
        int server;
    };
    std::vector<Waiting> waiting;
    std::vector<Link> links;
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        int timeout = -1;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->due > now) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->due - now).count();
                timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
                ++it;
                continue;
            }
            // The server is the test's own: a connection it refuses ends the client's at once.
            if (const int server = ConnectLocal(target_path_); server >= 0) {
                links.push_back({it->client, server});
            } else {
                ::close(it->client);
            }
            it = waiting.erase(it);
            timeout = 0;
        }
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const Link& link : links) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    break;
                }
                waiting.push_back({client, Clock::now() + delay_});
                ++connections_;
            }
        }
        std::vector<Link> open;
        for (std::size_t i = 0; i < links.size(); ++i) {
            const Link& link = links[i];
            const short from_client = fds[2 + 2 * i].revents;
            const short from_server = fds[3 + 2 * i].revents;
            const bool alive = (from_client == 0 || Relay(link.client, link.server)) &&
                               (from_server == 0 || Relay(link.server, link.client));
            if (alive) {
                open.push_back(link);
            } else {
                ::close(link.client);
                ::close(link.server);
            }
        }
        links = std::move(open);
    }
    for (const Waiting& w : waiting) {
        ::close(w.client);
    }
    for (const Link& link : links) {
        ::close(link.client);
        ::close(link.server);
    }
}

std::vector<UnusableDisplay> UnusableDisplays(const SilentXServer& silent, long long answer_limit_seconds) {
    const std::string nobody = ":" + std::to_string(7000 + getpid() % 1000);  // no X server listens there
    return {
        {"", "", "no display is named: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {nobody, nobody, ""},
        {silent.display(), silent.display(),
         "it did not answer within " + std::to_string(answer_limit_seconds) + " seconds"},
        {std::string("127.0.0.1:164\n") + kForgedLogLine, std::string("127.0.0.1:164\\n") + kForgedLogLine,
         "its name is not of the form"},
    };
}

}  // namespace testkit
