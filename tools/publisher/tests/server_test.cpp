// The server as a whole: loopback-only binding, several hosts on one port, parallel ranged transfers, prompt
// stop and restart.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "publisher/test_server.h"
#include "publisher/testing/curl_fetch.h"

namespace publisher {
namespace {

using client::Fetch;

// Only literal loopback addresses pass: any 127.x.x.x and ::1, but not the any-addresses, an
// IPv4-mapped form, a name, an empty string or one with a trailing space.
TEST(LoopbackTest, OnlyLoopbackAddressesAreAccepted) {
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},  {"127.0.0.2", true}, {"127.255.255.254", true},
        {"::1", true},        {"0.0.0.0", false},  {"10.0.0.1", false},
        {"128.0.0.1", false}, {"::", false},       {"::ffff:127.0.0.1", false},
        {"localhost", false}, {"", false},         {"127.0.0.1 ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
    }

    Server server;
    std::string error;
    // Each list is refused, with an error and the server not running: an any-address, one
    // non-loopback entry among loopback ones, a name, no address at all, and the same address
    // twice.
    for (const auto& addresses : std::vector<std::vector<std::string>>{
             {"0.0.0.0"}, {"127.0.0.1", "192.168.1.1"}, {"localhost"}, {}, {"127.0.0.1", "127.0.0.1"}}) {
        EXPECT_FALSE(server.Start({.addresses = addresses}, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(server.running());
    }
    // A root folder that does not exist is refused too.
    EXPECT_FALSE(server.Start({.root = "/nonexistent/folder"}, &error));
}

TEST(ServerTest, SeveralHostsShareOnePortAndIpv6LoopbackWorks) {
    // All four addresses share one `port()`; `BaseUrl(i)` follows the order given and puts the
    // IPv6 address in brackets.
    TestServer pub({.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "::1"}});
    ASSERT_TRUE(pub.ok());
    pub.Write("a.txt", "same file");
    EXPECT_EQ(pub->BaseUrl(1), "http://127.0.0.2:" + std::to_string(pub->port()));
    EXPECT_EQ(pub->BaseUrl(3), "http://[::1]:" + std::to_string(pub->port()));
    for (std::size_t host = 0; host < 4; ++host) {
        EXPECT_EQ(Fetch(pub.Url("/a.txt", host)).body, "same file") << host;
    }
    std::vector<std::string> hosts;
    // The log's host is the address a request arrived on, listed in the order of the fetches.
    for (const auto& entry : pub->log().Entries()) {
        hosts.push_back(entry.host);
    }
    EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "::1"}));
}

// libcurl write callback: it appends size*count bytes to the `std::string` behind out and returns
// that count, since any other count makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// What the downloader does: four ranged connections at once on one large file.
TEST(ServerTest, FourParallelRangedConnectionsFetchALargeFile) {
    // 64 MiB in four parts of 16 MiB.
    constexpr std::uint64_t kSize = 64ull << 20;
    constexpr std::uint64_t kPart = kSize / 4;
    TestServer pub;
    ASSERT_TRUE(pub.ok());
    pub.WritePattern("big.bin", kSize);

    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    std::vector<std::string> parts(4);
    for (int i = 0; i < 4; ++i) {
        // Reserving the part's size spares repeated reallocation as 16 MiB arrive.
        parts[i].reserve(kPart);
        CURL* curl = curl_easy_init();
        // Ends are inclusive: part 1 is "16777216-33554431", so the four ranges cover the file
        // exactly once.
        const std::string range = std::to_string(i * kPart) + "-" + std::to_string((i + 1) * kPart - 1);
        curl_easy_setopt(curl, CURLOPT_URL, pub.Url("/big.bin").c_str());
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());  // copied by libcurl
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &parts[i]);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        curl_multi_add_handle(multi, curl);
        handles.push_back(curl);
    }
    int running = 0;
    // One thread drives all four transfers; the poll waits up to 1000 ms for activity before the
    // next perform.
    do {
        curl_multi_perform(multi, &running);
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    } while (running > 0);
    for (int i = 0; i < 4; ++i) {
        long status = 0;
        curl_easy_getinfo(handles[i], CURLINFO_RESPONSE_CODE, &status);
        EXPECT_EQ(status, 206);
        // The size is asserted before comparing, so a short part is not compared byte by byte.
        ASSERT_EQ(parts[i].size(), kPart);
        // `PatternBytes(offset, length)` equals that slice of the file, so each part must match
        // the bytes at its own offset.
        EXPECT_TRUE(parts[i] == PatternBytes(i * kPart, kPart)) << "part " << i;
        curl_multi_remove_handle(multi, handles[i]);
        curl_easy_cleanup(handles[i]);
    }
    curl_multi_cleanup(multi);

    // Distinct client ports in the log show four separate connections.
    std::set<int> connections;
    for (const auto& entry : pub->log().ForPath("/big.bin")) {
        connections.insert(entry.remote_port);
    }
    EXPECT_EQ(connections.size(), 4u);
}

