#pragma once
// Connectivity and host-name resolution.
//
// Both the connectivity answer and the name service are process-wide replaceable functions, so that tests
// (and the loopback-only machines they run on) decide what "online" and "resolvable" mean.
//
// Threads: every function may run on any thread. The replaceable functions are guarded; a replaced
// function is called without any lock held, and may still be running on a resolver thread after it has
// been replaced (each lookup keeps its own copy). Nothing here logs or throws.

#include <cstdint>
#include <functional>
#include <string>

namespace PULIB {

// Answers whether the machine is online. Must be callable from any thread.
using ConnectivityProbe = std::function<bool()>;

// The default probe: true when a network interface other than loopback is up and running with an IPv4
// address or an IPv6 address that is not link-local. When the interfaces cannot be listed it answers
// true (an unknown state counts as connected).
bool InterfacesConnectivityProbe();

// Replaces the probe for the whole process and returns the one in force before; an empty function
// restores the default.
ConnectivityProbe SetConnectivityProbe(ConnectivityProbe probe);

// The probe's answer.
bool IsInternetConnectedByNlm();
// The probe's answer as well: there is no second source of connectivity to fall back on here.
bool IsNetworkConnected();

// Replaces the probe for the life of a scope (tests).
class ScopedConnectivityProbe {
public:
    explicit ScopedConnectivityProbe(ConnectivityProbe probe)
        : old_(SetConnectivityProbe(std::move(probe))) {}
    ~ScopedConnectivityProbe() { SetConnectivityProbe(std::move(old_)); }
    ScopedConnectivityProbe(const ScopedConnectivityProbe&) = delete;
    ScopedConnectivityProbe& operator=(const ScopedConnectivityProbe&) = delete;

private:
    ConnectivityProbe old_;
};

// Resolves a UTF-8 host name; true when it names at least one address. Must be callable from any thread
// and may block.
using HostResolver = std::function<bool(const std::string& host)>;

// The default resolver: getaddrinfo with socket type SOCK_STREAM, protocol TCP, any address family.
bool SystemHostResolver(const std::string& host);

// Replaces the resolver for the whole process and returns the one in force before; an empty function
// restores the default.
HostResolver SetHostResolver(HostResolver resolver);

// True when the resolver resolves host. An empty host, or one holding a NUL, is refused (false).
bool ResolveHost(const std::wstring& host);

// ResolveHost on a new thread, waiting at most timeout_seconds (0 or less: no waiting) for its answer;
// false on a time-out. The lookup thread is never killed: it owns its state and ends on its own when
// the name service answers, its result then unread.
bool ResolveHostWithTimeout(const std::wstring& host, int32_t timeout_seconds);

}  // namespace PULIB
