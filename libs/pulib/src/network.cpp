/*
 * Answers connectivity and name-lookup questions through two replaceable hooks, a connectivity
 * probe and a host resolver, held in function-local statics under one mutex. Callers copy the
 * current hook under the lock and call it outside the lock, and an empty slot falls back to the
 * interface scan or getaddrinfo. ResolveHostWithTimeout runs the resolver on a detached thread and
 * waits on shared state for at most the given time.
 */
#include "pulib/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "pulib/strings.h"

namespace PULIB {
namespace {

// Function-local statics are built on first use, so the hooks work even when called from other
// static initialisers.
std::mutex& HooksMutex() {
    static std::mutex mutex;
    return mutex;
}

ConnectivityProbe& ProbeSlot() {
    static ConnectivityProbe probe;
    return probe;
}

HostResolver& ResolverSlot() {
    static HostResolver resolver;
    return resolver;
}

ConnectivityProbe CurrentProbe() {
    std::lock_guard<std::mutex> lock(HooksMutex());
    // The probe is returned by copy and runs without the lock, so a setter called meanwhile does
    // not change a call already under way.
    return ProbeSlot() ? ProbeSlot() : ConnectivityProbe(&InterfacesConnectivityProbe);
}

HostResolver CurrentResolver() {
    std::lock_guard<std::mutex> lock(HooksMutex());
    return ResolverSlot() ? ResolverSlot() : HostResolver(&SystemHostResolver);
}

bool AskProbe() {
    try {
        return CurrentProbe()();
    } catch (...) {
        return true;  // an unknown state counts as connected
    }
}

bool Resolve(const HostResolver& resolver, const std::string& host) {
    try {
        return resolver(host);
    } catch (...) {
        // A resolver that throws counts as a failed lookup.
        return false;
    }
}

// The UTF-8 host, or an empty text when the name cannot be looked up.
std::string HostForLookup(const std::wstring& host) {
    // An empty name, or one with an embedded NUL, cannot go out as a C string, so both give empty
    // text, which callers treat as not resolvable.
    if (host.empty() || host.find(L'\0') != std::wstring::npos) {
        return std::string();
    }
    return WideToUtf8(host);
}

bool IsUsableAddress(const sockaddr* addr) {
    if (addr->sa_family == AF_INET) {
        return true;
    }
    if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        // Any IPv4 address counts, but an IPv6 link-local or loopback address does not, since
        // neither reaches past the local link.
        return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// What one timed lookup shares with its thread; the thread keeps it alive after the caller has gone.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool resolved = false;
};

}  // namespace

bool InterfacesConnectivityProbe() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // When interfaces cannot be listed, the state is unknown and counts as connected, as it
        // does when a probe throws.
        return true;
    }
    bool online = false;
    for (const ifaddrs* it = list; it != nullptr && !online; it = it->ifa_next) {
        const unsigned flags = it->ifa_flags;
        // Only interfaces that are up, running, not loopback and carry an address are checked; the
        // loop stops at the first usable address.
        if (it->ifa_addr == nullptr || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_UP) == 0 ||
            (flags & IFF_RUNNING) == 0) {
            continue;
        }
        online = IsUsableAddress(it->ifa_addr);
    }
    freeifaddrs(list);
    return online;
}

ConnectivityProbe SetConnectivityProbe(ConnectivityProbe probe) {
    std::lock_guard<std::mutex> lock(HooksMutex());
    ConnectivityProbe old = std::move(ProbeSlot());
    ProbeSlot() = std::move(probe);
    return old;
}

bool IsInternetConnectedByNlm() {
    return AskProbe();
}

bool IsNetworkConnected() {
    return AskProbe();
}

bool SystemHostResolver(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* answer = nullptr;
    // Only success matters; the returned addresses are freed unread.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0) {
        return false;
    }
    freeaddrinfo(answer);
    return true;
}

HostResolver SetHostResolver(HostResolver resolver) {
    std::lock_guard<std::mutex> lock(HooksMutex());
    HostResolver old = std::move(ResolverSlot());
    ResolverSlot() = std::move(resolver);
    return old;
}

bool ResolveHost(const std::wstring& host) {
    const std::string name = HostForLookup(host);
    return !name.empty() && Resolve(CurrentResolver(), name);
}

bool ResolveHostWithTimeout(const std::wstring& host, int32_t timeout_seconds) {
    const std::string name = HostForLookup(host);
    if (name.empty()) {
        return false;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        // Detached on purpose: a name service that hangs must not hold up the caller, and a thread
        // cannot be stopped safely inside it. It owns what it touches and ends by itself.
        std::thread([lookup, resolver = CurrentResolver(), name] {
            const bool resolved = Resolve(resolver, name);
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->resolved = resolved;
            lookup->done = true;
            lookup->done_cv.notify_all();
        }).detach();
    } catch (...) {
        // If no thread can be started, the lookup fails rather than running on the caller's
        // thread.
        return false;
    }
    // A zero or negative timeout becomes zero, so the wait only checks whether the lookup has
    // already finished.
    const auto limit = std::chrono::seconds(timeout_seconds > 0 ? timeout_seconds : 0);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate covers spurious wakeups and a notify that came before the wait. On timeout the
    // thread keeps running and its result is dropped.
    if (!lookup->done_cv.wait_for(lock, limit, [&] { return lookup->done; })) {
        return false;
    }
    return lookup->resolved;
}

}  // namespace PULIB
