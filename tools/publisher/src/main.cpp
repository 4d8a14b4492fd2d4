// publisher: serves a folder on loopback for the demo and the benchmarks until SIGINT or SIGTERM.
//
//   publisher --root DIR [--port N] [--tls] [--bind 127.0.0.x]... [--ca-out FILE]
//             [--content-md5 hex|base64] [--throttle BYTES_PER_SECOND] [--sls-config FILE]
//             [--sdk-config FILE] [--request-log FILE]
//
// --request-log appends one line per request answered, as it is answered:
//   <METHOD> <path> host=<address> status=<status> range=<Range header, "-" when none>
// --sls-config adds the telemetry token and log services (tools/slsservice) with the options in FILE.
// --sdk-config adds the SDK routes (tools/sdkservice) with the options in FILE.
// Prints one "publisher: serving ..." line per address once it listens. Exit codes: 0 after a signal,
// 1 when the server cannot start, 2 for a wrong command line.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "publisher/server.h"
#include "sdkservice/sdk_service.h"
#include "slsservice/sls_service.h"

namespace {

constexpr const char* kUsage =
    "usage: publisher --root DIR [--port N] [--tls] [--bind 127.0.0.x]... [--ca-out FILE]\n"
    "                 [--content-md5 hex|base64] [--throttle BYTES_PER_SECOND] [--sls-config FILE]\n"
    "                 [--sdk-config FILE] [--request-log FILE]\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "publisher: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

bool ReadInt(std::string_view text, long long min, long long max, long long* value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size() && *value >= min && *value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    publisher::Options options;
    std::vector<std::string> binds;
    std::string ca_out;
    std::string sls_config;
    std::string sdk_config;
    std::string request_log;
    long long throttle = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        long long number = 0;
        if (arg == "--tls") {
            options.tls = true;
        } else if (!has_value) {
            return Usage("unknown option or missing value: " + std::string(arg));
        } else if (arg == "--root") {
            options.root = argv[++i];
        } else if (arg == "--port") {
            if (!ReadInt(argv[++i], 0, 65535, &number)) {
                return Usage("--port takes a number from 0 to 65535");
            }
            options.port = static_cast<int>(number);
        } else if (arg == "--bind") {
            binds.emplace_back(argv[++i]);
        } else if (arg == "--sls-config") {
            sls_config = argv[++i];
        } else if (arg == "--sdk-config") {
            sdk_config = argv[++i];
        } else if (arg == "--request-log") {
            request_log = argv[++i];
        } else if (arg == "--ca-out") {
            ca_out = argv[++i];
        } else if (arg == "--content-md5") {
            const std::string_view kind = argv[++i];
            if (kind == "hex") {
                options.content_md5 = publisher::Md5Header::kHex;
            } else if (kind == "base64") {
                options.content_md5 = publisher::Md5Header::kBase64;
            } else {
                return Usage("--content-md5 takes hex or base64");
            }
        } else if (arg == "--throttle") {
            if (!ReadInt(argv[++i], 1, 1LL << 40, &throttle)) {
                return Usage("--throttle takes a positive number of bytes per second");
            }
        } else {
            return Usage("unknown option: " + std::string(arg));
        }
    }
    if (options.root.empty()) {
        return Usage("--root is required");
    }
    if (!binds.empty()) {
        options.addresses = binds;
    }

    // Signals are taken by sigwait below; block them before any server thread exists so none of them gets
    // one.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::optional<slsservice::SlsService> sls;
    if (!sls_config.empty()) {
        slsservice::ServiceOptions sls_options;
        std::string sls_error;
        if (!slsservice::LoadServiceOptions(sls_config, sls_options, sls_error)) {
            std::fprintf(stderr, "publisher: %s\n", sls_error.c_str());
            return 1;
        }
        sls.emplace(std::move(sls_options));
    }

    std::optional<sdkservice::SdkService> sdk;
    if (!sdk_config.empty()) {
        sdkservice::ServiceOptions sdk_options;
        std::string sdk_error;
        if (!sdkservice::LoadServiceOptions(sdk_config, sdk_options, sdk_error)) {
            std::fprintf(stderr, "publisher: %s\n", sdk_error.c_str());
            return 1;
        }
        sdk.emplace(std::move(sdk_options));
    }

    publisher::Server server;
    if (throttle > 0) {
        server.faults().Set("*", {.throttle_bytes_per_second = throttle});
    }
    std::string error;
    if (!server.Start(options, &error)) {
        std::fprintf(stderr, "publisher: %s\n", error.c_str());
        return 1;
    }
    if (sls) {
        sls->Install(server);
    }
    if (sdk) {
        sdk->Install(server);
    }
    if (options.tls && !ca_out.empty()) {
        std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
        out << server.ca_pem();
        out.close();
        if (!out) {
            std::fprintf(stderr, "publisher: cannot write %s\n", ca_out.c_str());
            return 1;
        }
    }
    for (std::size_t i = 0; i < server.addresses().size(); ++i) {
        std::printf("publisher: serving %s on %s/\n", options.root.c_str(), server.BaseUrl(i).c_str());
    }
    if (sls) {
        std::printf("publisher: telemetry services on %s%s and %s%s*\n", server.BaseUrl().c_str(),
                    slsservice::kTokenPath, server.BaseUrl().c_str(), slsservice::kUploadPrefix);
    }
    if (sdk) {
        std::printf("publisher: SDK services on %s%s\n", server.BaseUrl().c_str(),
                    sdkservice::kUserCountryPath);
    }
    if (options.tls) {
        std::printf("publisher: CA file %s\n", ca_out.empty() ? server.ca_file().c_str() : ca_out.c_str());
    }
    std::fflush(stdout);

    // The request log is written by a thread of its own, which follows the server's log as it grows.
    std::atomic<bool> stopping{false};
    std::thread log_writer;
    if (!request_log.empty()) {
        std::ofstream out(request_log, std::ios::app);
        if (!out) {
            std::fprintf(stderr, "publisher: cannot write %s\n", request_log.c_str());
            server.Stop();
            return 1;
        }
        log_writer = std::thread([&server, &stopping, out = std::move(out)]() mutable {
            std::size_t written = 0;
            for (;;) {
                const bool last = stopping.load();
                server.log().WaitUntil(
                    [&](const std::vector<publisher::Request>& entries) {
                        return entries.size() > written || stopping.load();
                    },
                    std::chrono::milliseconds(200));
                const std::vector<publisher::Request> entries = server.log().Entries();
                for (; written < entries.size(); ++written) {
                    const publisher::Request& r = entries[written];
                    const std::string range = r.Range();
                    out << r.method << ' ' << r.path << " host=" << r.host << " status=" << r.status
                        << " range=" << (range.empty() ? "-" : range) << '\n';
                }
                out.flush();
                if (last)
                    return;
            }
        });
    }

    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
    stopping = true;
    if (log_writer.joinable()) {
        log_writer.join();
    }
    return 0;
}
