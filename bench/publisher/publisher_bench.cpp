// Serves a 1 GiB file from the local publisher service and fetches it with libcurl over loopback: one HTTP
// connection, four ranged HTTP connections at once (as the downloader does), and one HTTPS connection.
// Prints MB/s (10^6 bytes per second) for each. Usage: publisher_bench [size_in_MiB]

#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "publisher/pattern_file.h"
#include "publisher/server.h"

namespace {

// Per-connection byte counter; Fetch sizes the sinks vector before taking any pointer into it, so
// each pointer handed to CURLOPT_WRITEDATA stays valid.
struct Sink {
    std::uint64_t bytes = 0;
};

// Discards the body and only adds its length. Returning the full size*count tells libcurl the data
// was taken, since any other value aborts the transfer.
size_t Count(char*, size_t size, size_t count, void* sink) {
    static_cast<Sink*>(sink)->bytes += size * count;
    return size * count;
}

// Fetches `url` over `connections` ranged connections at once; answers the bytes received and seconds taken.
bool Fetch(const std::string& url, const std::string& ca_file, std::uint64_t size, int connections,
           double* seconds) {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    std::vector<Sink> sinks(static_cast<std::size_t>(connections));
    // Example: 1073741824 bytes over 4 connections gives a part of 268435456, so connection 0 asks
    // for 0-268435455 and connection 3 asks for 805306368-1073741823.
    const std::uint64_t part = size / static_cast<std::uint64_t>(connections);
    for (int i = 0; i < connections; ++i) {
        CURL* curl = curl_easy_init();
        const std::uint64_t first = part * static_cast<std::uint64_t>(i);
        // The last connection ends at size - 1, so it also takes any remainder when size does not
        // divide evenly.
        const std::uint64_t last = i + 1 == connections ? size - 1 : first + part - 1;
        const std::string range = std::to_string(first) + "-" + std::to_string(last);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // A single connection sends no Range header and fetches the whole file.
        if (connections > 1) {
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        }
        if (!ca_file.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Count);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sinks[static_cast<std::size_t>(i)]);
        curl_multi_add_handle(multi, curl);
        handles.push_back(curl);
    }
    // The clock starts after every handle is set up, so only the transfers are timed.
    const auto start = std::chrono::steady_clock::now();
    int running = 0;
    do {
        // Perform drives all the transfers, then poll waits up to 1000 ms for activity; the loop
        // ends when no transfer is still running.
        curl_multi_perform(multi, &running);
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    } while (running > 0);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::uint64_t total = 0;
    bool ok = true;
    CURLMsg* msg = nullptr;
    int left = 0;
    while ((msg = curl_multi_info_read(multi, &left)) != nullptr) {
        // Every completion message must be DONE with CURLE_OK; one failure keeps ok false.
        ok = ok && msg->msg == CURLMSG_DONE && msg->data.result == CURLE_OK;
    }
    for (std::size_t i = 0; i < handles.size(); ++i) {
        total += sinks[i].bytes;
        curl_multi_remove_handle(multi, handles[i]);
        curl_easy_cleanup(handles[i]);
    }
    curl_multi_cleanup(multi);
    // The byte total must also equal size, so a short answer counts as a failure.
    return ok && total == size;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument parses as 0 and is then rejected as a bad size.
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // MiB to bytes: the default 1024 << 20 gives 1073741824.
    const std::uint64_t size = mib << 20;
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/publisher-bench-XXXXXX";
    if (size == 0 || mkdtemp(dir.data()) == nullptr) {
        std::fprintf(stderr, "publisher_bench: bad size or no temp folder\n");
        return 1;
    }
    const std::filesystem::path file = std::filesystem::path(dir) / "big.bin";
    int result = 0;
    if (!publisher::WritePatternFile(file, size)) {
        std::fprintf(stderr, "publisher_bench: cannot write %s\n", file.c_str());
        result = 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    struct Run {
        const char* name;
        bool tls;
        int connections;
    } runs[] = {{"http, 1 connection", false, 1},
                {"http, 4 ranged connections", false, 4},
                {"https, 1 connection", true, 1}};
    for (const auto& run : runs) {
        // A failure to write the file sets result before the loop, so no run is made.
        if (result != 0) {
            break;
        }
        // Each run starts its own server so it can carry that run's tls setting.
        publisher::Server server;
        std::string error;
        if (!server.Start({.root = dir, .tls = run.tls}, &error)) {
            std::fprintf(stderr, "publisher_bench: %s\n", error.c_str());
            result = 1;
            break;
        }
        double seconds = 0;
        if (!Fetch(server.Url("/big.bin"), server.ca_file(), size, run.connections, &seconds)) {
            std::fprintf(stderr, "publisher_bench: %s: transfer failed\n", run.name);
            result = 1;
            break;
        }
        // MB/s uses 10^6 bytes: for example, 1073741824 bytes in 2 s prints 536.9.
        std::printf("%-28s %6llu MiB in %6.3f s: %8.1f MB/s\n", run.name,
                    static_cast<unsigned long long>(mib), seconds, static_cast<double>(size) / seconds / 1e6);
    }
    curl_global_cleanup();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing.
    std::filesystem::remove_all(dir, ec);
    return result;
}
