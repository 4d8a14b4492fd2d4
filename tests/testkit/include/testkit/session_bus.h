#pragma once
// A D-Bus session bus of a test's own, and the desktop's side of the tray on it.
//
// PrivateBus starts dbus-daemon with a session configuration and reads the address it prints; programs
// and objects under test are pointed at it (DBUS_SESSION_BUS_ADDRESS, or the address itself), so a test
// never reaches the session bus of the person running it. Stopped by the destructor.
//
// StubWatcher plays the desktop's org.kde.StatusNotifierWatcher on such a bus: it takes item
// registrations, says whether a StatusNotifierHost is registered (and signals when that changes), and
// calls items' methods as a panel would on a click. Its end takes its bus name away, as a panel that quits.
//
// Threads: each object on one test thread; the watcher serves its calls on a worker of its own.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testkit {

class PrivateBus {
public:
    // Empty address when dbus-daemon is not installed or does not start within 10 s.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

class StubWatcher {
public:
    // Connects to the bus and takes the watcher's name; Ok() says whether it did.
    explicit StubWatcher(const std::string& address, bool has_host = true);
    ~StubWatcher();
    StubWatcher(const StubWatcher&) = delete;
    StubWatcher& operator=(const StubWatcher&) = delete;

    bool Ok() const;
    // The bus names of the items registered so far, in order.
    std::vector<std::string> Items() const;
    // A host registers (true) or unregisters (false), with the watcher's signal.
    void SetHost(bool has_host);
    // Calls "Activate", "SecondaryActivate" or "ContextMenu" of an item with the screen point; false when
    // the call fails.
    bool CallItem(const std::string& item, const std::string& method, int x, int y) const;
    // A string property of an item ("Title", "Id"...); empty when it cannot be read.
    std::string ItemProperty(const std::string& item, const std::string& property) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testkit
