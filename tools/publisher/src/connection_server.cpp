#include "connection_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace publisher {
namespace {

constexpr int kReadTimeoutMs = 30'000;
constexpr int kWriteTimeoutMs = 30'000;
constexpr int kMaxRequestsPerConnection = 100;

// Waits for `events` on the socket; false on time-out or error.
bool WaitFor(socket_t sock, short events, int timeout_ms) {
    pollfd pfd{sock, events, 0};
    for (;;) {
        const int n = poll(&pfd, 1, timeout_ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0;
    }
}

void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
        port = ntohs(in.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
        port = ntohs(in6.sin6_port);
    }
    ip = text;
}

class SocketStream : public httplib::Stream {
public:
    explicit SocketStream(socket_t sock) : sock_(sock) {}

    using httplib::Stream::write;

    bool is_readable() const override { return WaitFor(sock_, POLLIN, kReadTimeoutMs); }
    bool is_writable() const override { return WaitFor(sock_, POLLOUT, kWriteTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (!is_readable()) {
            return -1;
        }
        for (;;) {
            const ssize_t n = recv(sock_, ptr, size, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n;
        }
    }

    // Writes everything or fails: cpp-httplib sends the status line and headers with one call. The socket
    // blocks, bounded by SO_SNDTIMEO; no poll() first, as cpp-httplib asks is_writable() before each piece.
    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return -1;
            }
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t length = sizeof(addr);
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            AddressOf(addr, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t length = sizeof(addr);
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            AddressOf(addr, ip, port);
        }
    }

    socket_t socket() const override { return sock_; }

    // Waits for the next request of a keep-alive connection.
    virtual bool WaitRequest(int timeout_ms) { return WaitFor(sock_, POLLIN, timeout_ms); }
    virtual void Finish() {}

protected:
    socket_t sock_;
};

// TLS over a blocking socket whose SO_RCVTIMEO and SO_SNDTIMEO bound every OpenSSL call.
class TlsStream : public SocketStream {
public:
    static std::unique_ptr<TlsStream> Accept(SSL_CTX* ctx, socket_t sock) {
        ERR_clear_error();
        SSL* ssl = SSL_new(ctx);
        if (ssl == nullptr) {
            return nullptr;
        }
        auto stream = std::unique_ptr<TlsStream>(new TlsStream(sock, ssl));
        if (SSL_set_fd(ssl, sock) != 1 || SSL_accept(ssl) != 1) {
            // A client that refuses our certificate ends here.
            ERR_clear_error();
            return nullptr;
        }
        return stream;
    }

    ~TlsStream() override { SSL_free(ssl_); }

    using httplib::Stream::write;

    bool is_readable() const override { return SSL_pending(ssl_) > 0 || SocketStream::is_readable(); }

    ssize_t read(char* ptr, size_t size) override {
        if (SSL_pending(ssl_) == 0 && !SocketStream::is_readable()) {
            return -1;
        }
        ERR_clear_error();
        const int n = SSL_read(ssl_, ptr, static_cast<int>(size > INT_MAX ? INT_MAX : size));
        if (n > 0) {
            return n;
        }
        return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        while (sent < size) {
            ERR_clear_error();
            const size_t part = size - sent > INT_MAX ? INT_MAX : size - sent;
            const int n = SSL_write(ssl_, ptr + sent, static_cast<int>(part));
            if (n <= 0) {
                return -1;
            }
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    bool WaitRequest(int timeout_ms) override {
        return SSL_pending(ssl_) > 0 || SocketStream::WaitRequest(timeout_ms);
    }

    void Finish() override {
        ERR_clear_error();
        SSL_shutdown(ssl_);  // sends close_notify; the peer's answer is not awaited
        ERR_clear_error();
    }

private:
    TlsStream(socket_t sock, SSL* ssl) : SocketStream(sock), ssl_(ssl) {}

    SSL* ssl_;
};

void SetSocketOptions(socket_t sock) {
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    timeval read_timeout{kReadTimeoutMs / 1000, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof(read_timeout));
    timeval write_timeout{kWriteTimeoutMs / 1000, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof(write_timeout));
}

}  // namespace

ConnectionServer::ConnectionServer(std::shared_ptr<SSL_CTX> tls, int keep_alive_ms)
    : tls_(std::move(tls)), keep_alive_ms_(keep_alive_ms) {
    // Only for the Keep-Alive header cpp-httplib writes; the loop below applies the limits.
    set_keep_alive_max_count(kMaxRequestsPerConnection);
    set_keep_alive_timeout(std::max(1, keep_alive_ms / 1000));
    set_read_timeout(kReadTimeoutMs / 1000);
    set_write_timeout(kWriteTimeoutMs / 1000);
}

ConnectionServer::~ConnectionServer() {
    Halt();
}

void ConnectionServer::Halt() {
    // cpp-httplib's stop() does nothing before its listener thread runs; closing the socket ourselves covers
    // that case too, and the listener loop ends once it sees the socket gone.
    socket_t listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener != INVALID_SOCKET) {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
    }
    std::lock_guard lock(mutex_);
    halted_ = true;
    for (socket_t sock : open_) {
        // Wakes the worker blocked on this connection; the worker closes the socket.
        ::shutdown(sock, SHUT_RDWR);
    }
}

bool ConnectionServer::Track(socket_t sock) {
    std::lock_guard lock(mutex_);
    if (halted_) {
        return false;
    }
    open_.insert(sock);
    return true;
}

void ConnectionServer::Untrack(socket_t sock) {
    // Under the lock, so Halt() never shuts down a descriptor number that was closed and reused meanwhile.
    std::lock_guard lock(mutex_);
    open_.erase(sock);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    bool ok = false;
    if (Track(sock)) {
        SetSocketOptions(sock);
        std::unique_ptr<SocketStream> stream;
        if (tls_) {
            stream = TlsStream::Accept(tls_.get(), sock);
        } else {
            stream = std::make_unique<SocketStream>(sock);
        }
        for (int served = 0; stream && served < kMaxRequestsPerConnection; ++served) {
            if (!stream->WaitRequest(keep_alive_ms_)) {
                break;
            }
            if (before_request_) {
                before_request_();
            }
            bool closed = false;
            const bool last = served + 1 == kMaxRequestsPerConnection;
            ok = process_request(*stream, last, closed, nullptr);
            if (!ok || closed) {
                break;
            }
        }
        if (stream) {
            stream->Finish();
        }
        stream.reset();
        ::shutdown(sock, SHUT_RDWR);
        Untrack(sock);
    }
    ::close(sock);
    return ok;
}

}  // namespace publisher
