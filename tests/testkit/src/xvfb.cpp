#include "testkit/xvfb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <tuple>
#include <utility>

#include "case_programs.h"
#include "pass_descriptor.h"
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
                 const std::string& log, bool resets) {
    int fds[2];
    if (::pipe(fds) != 0) {
        *error = "pipe";
        return false;
    }
    // The server writes its display to descriptor 3 and inherits no other of this process (a death test's
    // pipe to its parent among them: the parent would wait for the server's end to read the child's).
    const std::string fd_text = "3";
    // -noreset: by default the server resets when its last client leaves, and a client connecting while
    // it resets can fail. A test's own short connections (a window query, a screenshot) may be the only
    // ones before the program under test connects, which would then find no display and run without one.
    std::vector<const char*> argv = {
        program.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp"};
    if (!resets) {
        argv.push_back("-noreset");
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawn_file_actions_addopen(&actions, 2, log.empty() ? "/dev/null" : log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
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

void Xvfb::Signal(int signal) const {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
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

// A connection to the local socket at `path` made by the test kit's connector, run under the name ssh, which
// hands it over through `control` and lives until that closes (Xorg reads the connecting program's name
// when it accepts). All -1 when it cannot be made.
struct SshConnection {
    int server = -1;
    int control = -1;
    pid_t pid = -1;
};

SshConnection ConnectAsSshClient(const std::string& path) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    const char* argv[] = {"ssh", path.c_str(), nullptr};
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, TESTKIT_X_CONNECT_AS_SSH, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (rc != 0) {
        ::close(pair[0]);
        return {};
    }
    const int server = ReceiveDescriptor(pair[0]);
    if (server < 0) {
        ::close(pair[0]);
        ::waitpid(pid, nullptr, 0);
        return {};
    }
    return {server, pair[0], pid};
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

XRelay::~XRelay() {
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

bool XRelay::Start(const std::string& target, XRelayOptions options, std::string* error) {
    if (!target.empty() && (target.size() < 2 || target.front() != ':')) {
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
    if (!target.empty()) {
        target_path_ = "/tmp/.X11-unix/X" + target.substr(1, target.find('.') - 1);
    }
    options_ = std::move(options);
    thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
    waiting_.wait(false);
    return true;
}

namespace {

// The bytes of an X11 setup request read so far: whole once they hold the 12-byte header and the
// authorisation's name and data it announces, each padded to four bytes.
struct SetupRequest {
    std::string bytes;

    std::size_t Field(std::size_t at) const {
        const auto b0 = static_cast<unsigned char>(bytes[at]);
        const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
        return bytes[0] == 'B' ? (b0 << 8 | b1) : (b1 << 8 | b0);
    }
    static std::size_t Padded(std::size_t n) { return (n + 3) / 4 * 4; }
    std::size_t Size() const { return 12 + Padded(Field(6)) + Padded(Field(8)); }
    bool Whole() const { return bytes.size() >= 12 && bytes.size() >= Size(); }
    // Whether the request carries MIT-MAGIC-COOKIE-1 with exactly `cookie` (once whole).
    bool Carries(const std::string& cookie) const {
        constexpr std::string_view kName = "MIT-MAGIC-COOKIE-1";
        const std::size_t name = Field(6);
        const std::size_t data = Field(8);
        return std::string_view(bytes).substr(12, name) == kName &&
               std::string_view(bytes).substr(12 + Padded(name), data) == cookie;
    }
    // The request without its authorisation (what the server of the test's own wants), and whatever the
    // client sent after it.
    std::string WithoutAuthorisation() const {
        std::string out = bytes.substr(0, 6) + std::string(4, '\0') + bytes.substr(10, 2);
        return out + bytes.substr(Size());
    }
};

bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// What a client sends to its server, request by request, and what of it goes on: the setup request as it
// comes, then each request as its fate says (XRelayOptions::request), its header decided once whole, its
// body forwarded as it comes. Once a request stalls, nothing more.
class RequestStream {
public:
    using Fate = std::function<XRequestFate(int major, int minor)>;

    // What goes to the server of the client's next bytes.
    std::string Take(std::string_view bytes, const Fate& fate) {
        std::string out;
        std::size_t at = 0;
        while (at < bytes.size() && !stalled_ && !ended_) {
            if (body_left_ > 0) {
                const std::size_t n = std::min<std::uint64_t>(body_left_, bytes.size() - at);
                out.append(bytes.substr(at, n));
                at += n;
                body_left_ -= n;
                continue;
            }
            head_.push_back(bytes[at++]);
            if (!setup_done_) {
                if (head_.size() == 12) {
                    big_endian_ = head_[0] == 'B';
                    body_left_ = Padded(Field16(6)) + Padded(Field16(8));
                    out += head_;
                    head_.clear();
                    setup_done_ = true;
                }
                continue;
            }
            // A request's header: major, minor (or data), length in four-byte units; 0 there means that
            // BIG-REQUESTS' 32-bit length follows.
            if (head_.size() < 4 || (Field16(2) == 0 && head_.size() < 8)) {
                continue;
            }
            const bool big = Field16(2) == 0;
            const std::uint64_t size = 4 * static_cast<std::uint64_t>(big ? Field32(4) : Field16(2));
            const XRequestFate what =
                fate(static_cast<unsigned char>(head_[0]), static_cast<unsigned char>(head_[1]));
            if (what == XRequestFate::kStall || what == XRequestFate::kStop || what == XRequestFate::kEnd) {
                stalled_ = what != XRequestFate::kEnd;
                stopped_ = what == XRequestFate::kStop;
                ended_ = what == XRequestFate::kEnd;
                break;
            }
            if (what == XRequestFate::kRefuse) {
                head_[1] = static_cast<char>(255);
            }
            out += head_;
            body_left_ = size > head_.size() ? size - head_.size() : 0;
            head_.clear();
        }
        return out;
    }
    bool stalled() const { return stalled_; }
    // Whether the stall stops the whole server (XRequestFate::kStop).
    bool stopped() const { return stopped_; }
    bool ended() const { return ended_; }

private:
    static std::uint64_t Padded(std::uint64_t n) { return (n + 3) / 4 * 4; }
    std::uint64_t Field16(std::size_t at) const {
        const auto b0 = static_cast<unsigned char>(head_[at]);
        const auto b1 = static_cast<unsigned char>(head_[at + 1]);
        return big_endian_ ? (b0 << 8 | b1) : (b1 << 8 | b0);
    }
    std::uint64_t Field32(std::size_t at) const {
        const std::uint64_t low = Field16(big_endian_ ? at + 2 : at);
        const std::uint64_t high = Field16(big_endian_ ? at : at + 2);
        return high << 16 | low;
    }

    std::string head_;
    bool setup_done_ = false;
    bool big_endian_ = false;
    std::uint64_t body_left_ = 0;
    bool stalled_ = false;
    bool stopped_ = false;
    bool ended_ = false;
};

// The first 64 bytes of a successful setup answer (little-endian, as the clients of this machine ask)
// that announces 400 more.
std::string StalledAnswer() {
    std::string answer(64, '\0');
    answer[0] = 1;    // Success
    answer[2] = 11;   // protocol 11.0
    answer[6] = 100;  // 100 four-byte units follow
    return answer;
}

}  // namespace

void XRelay::Run(const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        int client;
        int number;
        Clock::time_point due;
    };
    struct Reading {
        int client;
        int number;
        SetupRequest request;
    };
    struct Link {
        int client;
        int server;
        SshConnection ssh;  // the connector's, when the server's connection was made as the SSH client's
        int number;
        std::shared_ptr<RequestStream> requests;  // with XRelayOptions::request
    };
    std::vector<Waiting> waiting;
    std::vector<Reading> reading;
    std::vector<Link> links;
    std::vector<int> held;
    const auto end = [this](std::initializer_list<int> fds) {
        for (const int fd : fds) {
            ::close(fd);
        }
        ++ended_;
    };
    const auto release = [](const SshConnection& ssh) {
        if (ssh.pid > 0) {
            ::close(ssh.control);
            ::waitpid(ssh.pid, nullptr, 0);
        }
    };
    std::map<std::pair<int, int>, int> seen;  // requests by major and minor code, for XRequest::seen
    bool stopped = false;                     // XRequestFate::kStop came: nothing is relayed any more
    const auto take = [&](Link& link, std::string_view bytes) {
        const std::string out = link.requests->Take(bytes, [&](int major, int minor) {
            return options_.request({link.number, major, minor, seen[{major, minor}]++});
        });
        if (link.requests->stalled()) {
            ++stalled_;
        }
        stopped = stopped || link.requests->stopped();
        return out;
    };
    // Moves what the client sent to the server, through its request stream; false when either failed.
    const auto from_client = [&](Link& link) {
        if (!link.requests) {
            return Relay(link.client, link.server);
        }
        char buffer[65536];
        const ssize_t n = ::read(link.client, buffer, sizeof buffer);
        if (n <= 0) {
            return n < 0 && errno == EINTR;
        }
        const std::string out = take(link, std::string_view(buffer, static_cast<std::size_t>(n)));
        return SendAll(link.server, out) && !link.requests->ended();
    };
    // The server is the test's own: a connection it refuses ends the client's at once.
    const auto forward = [&](int client, int number, const std::string& first_bytes) {
        SshConnection ssh;
        if (options_.as_ssh_client && !target_path_.empty()) {
            ssh = ConnectAsSshClient(target_path_);
        } else if (!target_path_.empty()) {
            ssh.server = ConnectLocal(target_path_);
        }
        Link link{client, ssh.server, ssh, number, nullptr};
        std::string first = first_bytes;
        if (options_.request) {
            link.requests = std::make_shared<RequestStream>();
            first = take(link, first_bytes);
        }
        if (ssh.server >= 0 && SendAll(ssh.server, first) && !(link.requests && link.requests->ended())) {
            links.push_back(std::move(link));
        } else {
            end({client});
            if (ssh.server >= 0) {
                ::close(ssh.server);
            }
            release(ssh);
        }
    };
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
            if (options_.cookie.empty()) {
                forward(it->client, it->number, {});
            } else {
                reading.push_back({it->client, it->number, {}});
            }
            it = waiting.erase(it);
            timeout = 0;
        }
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const Reading& r : reading) {
            fds.push_back({r.client, POLLIN, 0});
        }
        for (const Link& link : links) {
            // A stalled connection is read no further either way (its descriptors still count: -1 is not
            // polled).
            const bool stalled = stopped || (link.requests && link.requests->stalled());
            fds.push_back({stalled ? -1 : link.client, POLLIN, 0});
            fds.push_back({stalled ? -1 : link.server, POLLIN, 0});
        }
        if (!waiting_.exchange(true)) {
            waiting_.notify_all();  // nothing allocates between here and the wait
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        std::size_t at = 2;
        std::vector<Reading> still_reading;
        // Forwarded once the links polled above are served: the polled descriptors follow their order.
        std::vector<std::tuple<int, int, std::string>> to_forward;
        for (Reading& r : reading) {
            if (fds[at++].revents == 0) {
                still_reading.push_back(std::move(r));
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(r.client, buffer, sizeof buffer);
            if (n <= 0) {
                end({r.client});
                continue;
            }
            r.request.bytes.append(buffer, static_cast<std::size_t>(n));
            if (!r.request.Whole()) {
                still_reading.push_back(std::move(r));
            } else if (!r.request.Carries(options_.cookie)) {
                end({r.client});
            } else {
                to_forward.emplace_back(r.client, r.number, r.request.WithoutAuthorisation());
            }
        }
        std::vector<Link> open;
        for (Link& link : links) {
            const short client_ready = fds[at++].revents;
            const short server_ready = fds[at++].revents;
            const bool alive = (client_ready == 0 || from_client(link)) &&
                               (server_ready == 0 || stopped || (link.requests && link.requests->stalled()) ||
                                Relay(link.server, link.client));
            if (alive) {
                open.push_back(std::move(link));
            } else {
                end({link.client, link.server});
                release(link.ssh);
            }
        }
        links = std::move(open);
        reading = std::move(still_reading);
        for (const auto& [client, number, request] : to_forward) {
            forward(client, number, request);
        }
        // New connections last: the ones above are those polled.
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    break;
                }
                const int number = connections_++;
                const XLink what = stopped         ? XLink::kHold
                                   : options_.link ? options_.link(number)
                                                   : XLink::kForward;
                if (what == XLink::kForward) {
                    waiting.push_back({client, number, Clock::now() + options_.delay});
                    continue;
                }
                if (what == XLink::kStall) {
                    SendAll(client, StalledAnswer());
                }
                held.push_back(client);
            }
        }
    }
    for (const Waiting& w : waiting) {
        ::close(w.client);
    }
    for (const Reading& r : reading) {
        ::close(r.client);
    }
    for (const Link& link : links) {
        ::close(link.client);
        ::close(link.server);
        release(link.ssh);
    }
    for (const int fd : held) {
        ::close(fd);
    }
}

std::vector<int> SharedMemoryLeftBy(pid_t pid) {
    // key shmid perms size cpid lpid ...: one segment a line after the heading; the perms hold SHM_DEST
    // (01000) once the segment is marked for removal.
    std::vector<int> ids;
    FILE* table = std::fopen("/proc/sysvipc/shm", "re");
    if (table == nullptr) {
        return ids;
    }
    char line[512];
    bool heading = true;
    while (std::fgets(line, sizeof line, table) != nullptr) {
        long long key = 0;
        int id = 0;
        unsigned perms = 0;
        unsigned long long size = 0;
        long creator = 0;
        if (!std::exchange(heading, false) &&
            std::sscanf(line, "%lld %d %o %llu %ld", &key, &id, &perms, &size, &creator) == 5 &&
            creator == pid && (perms & 01000) == 0) {
            ids.push_back(id);
        }
    }
    std::fclose(table);
    return ids;
}

std::function<XRequestFate(const XRequest&)> AtStep(XStep step, int shm_major, XRequestFate fate) {
    constexpr int kCreateWindow = 1;
    constexpr int kMapWindow = 8;
    constexpr int kShmAttach = 1;
    return [=](const XRequest& r) {
        bool there = false;
        switch (step) {
            case XStep::kMaking:
                there = r.major == kCreateWindow;
                break;
            case XStep::kMap:
                there = r.major == kMapWindow;
                break;
            case XStep::kSharedMemoryTest:
            case XStep::kSharedMemory:
                there = r.major == shm_major && r.minor == kShmAttach &&
                        r.seen == (step == XStep::kSharedMemoryTest ? 0 : 1);
                break;
        }
        // The first of its kind stops its connection: no later one comes through it.
        return there ? fate : XRequestFate::kForward;
    };
}

std::function<XRequestFate(const XRequest&)> AtRequest(int major, int nth, XRequestFate fate) {
    // A core request's second byte is data of its own: counted by the major code alone. The relay calls
    // the function on its thread alone.
    auto seen = std::make_shared<int>(0);
    return [=](const XRequest& r) {
        return r.major == major && (*seen)++ == nth ? fate : XRequestFate::kForward;
    };
}

bool StoppingDisplays::Start(const std::string& xvfb, long long limit_seconds, std::string* error,
                             const std::vector<XStop>& more) {
    if (!server_.Start(xvfb, error)) {
        return false;
    }
    const int shm = ExtensionMajor(server_.display(), "MIT-SHM");
    if (shm < 128) {
        *error = "the X server " + server_.display() + " has no MIT-SHM";
        return false;
    }
    const std::string no_answer = "it did not answer within " + std::to_string(limit_seconds) + " seconds";
    constexpr int kGetProperty = 20;
    constexpr int kQueryTree = 15;
    constexpr int kTranslateCoordinates = 40;
    const struct {
        const char* name;
        std::function<XRequestFate(const XRequest&)> request;
        XRequestFate fate;
        bool killed;
    } forms[] = {
        {"stops answering at the first window's making", AtStep(XStep::kMaking, shm, XRequestFate::kStall),
         XRequestFate::kStall, false},
        {"stops answering at its map", AtStep(XStep::kMap, shm, XRequestFate::kStall), XRequestFate::kStall,
         false},
        {"stops answering at the shared-memory test of its first frame",
         AtStep(XStep::kSharedMemoryTest, shm, XRequestFate::kStall), XRequestFate::kStall, false},
        {"stops answering at the attach of SDL's own shared memory",
         AtStep(XStep::kSharedMemory, shm, XRequestFate::kStall), XRequestFate::kStall, true},
        {"ends at its map", AtStep(XStep::kMap, shm, XRequestFate::kEnd), XRequestFate::kEnd, false},
        // Between the steps the toolkit names: after SDL's start, the program's start-up asks for the
        // monitors (each time for the screen's work area: telemetry's screen size, the DPI).
        {"stops answering at the start-up's first query of the monitors",
         AtRequest(kGetProperty, 3, XRequestFate::kStall), XRequestFate::kStall, false},
        {"stops answering at the start-up's second query of the monitors",
         AtRequest(kGetProperty, 4, XRequestFate::kStall), XRequestFate::kStall, false},
        {"stops answering at the first window's centring (its first QueryTree)",
         AtRequest(kQueryTree, 0, XRequestFate::kStall), XRequestFate::kStall, false},
        {"stops answering at the first window's centring (its first TranslateCoordinates)",
         AtRequest(kTranslateCoordinates, 0, XRequestFate::kStall), XRequestFate::kStall, false},
    };
    const auto add = [&](const std::string& name, const std::function<XRequestFate(const XRequest&)>& request,
                         XRequestFate fate, bool killed) {
        auto relay = std::make_unique<XRelay>();
        if (!relay->Start(server_.display(), {.request = request}, error)) {
            return false;
        }
        forms_.push_back({name, relay->display(),
                          fate == XRequestFate::kEnd ? "the connection to it was lost" : no_answer,
                          relay.get(), killed});
        relays_.push_back(std::move(relay));
        return true;
    };
    for (const auto& form : forms) {
        if (!add(form.name, form.request, form.fate, form.killed)) {
            return false;
        }
    }
    for (const XStop& stop : more) {
        if (!add(stop.name, stop.request, XRequestFate::kStall, false)) {
            return false;
        }
    }
    return true;
}

XStop PumpOfTheFirstTurns() {
    // SDL's start asks for the keyboard's state once; its event pump asks again on the first window's
    // focus.
    constexpr int kQueryKeymap = 44;
    return {"stops answering at the event pump of the loop's first turns (the focus's keyboard query)",
            AtRequest(kQueryKeymap, 1, XRequestFate::kStall)};
}

bool StoppingDisplays::KillTheHeld(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) const {
    for (std::size_t i = 0; i < forms_.size() && i < pids.size(); ++i) {
        if (!forms_[i].killed) {
            continue;
        }
        if (!WaitUntil([&] { return forms_[i].relay->Stalled() > 0; }, {}, limit)) {
            return false;
        }
        ::kill(pids[i], SIGKILL);
    }
    return true;
}

bool UnusableDisplays::Start(const std::string& xvfb, long long limit_seconds, std::string* error) {
    if (!server_.Start(xvfb, error) || !silent_.Start(error) ||
        !stalling_.Start("", {.link = [](int) { return XLink::kStall; }}, error) ||
        !first_forwarded_.Start(server_.display(),
                                {.link = [](int n) { return n % 2 == 0 ? XLink::kForward : XLink::kHold; }},
                                error) ||
        !first_held_.Start(server_.display(),
                           {.link = [](int n) { return n % 2 == 0 ? XLink::kHold : XLink::kForward; }},
                           error)) {
        return false;
    }
    const std::string nobody = ":" + std::to_string(7000 + getpid() % 1000);  // no X server listens there
    const std::string no_answer = "it did not answer within " + std::to_string(limit_seconds) + " seconds";
    forms_ = {
        {"", "", "no display is named: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {nobody, nobody, "the X server cannot be reached: "},
        {std::string("127.0.0.1:164\n") + kForgedLogLine, std::string("127.0.0.1:164\\n") + kForgedLogLine,
         "its name is not of the form"},
        {silent_.display(), silent_.display(), no_answer},
        {stalling_.display(), stalling_.display(), no_answer},
        {first_forwarded_.display(), first_forwarded_.display(), no_answer},
        {first_held_.display(), first_held_.display(), no_answer},
    };
    return true;
}

bool UsableDisplays::Start(const std::string& xvfb, const std::string& xauth, std::chrono::milliseconds delay,
                           std::string* error) {
    if (!server_.Start(xvfb, error) || !resetting_.Start(xvfb, error, "1280x1024x24", "", true)) {
        return false;
    }
    // A cookie as the SSH client makes one for the display it forwards, in the file of the program's
    // XAUTHORITY, written by xauth as sshd writes it: for the local family and this machine's name, which is
    // what libxcb looks up for a display on 127.0.0.1.
    std::random_device random;
    std::string cookie;
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(random() & 0xFF);
        cookie += static_cast<char>(byte);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    if (!forwarder_.Start(server_.display(), {.cookie = cookie, .as_ssh_client = true}, error) ||
        !counter_.Start(resetting_.display(), {}, error) ||
        !delayed_.Start(server_.display(), {.delay = delay}, error)) {
        return false;
    }
    const std::string authority = dir_.Sub("Xauthority");
    const std::string number = forwarder_.display().substr(forwarder_.display().find(':') + 1);
    if (RunToExit(xauth, {.args = {"-f", authority, "add", "unix:" + number, "MIT-MAGIC-COOKIE-1", hex},
                          .output = dir_.Sub("xauth.log")}) != 0) {
        *error = "xauth could not write the cookie";
        return false;
    }
    forms_ = {
        {"a display forwarded by ssh -X",
         forwarder_.display(),
         {"XAUTHORITY=" + authority},
         server_.display(),
         &forwarder_,
         true},
        {"a server that resets when its last client leaves",
         counter_.display(),
         {},
         resetting_.display(),
         &counter_},
        {"a server that answers each connection late", delayed_.display(), {}, server_.display(), &delayed_},
    };
    return true;
}

bool WindowShowsThrough(const UsableDisplay& display, pid_t pid, std::chrono::milliseconds limit) {
    const auto shown = [&] {
        return display.relay->Connections() >= 2 && !MappedWindows(display.server, pid).empty();
    };
    WaitUntil([&] { return shown() || !ChildRunning(pid); }, {}, limit, std::chrono::milliseconds(100));
    return shown();
}

namespace {

// What the namespace's child reports when it cannot go on: the step and its errno.
struct ChildFailure {
    int step;
    int error;
};
constexpr const char* kChildSteps[] = {"unshare",       "setgroups",   "uid_map",  "gid_map",
                                       "mount private", "resolv.conf", "nsswitch", "lo up",
                                       "port 53",       "output",      "exec"};

// In the forked child: only async-signal-safe calls (the test runs threads), then exec.
[[noreturn]] void FailChild(int report, int step) {
    const ChildFailure failure{step, errno};
    (void)!::write(report, &failure, sizeof failure);
    ::_exit(127);
}

void WriteWhole(int report, int step, const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text, std::strlen(text)) < 0) {
        FailChild(report, step);
    }
    ::close(fd);
}

}  // namespace

pid_t SpawnWithUnansweredNameLookups(const std::string& exe, const SpawnOptions& options,
                                     std::string* why_not) {
    // Bind-mounted by the child, which keeps them as long as the program runs.
    TempDir dir;
    const std::string resolv = dir.Sub("resolv.conf");
    const std::string nsswitch = dir.Sub("nsswitch.conf");
    {
        std::FILE* r = std::fopen(resolv.c_str(), "w");
        std::FILE* n = std::fopen(nsswitch.c_str(), "w");
        if (r == nullptr || n == nullptr) {
            *why_not = "the resolver's files cannot be written";
            return -1;
        }
        std::fputs("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n", r);
        std::fputs("passwd: files\ngroup: files\nhosts: files dns\n", n);
        std::fclose(r);
        std::fclose(n);
    }
    // Everything the child needs is made before the fork.
    const std::string uid_map = "0 " + std::to_string(::geteuid()) + " 1";
    const std::string gid_map = "0 " + std::to_string(::getegid()) + " 1";
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& arg : options.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::string mark;
    const std::vector<std::string> env = MarkedEnvironment(options.env, &mark);
    std::vector<char*> envp;
    for (const std::string& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.append ? O_APPEND : O_TRUNC);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *why_not = "pipe";
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // A group of its own, as Spawn's programs have.
        ::setpgid(0, 0);
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
            // Not root: the namespaces of a user namespace of its own, where it is root.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
                FailChild(report[1], 0);
            }
            WriteWhole(report[1], 1, "/proc/self/setgroups", "deny");
            WriteWhole(report[1], 2, "/proc/self/uid_map", uid_map.c_str());
            WriteWhole(report[1], 3, "/proc/self/gid_map", gid_map.c_str());
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            FailChild(report[1], 4);
        }
        if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            FailChild(report[1], 5);
        }
        if (::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
            FailChild(report[1], 6);
        }
        const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::memcpy(lo.ifr_name, "lo", 3);
        if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &lo) != 0) {
            FailChild(report[1], 7);
        }
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_RUNNING);
        if (::ioctl(control, SIOCSIFFLAGS, &lo) != 0) {
            FailChild(report[1], 7);
        }
        // The name server's port, bound and never read: a query waits its full time there, where a closed
        // port would refuse it at once. Left open across the exec: the program holds it.
        const int dns = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (dns < 0 || ::bind(dns, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            FailChild(report[1], 8);
        }
        if (!options.output.empty()) {
            const int out = ::open(options.output.c_str(), flags, 0644);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
                (options.error.empty() && ::dup2(out, STDERR_FILENO) < 0)) {
                FailChild(report[1], 9);
            }
        }
        if (!options.error.empty()) {
            const int err = ::open(options.error.c_str(), flags, 0644);
            if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) {
                FailChild(report[1], 9);
            }
        }
        ::execve(exe.c_str(), argv.data(), envp.data());
        FailChild(report[1], 10);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        *why_not = "fork";
        return -1;
    }
    // Nothing comes once the exec closed the pipe.
    ChildFailure failure{};
    ssize_t n = 0;
    do {
        n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        ::waitpid(pid, nullptr, 0);
        *why_not = std::string("the namespaces cannot be made here (") + kChildSteps[failure.step] + ": " +
                   std::strerror(failure.error) + ")";
        return -1;
    }
    WatchProgram(pid, mark);
    return pid;
}

}  // namespace testkit
