/*
 * Runs the publisher on one port across several loopback addresses: one ConnectionServer per
 * address, each listening on its own thread, all passing every request to one Responder that
 * shares the fault table, routes, log and stop signal. Start checks the options, makes the root
 * canonical, optionally generates TLS material and writes the CA certificate to a temporary
 * folder, binds every address, then waits until every listener runs. Stop triggers the stop signal
 * so delayed and throttled answers end, halts each listener and joins its thread. The temporary
 * folder is removed with the Impl.
 */
#include "publisher/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "connection_server.h"
#include "publisher/tls_material.h"
#include "responder.h"
#include "stop_signal.h"

namespace publisher {
namespace {

// With a free port asked for, every address must get the same one; another process may hold it on a later
// address, so the whole set is bound again on a new port a bounded number of times.
constexpr int kBindAttempts = 16;
// Bounds the wait for each listener to report running; past it, Start halts everything and fails.
constexpr auto kStartTimeout = std::chrono::seconds(10);

std::shared_ptr<SSL_CTX> MakeServerContext(const TlsMaterial& material, std::string* error) {
    // Only TLS 1.2 and later are accepted.
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    auto fail = [&](const char* what) {
        if (error) {
            *error = what;
        }
        // Clears OpenSSL's per-thread error queue, so a failure here leaves nothing behind for
        // later OpenSSL calls on this thread.
        ERR_clear_error();
        return nullptr;
    };
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
        return fail("cannot make the TLS context");
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
        BIO_new_mem_buf(material.server_cert_pem.data(), static_cast<int>(material.server_cert_pem.size())),
        BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
        BIO_new_mem_buf(material.server_key_pem.data(), static_cast<int>(material.server_key_pem.size())),
        BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // SSL_CTX_check_private_key refuses a key that does not match the certificate.
    if (!cert || !key || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
        return fail("cannot load the server certificate");
    }
    return ctx;
}

std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/publisher-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the created folder's name. Failure gives
    // an empty string, which Start reports.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checking good() after close catches a failed open, write or flush.
    return out.good();
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// responder is declared after the members it refers to, so they are built before it and destroyed
// after it. It holds a reference to options, so it reads whatever Start stores there.
struct Server::Impl {
    struct Host {
        std::unique_ptr<ConnectionServer> server;
        std::thread thread;
    };

    Options options;
    int port = 0;
    bool running = false;
    std::vector<Host> hosts;
    std::string scheme = "http";
    std::string temp_dir;
    std::string ca_file;
    std::string ca_pem;

    FaultTable faults;
    RouteTable routes;
    RequestLog log;
    StopSignal stop;
    Responder responder{options, faults, routes, log, stop};

    ~Impl() {
        if (!temp_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(temp_dir, ec);
        }
    }

    std::unique_ptr<ConnectionServer> MakeServer(const std::shared_ptr<SSL_CTX>& tls) {
        // Keep-alive is clamped to 1 ms .. INT_MAX ms, so zero or a negative value becomes 1 ms
        // and a huge value fits the int.
        const auto keep_alive_ms =
            std::clamp<std::chrono::milliseconds::rep>(options.keep_alive.count(), 1, INT_MAX);
        auto server = std::make_unique<ConnectionServer>(tls, static_cast<int>(keep_alive_ms));
        const std::size_t threads = options.threads > 0 ? options.threads : 1;
        // A thread count of 0 becomes 1. cpp-httplib owns and deletes the pool this factory
        // creates.
        server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // cpp-httplib's default sets SO_REUSEPORT, which would let two servers of parallel tests share a
        // port.
        server->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        server->set_tcp_nodelay(true);
        auto answer = [this](const httplib::Request& request, httplib::Response& response) {
            responder.Answer(request, response);
        };
        // Every path of every method goes to Answer. cpp-httplib serves HEAD through the Get
        // handler, which is how Answer sees HEAD.
        server->Get(".*", answer);
        server->Post(".*", answer);
        server->Put(".*", answer);
        server->Patch(".*", answer);
        server->Delete(".*", answer);
        server->Options(".*", answer);
        // The logger runs for every response, including those cpp-httplib made without a handler;
        // LogRefused uses BeginRequest's flag to log only those.
        server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
            responder.LogRefused(request, response);
        });
        server->set_before_request(&Responder::BeginRequest);
        return server;
    }

