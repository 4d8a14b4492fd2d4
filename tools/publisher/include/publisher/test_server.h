#pragma once
// GoogleTest helpers for tests that talk to the local publisher service in-process.
//
//   publisher::TestServer pub({.addresses = publisher::LoopbackHosts(2), .tls = true});
//   ASSERT_TRUE(pub.ok());
//   pub.WritePattern("game/pack.bin", 64 << 20);
//   pub->faults().Set("/game/pack.bin", {.method = "GET", .times = 1, .close_after_bytes = 1000});
//   ... download pub.Url("/game/pack.bin", 1) with CA file pub.ca_file() ...
//   EXPECT_EQ(pub->log().Count("/game/pack.bin"), 2u);
//
// or derive a fixture from publisher::PublisherTest and use publisher() in the test body. Each TestServer has
// its own temp folder, port, CA and tables, so tests running in parallel never share anything. The server
// stops (promptly, cutting open connections) when the object goes away, at the latest when the test ends. Not
// thread-safe itself: make and drop it on the test's thread; the Server it wraps is thread-safe as server.h
// says.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "publisher/pattern_file.h"
#include "publisher/server.h"
#include "testkit/temp_dir.h"

namespace publisher {

// The loopback addresses 127.0.0.1 .. 127.0.0.n, for Options::addresses.
inline std::vector<std::string> LoopbackHosts(std::size_t n) {
    std::vector<std::string> hosts;
    for (std::size_t i = 1; i <= n && i < 255; ++i) {
        hosts.push_back("127.0.0." + std::to_string(i));
    }
    return hosts;
}

// A publisher started by the constructor and stopped by the destructor. With an empty Options::root it serves
// a fresh temp folder removed afterwards.
class TestServer {
public:
    explicit TestServer(Options options = {}) {
        if (options.root.empty()) {
            options.root = temp_.path();
        }
        root_ = options.root;
        std::string error;
        ok_ = server_.Start(options, &error);
        if (!ok_) {
            ADD_FAILURE() << "publisher did not start: " << error;
        }
    }

    bool ok() const { return ok_; }
    Server& server() { return server_; }
    Server* operator->() { return &server_; }
    const std::filesystem::path& root() const { return root_; }

    std::string Url(const std::string& path, std::size_t host = 0) const { return server_.Url(path, host); }
    const std::string& ca_file() const { return server_.ca_file(); }

    // Writes a file under the served folder and answers its full path.
    std::filesystem::path Write(const std::string& relative, const std::string& bytes) {
        const auto path = root_ / relative;
        testkit::WriteFile(path, bytes);
        return path;
    }
    // Writes `size` pattern bytes (pattern_file.h) under the served folder.
    std::filesystem::path WritePattern(const std::string& relative, std::uint64_t size,
                                       std::uint32_t seed = 0) {
        const auto path = root_ / relative;
        EXPECT_TRUE(WritePatternFile(path, size, seed)) << "cannot write " << path;
        return path;
    }

private:
    testkit::TempDir temp_;
    std::filesystem::path root_;
    Server server_;
    bool ok_ = false;
};

// A GET answer the test holds back: `path` answers `response` only once Release is called (or the HeldAnswer
// goes), and WaitAsked waits until the request has come. For cases that need a transfer to stay open until
// something else has happened: the order is made through a lock ThreadSanitizer sees, not through a delay.
// Make it on the test's thread after the server (so it goes first); Release from any thread.
class HeldAnswer {
public:
    HeldAnswer(Server& server, const std::string& path, Response response) {
        server.routes().Add(
            "GET", path, [state = state_, response = std::move(response)](const Request& request) {
                if (request.method == "GET") {
                    std::unique_lock lock(state->mutex);
                    state->asked = true;
                    state->changed.notify_all();
                    state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->released; });
                }
                return response;
            });
    }
    ~HeldAnswer() { Release(); }
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;

    bool WaitAsked(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->asked; });
    }
    void Release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Fixture whose publisher() runs for each test. Override ServerOptions() for more hosts, TLS or Content-MD5.
class PublisherTest : public ::testing::Test {
protected:
    virtual Options ServerOptions() const { return {}; }

    void SetUp() override {
        server_.emplace(ServerOptions());
        ASSERT_TRUE(server_->ok());
    }
    void TearDown() override { server_.reset(); }

    TestServer& publisher() { return *server_; }

private:
    std::optional<TestServer> server_;
};

}  // namespace publisher
