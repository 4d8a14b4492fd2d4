#include "display_probe.h"

#include <duilib/display.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace DuiLib::detail {

namespace {

using Clock = std::chrono::steady_clock;

enum class Outcome {
    Answered,     // SDL's start failed for a reason of its own (a refused authorisation, say)
    Unreachable,  // refused, absent or closed at once: why SDL's start failed there
    Silent,       // connected, but no answer before the deadline
};

struct Probe {
    Outcome outcome = Outcome::Unreachable;
    std::string why;
};

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for events on fd until the deadline: the events that came, 0 at the deadline.
short PollBefore(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (ready > 0) {
            return p.revents;
        }
        if (ready == 0 || errno != EINTR) {
            return 0;
        }
    }
}

class Socket {
public:
    explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Connects within the deadline: 0, ETIMEDOUT at the deadline, else the errno of the failure.
int ConnectBefore(const Socket& socket, const sockaddr* address, socklen_t length,
                  Clock::time_point deadline) {
    if (socket.fd() < 0) {
        return errno;
    }
    for (;;) {
        if (::connect(socket.fd(), address, length) == 0) {
            return 0;
        }
        if (errno == EINPROGRESS || errno == EINTR) {
            break;
        }
        // A local server's queue of connections is full: Xlib's connect would wait until it takes them.
        if (errno != EAGAIN) {
            return errno;
        }
        if (MillisecondsLeft(deadline) == 0) {
            return ETIMEDOUT;
        }
        ::poll(nullptr, 0, std::min(MillisecondsLeft(deadline), 20));
    }
    if (PollBefore(socket.fd(), POLLOUT, deadline) == 0) {
        return ETIMEDOUT;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return errno;
    }
    return error;
}

// Sends the request on a connected socket and waits for the first bytes of the answer.
Probe AskBefore(const Socket& socket, const void* request, std::size_t size, Clock::time_point deadline,
                const char* server) {
    const auto* bytes = static_cast<const char*>(request);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(socket.fd(), bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (PollBefore(socket.fd(), POLLOUT, deadline) == 0) {
                return {Outcome::Silent, {}};
            }
        } else if (n < 0 && errno != EINTR) {
            return {Outcome::Unreachable, std::string(server) + " cannot be asked: " + std::strerror(errno)};
        }
    }
    for (;;) {
        if (PollBefore(socket.fd(), POLLIN, deadline) == 0) {
            return {Outcome::Silent, {}};
        }
        char answer[64];
        const ssize_t n = ::recv(socket.fd(), answer, sizeof answer, 0);
        if (n > 0) {
            return {Outcome::Answered, {}};
        }
        if (n == 0) {
            return {Outcome::Unreachable, std::string(server) + " closed the connection without an answer"};
        }
        if (errno != EINTR && errno != EAGAIN) {
            return {Outcome::Unreachable, std::string(server) + " cannot be asked: " + std::strerror(errno)};
        }
    }
}

Probe Unreached(const char* server, int error) {
    return {error == ETIMEDOUT ? Outcome::Silent : Outcome::Unreachable,
            std::string(server) + " cannot be reached: " + std::strerror(error)};
}

// A local socket by path; abstract: in Linux's abstract namespace (a NUL byte before the name).
Probe AskLocal(const std::string& path, bool abstract, const void* request, std::size_t size,
               Clock::time_point deadline, const char* server) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        return {Outcome::Unreachable,
                std::string(server) + " cannot be reached: its socket path is too long"};
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    Socket socket(AF_UNIX);
    if (const int error =
            ConnectBefore(socket, reinterpret_cast<const sockaddr*>(&address), length, deadline)) {
        return Unreached(server, error);
    }
    return AskBefore(socket, request, size, deadline, server);
}

// --- X11 ---------------------------------------------------------------------------------------------

constexpr const char kXServer[] = "the X server";

// Where DISPLAY leads, read as libxcb reads it: "[protocol/][host]:number[.screen]", the host in brackets
// for an IPv6 address, or "/path/to/socket:number[.screen]", the full path of a local socket.
struct XAddress {
    std::string protocol;  // "", "unix", "tcp", "inet" or "inet6"
    std::string host;      // "" or "unix" for the local socket of the number; a path for a socket of its own
    int number = 0;
};