    // Binds every address on one port; false leaves nothing bound.
    bool Bind(const std::shared_ptr<SSL_CTX>& tls, std::string* error) {
        for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
            hosts.clear();
            int chosen = options.port;
            bool bound = true;
            for (const auto& address : options.addresses) {
                auto server = MakeServer(tls);
                if (chosen == 0) {
                    chosen = server->bind_to_any_port(address);
                    bound = chosen > 0;
                } else {
                    bound = server->bind_to_port(address, chosen);
                }
                if (!bound) {
                    break;
                }
                // Only bound servers are kept; hosts.clear() at the top of each attempt drops the
                // previous attempt's servers.
                hosts.push_back(Host{std::move(server), {}});
            }
            if (bound) {
                port = chosen;
                return true;
            }
            if (options.port != 0) {
                break;
            }
        }
        hosts.clear();
        if (error) {
            *error = "cannot bind port " + std::to_string(options.port) + " on every address";
        }
        return false;
    }

    // The stop signal is triggered first, so in-flight delayed or throttled answers end and the
    // joins below do not wait on them. Every listener is halted before any join. With no hosts,
    // calling it again only triggers the signal.
    void Halt() {
        stop.Trigger();
        for (auto& host : hosts) {
            host.server->Halt();
        }
        for (auto& host : hosts) {
            if (host.thread.joinable()) {
                host.thread.join();
            }
        }
        hosts.clear();
        running = false;
    }
};

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
    // Stop also runs for a server never started, which only triggers the stop signal.
    Stop();
}

bool Server::Start(const Options& options, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = what;
        }
        return false;
    };
    Impl& impl = *impl_;
    if (impl.running) {
        return fail("the server is running already");
    }
    if (options.addresses.empty()) {
        return fail("no address to listen on");
    }
    std::set<std::string> unique;
    for (const auto& address : options.addresses) {
        // Every address must be a loopback literal and appear only once; the first bad one fails
        // the start.
        if (!IsLoopbackAddress(address)) {
            return fail("refusing to listen on a non-loopback address: " + address);
        }
        if (!unique.insert(address).second) {
            return fail("address given twice: " + address);
        }
    }
    if (options.port < 0 || options.port > 65535) {
        return fail("port out of range: " + std::to_string(options.port));
    }
    impl.options = options;
    if (!options.root.empty()) {
        std::error_code ec;
        // The root is made canonical because Resolve's containment test compares canonical paths.
        impl.options.root = std::filesystem::canonical(options.root, ec);
        if (ec || !std::filesystem::is_directory(impl.options.root, ec)) {
            return fail("not a folder: " + options.root.string());
        }
    }

    std::shared_ptr<SSL_CTX> tls;
    impl.scheme = options.tls ? "https" : "http";
    // Cleared on each start, so a plain HTTP restart does not report an earlier CA.
    impl.ca_pem.clear();
    impl.ca_file.clear();
    if (options.tls) {
        TlsMaterial material;
        std::string why;
        if (!TlsMaterial::Generate(options.addresses, &material, &why)) {
            return fail("cannot make TLS material: " + why);
        }
        tls = MakeServerContext(material, &why);
        if (!tls) {
            return fail(why);
        }
        // The temporary folder is made once and reused by later starts; the Impl's destructor
        // removes it.
        if (impl.temp_dir.empty()) {
            impl.temp_dir = MakeTempDir();
        }
        const std::string ca_file = impl.temp_dir + "/ca.pem";
        if (impl.temp_dir.empty() || !WriteTextFile(ca_file, material.ca_cert_pem)) {
            return fail("cannot write the CA file");
        }
        impl.ca_file = ca_file;
        impl.ca_pem = material.ca_cert_pem;
    }

    // Reset before binding, so a signal left by an earlier Stop does not end the new server's
    // answers.
    impl.stop.Reset();
    if (!impl.Bind(tls, error)) {
        return false;
    }
    for (auto& host : impl.hosts) {
        // Each listener runs on its own thread. It gets the raw pointer because hosts owns the
        // server until Halt joins the thread.
        host.thread = std::thread([server = host.server.get()] { server->listen_after_bind(); });
    }
    // Stop must not run before every listener has started (see ConnectionServer::Halt); wait for them,
    // bounded.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (auto& host : impl.hosts) {
        // Polls every millisecond until this listener reports running or the shared deadline
        // passes.
        while (!host.server->is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!host.server->is_running()) {
            impl.Halt();
            return fail("a listener did not start");
        }
    }
    // Set only once every listener runs.
    impl.running = true;
    return true;
}

void Server::Stop() {
    if (impl_) {
        impl_->Halt();
    }
}

bool Server::running() const {
    return impl_->running;
}
int Server::port() const {
    return impl_->port;
}
const std::vector<std::string>& Server::addresses() const {
    return impl_->options.addresses;
}

std::string Server::BaseUrl(std::size_t host) const {
    const auto& addresses = impl_->options.addresses;
    if (host >= addresses.size()) {
        return {};
    }
    const std::string& address = addresses[host];
    const bool v6 = address.find(':') != std::string::npos;
    return impl_->scheme + "://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(impl_->port);
}

std::string Server::Url(const std::string& path, std::size_t host) const {
    return BaseUrl(host) + path;
}

const std::string& Server::ca_file() const {
    return impl_->ca_file;
}
const std::string& Server::ca_pem() const {
    return impl_->ca_pem;
}
FaultTable& Server::faults() {
    return impl_->faults;
}
RouteTable& Server::routes() {
    return impl_->routes;
}
RequestLog& Server::log() {
    return impl_->log;
}

}  // namespace publisher
