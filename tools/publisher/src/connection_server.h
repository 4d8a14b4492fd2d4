#pragma once
// One listening address of the publisher: cpp-httplib's request parsing and routing over a connection loop of
// our own.
//
// cpp-httplib's own loop keeps an idle keep-alive connection until its keep-alive time-out even after stop(),
// and its HTTPS server gives no access to the connections either; a test would then wait seconds for its
// server to end. Here every open connection is known, so Halt() cuts them all at once. TLS connections are
// accepted with our own SSL_CTX and served through the same loop.
//
// Threads: cpp-httplib's listener thread accepts, its worker pool runs one connection per worker. Halt() may
// be called from any thread, also before the listener thread has started.

#include <httplib.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <set>

namespace publisher {

class ConnectionServer : public httplib::Server {
public:
    // `tls`: the context of an HTTPS server; null for plain HTTP. `keep_alive_ms`: how long an idle
    // connection waits for its next request.
    ConnectionServer(std::shared_ptr<SSL_CTX> tls, int keep_alive_ms);
    ~ConnectionServer() override;

    // Closes the listening socket and cuts every open connection; later connections are refused.
    void Halt();

    // Called before each request is handed to cpp-httplib, on the worker thread that serves it.
    void set_before_request(std::function<void()> hook) { before_request_ = std::move(hook); }

private:
    bool process_and_close_socket(socket_t sock) override;
    bool Track(socket_t sock);
    void Untrack(socket_t sock);

    std::shared_ptr<SSL_CTX> tls_;
    const int keep_alive_ms_;
    std::function<void()> before_request_;
    std::mutex mutex_;
    std::set<socket_t> open_;
    bool halted_ = false;
};

}  // namespace publisher