// Stop must not wait for clients: an idle keep-alive connection (kept for an hour here) and a transfer at
// 1000 bytes per second (a quarter of an hour here) both end at once. A stop that waited would hang the test.
TEST(ServerTest, StopIsPromptWithConnectionsInFlightAndTheServerRestarts) {
    // TLS on and off, each with an idle connection and with a throttled transfer.
    struct Case {
        bool tls;
        bool throttled;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tls ? "https" : "http") + (c.throttled ? " throttled" : " idle"));
        testkit::TempDir root;
        testkit::WriteFile(root.path() / "a.bin", PatternBytes(0, 1 << 20));
        Server server;
        // An hour of keep-alive holds the idle connection open far longer than the test runs.
        ASSERT_TRUE(server.Start({.root = root.path(), .tls = c.tls, .keep_alive = std::chrono::hours(1)}));
        // At 1000 bytes per second the 1048576-byte file would take about 1049 s; 0 leaves it
        // unthrottled.
        server.faults().Set("/a.bin", {.throttle_bytes_per_second = c.throttled ? 1000 : 0});

        CURL* curl = curl_easy_init();
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, server.Url("/a.bin").c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, server.ca_file().c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
        // The transfer runs on another thread so the server can be stopped while it is in flight.
        auto transfer = std::async(std::launch::async, [curl] { return curl_easy_perform(curl); });
        if (c.throttled) {
            // The throttled transfer is still running, so the test waits only for its log entry
            // before stopping.
            ASSERT_TRUE(server.log().WaitFor("/a.bin", 1, std::chrono::seconds(30)));
        } else {
            ASSERT_EQ(transfer.get(), CURLE_OK);  // the connection stays open in curl's cache
        }
        server.Stop();
        EXPECT_FALSE(server.running());
        if (c.throttled) {
            // Ending within 60 s, well inside curl's 120 s timeout, shows the stop cut the
            // transfer; the error and short body confirm it.
            ASSERT_EQ(transfer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_NE(transfer.get(), CURLE_OK);
            EXPECT_LT(body.size(), 1u << 20);
        }
        curl_easy_cleanup(curl);

        // The throttle is cleared so the restarted server sends the full 1 MiB; starting the same
        // object again shows a stopped server can restart.
        server.faults().ClearAll();
        ASSERT_TRUE(server.Start({.root = root.path(), .tls = c.tls}));
        EXPECT_EQ(Fetch(server.Url("/a.bin"), {.ca_file = server.ca_file()}).body.size(), 1u << 20);
    }
}

TEST(PatternFileTest, BytesDependOnOffsetAndSeed) {
    const std::string whole = PatternBytes(0, 4096);
    // A slice taken at any offset matches the whole, a different seed changes the bytes, and two
    // neighbouring blocks differ.
    EXPECT_EQ(PatternBytes(1001, 77), whole.substr(1001, 77));
    EXPECT_NE(PatternBytes(0, 64, 1), whole.substr(0, 64));
    EXPECT_NE(whole.substr(0, 64), whole.substr(64, 64));

    testkit::TempDir dir;
    ASSERT_TRUE(WritePatternFile(dir.path() / "p.bin", 3'000'001, 7));
    EXPECT_TRUE(IsPatternFile(dir.path() / "p.bin", 3'000'001, 7));
    EXPECT_FALSE(IsPatternFile(dir.path() / "p.bin", 3'000'001, 0));
    std::string bytes = testkit::ReadFile(dir.path() / "p.bin");
    // Flipping one bit near the end must fail the check, so `IsPatternFile` reads the contents,
    // not just the size.
    bytes[2'999'999] ^= 1;
    testkit::WriteFile(dir.path() / "p.bin", bytes);
    EXPECT_FALSE(IsPatternFile(dir.path() / "p.bin", 3'000'001, 7));
}

}  // namespace
}  // namespace publisher
