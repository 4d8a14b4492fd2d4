/*
 * Checks the replaceable connectivity probe and host resolver. ScopedConnectivityProbe swaps the
 * probe for one scope. SetHostResolver swaps the resolver and returns the old one, which
 * ScopedResolver puts back. ResolveHost hands the host to the resolver as UTF-8.
 * ResolveHostWithTimeout can return while a resolver call is still blocked and leave that call to
 * finish later, so the fakes keep their state in shared_ptr.
 */
#include "pulib/network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(Connectivity, ProbeCanBeReplacedAndRestored) {
    // Read before any replacement, for comparison once every scope has closed.
    const bool system_answer = PULIB::InterfacesConnectivityProbe();
    {
        PULIB::ScopedConnectivityProbe offline([] { return false; });
        EXPECT_FALSE(PULIB::IsNetworkConnected());
        // This check goes through the same replaceable probe, so the fake decides its answer as
        // well.
        EXPECT_FALSE(PULIB::IsInternetConnectedByNlm());
        {
            PULIB::ScopedConnectivityProbe online([] { return true; });
            EXPECT_TRUE(PULIB::IsNetworkConnected());
            EXPECT_TRUE(PULIB::IsInternetConnectedByNlm());
        }
        // Leaving the inner scope brings back the outer fake, not the system probe: the scopes
        // nest.
        EXPECT_FALSE(PULIB::IsNetworkConnected());
    }
    // Back to the interfaces of this machine.
    EXPECT_EQ(PULIB::IsNetworkConnected(), system_answer);
}

TEST(Connectivity, ThrowingProbeCountsAsConnected) {
    // An exception from the probe does not propagate; it counts as connected.
    PULIB::ScopedConnectivityProbe broken([]() -> bool { throw std::runtime_error("no answer"); });
    EXPECT_TRUE(PULIB::IsNetworkConnected());
}

// Restores the system resolver at scope exit.
struct ScopedResolver {
    // Keeps the resolver that SetHostResolver replaced and hands it back on destruction.
    explicit ScopedResolver(PULIB::HostResolver r) : old(PULIB::SetHostResolver(std::move(r))) {}
    ~ScopedResolver() { PULIB::SetHostResolver(std::move(old)); }
    PULIB::HostResolver old;
};

TEST(Resolve, LocalhostThroughTheSystemResolver) {
    EXPECT_TRUE(PULIB::ResolveHost(L"localhost"));
    EXPECT_TRUE(PULIB::ResolveHostWithTimeout(L"localhost", 30));
    EXPECT_TRUE(PULIB::ResolveHost(L"127.0.0.1"));
    // An empty host fails in both forms.
    EXPECT_FALSE(PULIB::ResolveHost(L""));
    EXPECT_FALSE(PULIB::ResolveHostWithTimeout(L"", 30));
}

TEST(Resolve, HandsTheResolverUtf8AndRefusesEmbeddedNul) {
    // Held by shared_ptr and locked, since a timed lookup may call the resolver on another thread.
    auto seen = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    ScopedResolver fake([seen, mutex](const std::string& host) {
        std::lock_guard<std::mutex> lock(*mutex);
        seen->push_back(host);
        return host != "unknown.test";
    });
    EXPECT_TRUE(PULIB::ResolveHost(L"b\u00fccher.test"));
    EXPECT_FALSE(PULIB::ResolveHost(L"unknown.test"));
    EXPECT_TRUE(PULIB::ResolveHostWithTimeout(L"fast.test", 30));
    EXPECT_FALSE(PULIB::ResolveHostWithTimeout(L"unknown.test", 30));
    // "good.test\0evil" must not be looked up as "good.test".
    EXPECT_FALSE(PULIB::ResolveHost(std::wstring(L"good.test\0evil", 14)));
    std::lock_guard<std::mutex> lock(*mutex);
    // The host with the embedded nul never reaches the resolver. The literal is split because the
    // \xBC escape would otherwise take in the following 'c'.
    EXPECT_EQ(*seen, (std::vector<std::string>{"b\xC3\xBC"
                                               "cher.test",
                                               "unknown.test", "fast.test", "unknown.test"}));
}

// A resolver that hangs until released, counting the lookups that have finished.
struct HangingResolver {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int finished = 0;

    // Each lookup blocks until Release, then counts itself and wakes WaitFinished. self is
    // captured by value, so the state lives as long as any blocked lookup.
    static PULIB::HostResolver Make(const std::shared_ptr<HangingResolver>& self) {
        return [self](const std::string&) {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->changed.wait(lock, [&] { return self->released; });
            ++self->finished;
            self->changed.notify_all();
            return true;
        };
    }
    int Finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // True once exactly count lookups have finished; gives up after 60 seconds.
    bool WaitFinished(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished == count; });
    }
};

TEST(Resolve, TimesOutWithoutWaitingForAHangingResolver) {
    auto hanging = std::make_shared<HangingResolver>();
    {
        ScopedResolver fake(HangingResolver::Make(hanging));
        // A limit of 1 second, a zero limit and a negative limit each return false while the
        // resolver is still blocked.
        EXPECT_FALSE(PULIB::ResolveHostWithTimeout(L"slow.test", 1));
        EXPECT_FALSE(PULIB::ResolveHostWithTimeout(L"slow.test", 0));
        EXPECT_FALSE(PULIB::ResolveHostWithTimeout(L"slow.test", -5));
    }
    // Every lookup returned while its resolver was still blocked; their threads end once it answers.
    EXPECT_EQ(hanging->Finished(), 0);
    hanging->Release();
    // One lookup started per timed call, so all three must finish once released.
    EXPECT_TRUE(hanging->WaitFinished(3));
    // The system resolver is in force again.
    EXPECT_TRUE(PULIB::ResolveHost(L"localhost"));
}

}  // namespace