std::optional<XAddress> ParseXDisplay(std::string_view name) {
    XAddress out;
    const bool full_path = !name.empty() && name.front() == '/';
    std::string_view rest = name;
    if (!full_path) {
        if (const std::size_t slash = rest.rfind('/'); slash != std::string_view::npos) {
            out.protocol = std::string(rest.substr(0, slash));
            rest.remove_prefix(slash + 1);
        }
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view digits = rest.substr(colon + 1);
    std::string_view screen;
    if (const std::size_t dot = digits.find('.'); dot != std::string_view::npos) {
        screen = digits.substr(dot + 1);
        digits = digits.substr(0, dot);
        if (screen.empty()) {
            return std::nullopt;
        }
    }
    const auto all_digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (digits.empty() || digits.size() > 6 || !all_digits(digits) || !all_digits(screen)) {
        return std::nullopt;
    }
    out.number = std::atoi(std::string(digits).c_str());
    out.host = std::string(rest.substr(0, colon));
    if (full_path) {
        // The socket is named by the whole display, its screen left out unless the socket's name has it.
        struct stat st {};
        const std::string whole(name);
        const bool whole_is_socket = ::stat(whole.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        out.protocol = "unix";
        out.host = whole_is_socket ? whole : std::string(name.substr(0, colon + 1 + digits.size()));
    }
    return out;
}

// The connection setup request without authorisation: byte order (little-endian), protocol 11.0, empty
// authorisation name and data. Any answer (Success, Failed, Authenticate) says that the server answers.
constexpr std::uint8_t kXSetupRequest[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

Probe AskXOverTcp(const XAddress& address, Clock::time_point deadline) {
    if (!address.protocol.empty() && address.protocol != "tcp" && address.protocol != "inet" &&
        address.protocol != "inet6") {
        return {Outcome::Unreachable, "its protocol \"" + address.protocol + "\" is none X11 speaks"};
    }
    std::string host = address.host.empty() ? "localhost" : address.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = address.protocol == "inet"    ? AF_INET
                      : address.protocol == "inet6" ? AF_INET6
                                                    : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + address.number);
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        return {Outcome::Unreachable, std::string("its host cannot be found: ") + ::gai_strerror(rc)};
    }
    Probe probe{Outcome::Unreachable, std::string(kXServer) + " cannot be reached"};
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        Socket socket(a->ai_family);
        if (const int error = ConnectBefore(socket, a->ai_addr, a->ai_addrlen, deadline)) {
            probe = Unreached(kXServer, error);
            if (probe.outcome == Outcome::Silent) {
                break;
            }
            continue;
        }
        probe = AskBefore(socket, kXSetupRequest, sizeof kXSetupRequest, deadline, kXServer);
        break;
    }
    ::freeaddrinfo(found);
    return probe;
}

// As libxcb opens a display: a host that is neither empty nor "unix" over TCP; else the socket of the
// number in Linux's abstract namespace, then in /tmp/.X11-unix, then, for no host and no protocol, TCP on
// this machine.
Probe AskX(const std::string& display, Clock::time_point deadline) {
    if (display.empty()) {
        return {Outcome::Unreachable, "DISPLAY is not set"};
    }
    const std::optional<XAddress> address = ParseXDisplay(display);
    if (!address) {
        return {Outcome::Unreachable, "its name is not of the form [host]:number[.screen]"};
    }
    if (!address->host.empty() && address->host.front() == '/') {
        return AskLocal(address->host, false, kXSetupRequest, sizeof kXSetupRequest, deadline, kXServer);
    }
    if (address->protocol != "unix" && !address->host.empty() && address->host != "unix") {
        return AskXOverTcp(*address, deadline);
    }
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(address->number);
    Probe probe = AskLocal(path, true, kXSetupRequest, sizeof kXSetupRequest, deadline, kXServer);
    if (probe.outcome == Outcome::Unreachable) {
        probe = AskLocal(path, false, kXSetupRequest, sizeof kXSetupRequest, deadline, kXServer);
    }
    if (probe.outcome == Outcome::Unreachable && address->protocol.empty() && address->host.empty()) {
        if (Probe tcp = AskXOverTcp(*address, deadline); tcp.outcome != Outcome::Unreachable) {
            return tcp;
        }
    }
    return probe;
}

// --- Wayland -----------------------------------------------------------------------------------------

constexpr const char kCompositor[] = "the Wayland compositor";

// As libwayland finds the compositor: an absolute name is the socket, any other lies in XDG_RUNTIME_DIR;
// no name is "wayland-0".
Probe AskWayland(std::string name, Clock::time_point deadline) {
    if (name.empty()) {
        name = "wayland-0";
    }
    if (name.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0') {
            return {Outcome::Unreachable, "XDG_RUNTIME_DIR is not set"};
        }
        name = std::string(runtime) + "/" + name;
    }
    // wl_display (object 1).sync (opcode 0, 12 bytes) with the new wl_callback 2, in the machine's order.
    const std::uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
    return AskLocal(name, false, sync, sizeof sync, deadline, kCompositor);
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The drivers SDL's video tries, in its order: those SDL_VIDEODRIVER lists, else the X server when
// DISPLAY names one and the compositor when WAYLAND_DISPLAY does.
std::vector<std::string> DriversToTry() {
    std::vector<std::string> drivers;
    const std::string asked = Environment("SDL_VIDEODRIVER");
    if (asked.empty()) {
        if (!Environment("DISPLAY").empty()) {
            drivers.emplace_back("x11");
        }
        if (!Environment("WAYLAND_DISPLAY").empty()) {
            drivers.emplace_back("wayland");
        }
        return drivers;
    }
    std::size_t start = 0;
    while (start <= asked.size()) {
        const std::size_t end = std::min(asked.find(',', start), asked.size());
        std::string driver = asked.substr(start, end - start);
        for (char& c : driver) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (!driver.empty()) {
            drivers.push_back(std::move(driver));
        }
        start = end + 1;
    }
    return drivers;
}

}  // namespace

std::string NoAnswerFailure() {
    return "it did not answer within " + std::to_string(kDisplayStartLimit.count()) + " seconds";
}

std::string DiagnoseDisplay(Clock::time_point deadline) {
    std::string why;
    for (const std::string& driver : DriversToTry()) {
        Probe probe;
        if (driver == "x11") {
            probe = AskX(Environment("DISPLAY"), deadline);
        } else if (driver == "wayland") {
            probe = AskWayland(Environment("WAYLAND_DISPLAY"), deadline);
        } else {
            return {};  // a driver without a server: SDL's own reason says why it did not start
        }
        if (probe.outcome == Outcome::Answered) {
            return {};
        }
        if (probe.outcome == Outcome::Silent) {
            return NoAnswerFailure();
        }
        why += (why.empty() ? "" : "; ") + probe.why;
    }
    return why.empty() ? "no display is named" : why;
}

}  // namespace DuiLib::detail
