#pragma once
// The local publisher service: the stand-in for the publisher's HTTP services and CDN hosts in tests,
// benchmarks and the demo.
//
// It serves one folder over HTTP or HTTPS on loopback addresses only (127.0.0.0/8 and ::1): GET and HEAD with
// Content-Length and "Accept-Ranges: bytes", single byte ranges ("bytes=a-b", "bytes=a-", "bytes=-n")
// answered with 206 and Content-Range (416 when unsatisfiable; a request for several ranges gets the whole
// file with 200), an optional Content-MD5 header with the whole file's digest, and the routes of its
// RouteTable. Several addresses share one port, so a test has several "hosts". Faults (fault.h) make it
// misbehave per path.
//
// Threads: Start and Stop are called from one owning thread. Each address has its own listener thread and a
// pool of `threads` workers; a connection holds one worker while it is open. faults(), routes() and log() are
// thread-safe and may be used while the server runs.
//
// Shutdown: Stop (also run by the destructor) is prompt: it wakes every delayed or throttled answer, cuts
// every open connection (idle keep-alive connections too), and returns once all threads have ended; a route
// handler that is running is waited for. After Stop the object may be started again.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "publisher/fault.h"
#include "publisher/request_log.h"
#include "publisher/route_table.h"

namespace publisher {

enum class Md5Header {
    kNone,    // no Content-MD5 header
    kHex,     // 32 lower-case hexadecimal digits, as the launcher's downloader compares it
    kBase64,  // Base64 of the 16 digest bytes, as HTTP defines it
};

struct Options {
    // Folder served; empty: only routes answer.
    std::filesystem::path root{};
    // Numeric loopback addresses to listen on; all share one port.
    std::vector<std::string> addresses{"127.0.0.1"};
    // Port for every address; 0 picks a free one.
    int port = 0;
    bool tls = false;
    Md5Header content_md5 = Md5Header::kNone;
    // Worker threads per address: the number of connections served at once on it.
    std::size_t threads = 32;
    // How long an idle keep-alive connection waits for its next request before the server closes it.
    std::chrono::milliseconds keep_alive{5000};
};

// True for numeric addresses in 127.0.0.0/8 and for ::1.
bool IsLoopbackAddress(const std::string& address);

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds every address and starts serving. False, with a message in `error`, when an address is not a
    // loopback address, a port cannot be bound, or TLS material cannot be made; nothing is left running then.
    bool Start(const Options& options, std::string* error = nullptr);
    void Stop();
    bool running() const;

    int port() const;
    const std::vector<std::string>& addresses() const;
    // "http://127.0.0.1:PORT" (or https, or "[::1]") for the address with this index.
    std::string BaseUrl(std::size_t host = 0) const;
    // BaseUrl(host) + path; `path` starts with '/'.
    std::string Url(const std::string& path, std::size_t host = 0) const;

    // With TLS: a PEM file holding the CA that signed the server certificate (in a temp folder that lives as
    // long as this object), and its text. Empty without TLS.
    const std::string& ca_file() const;
    const std::string& ca_pem() const;

    FaultTable& faults();
    RouteTable& routes();
    RequestLog& log();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace publisher
