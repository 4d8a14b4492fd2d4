/*
 * Runs a private D-Bus session daemon and a stub StatusNotifierWatcher on it. PrivateBus spawns
 * dbus-daemon, takes the first line it prints as the bus address, and ends the daemon on
 * destruction. StubWatcher connects to such an address, exports the watcher object, takes the
 * watcher's well-known name, and serves calls on a worker thread that processes the bus under a
 * mutex. Registrations land in a list that Items reads, and SetHost changes the host property and
 * emits the matching signal. CallItem and ItemProperty open a new client connection for each call
 * to an item.
 */
#include "testkit/session_bus.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

// Passed to posix_spawn so that the daemon inherits this process's environment.
extern char** environ;

namespace testkit {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// A client connection to the given address rather than to the environment's session bus; null on
// any failure, with the partly made bus released.
sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

PrivateBus::PrivateBus() {
    const char* daemon = "/usr/bin/dbus-daemon";
    // Without the daemon, address_ stays empty.
    if (!std::filesystem::exists(daemon)) {
        return;
    }
    int out[2];
    if (pipe(out) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child keeps only the write end, as its stdout.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // --print-address=1 writes the address to the pipe; --nofork keeps pid_ the daemon's own for
    // the kill and wait in the destructor.
    const char* argv[] = {"dbus-daemon", "--session",         "--nofork",
                          "--nopidfile", "--print-address=1", nullptr};
    if (posix_spawn(&pid_, daemon, &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a read sees end of file once the daemon closes its
    // stdout or exits.
    close(out[1]);
    // The address is the first line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls in 100 ms steps for up to 10 s until a newline arrives; a failed spawn skips the loop
    // because pid_ is -1.
    while (pid_ > 0 && address_.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            address_.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    // Only a complete line is kept: with no newline, address_ ends up empty.
    if (const auto nl = address_.find('\n'); nl != std::string::npos) {
        address_.resize(nl);
    } else {
        address_.clear();
    }
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        // The blocking waitpid reaps the daemon after SIGTERM.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

struct StubWatcher::State {
    std::string address;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    bool ok = false;
    mutable std::mutex mutex;  // the bus and what follows
    std::vector<std::string> items;
    bool has_host = true;
    std::jthread worker;

    // Handlers run inside sd_bus_process, which the worker calls with the mutex held, so items and
    // has_host need no lock of their own here.
    static int Register(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* service = nullptr;
        // A first argument that is not a string is answered with -EINVAL as the call's error.
        if (sd_bus_message_read(m, "s", &service) < 0) {
            return -EINVAL;
        }
        auto* s = static_cast<State*>(self);
        // A bare object path names the caller's connection.
        s->items.emplace_back(service && *service == '/' ? sd_bus_message_get_sender(m) : service);
        return sd_bus_reply_method_return(m, nullptr);
    }
    static int HostProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                            sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<State*>(self)->has_host ? 1 : 0);
    }
    static inline const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", Register, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", HostProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
        SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
        SD_BUS_VTABLE_END,
    };
};

StubWatcher::StubWatcher(const std::string& address, bool has_host) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.address = address;
    s.has_host = has_host;
    s.bus = Connect(address);
    if (!s.bus ||
        sd_bus_add_object_vtable(s.bus, &s.slot, kWatcherPath, kWatcherName, State::kVtable, &s) < 0 ||
        sd_bus_request_name(s.bus, kWatcherName, 0) < 0) {
        return;
    }
    s.ok = true;
    // Capturing s by reference holds because State lives on the heap at a fixed address and the
    // destructor joins the thread before freeing the bus.
    s.worker = std::jthread([&s](std::stop_token stop) {
        while (!stop.stop_requested()) {
            int r = 0;
            {
                std::lock_guard lock(s.mutex);
                // A positive result means more may be pending, so the loop goes round again
                // without waiting; a negative one ends the thread.
                r = sd_bus_process(s.bus, nullptr);
            }
            if (r < 0) {
                return;
            }
            if (r == 0) {
                // Waits up to 20 ms (the timeout is in microseconds) outside the lock, so Items
                // and SetHost can take the lock meanwhile, and a stop request is seen within that
                // time.
                sd_bus_wait(s.bus, 20000);
            }
        }
    });
}

StubWatcher::~StubWatcher() {
    State& s = *state_;
    // Joined before the bus is freed, because the thread uses the bus.
    if (s.worker.joinable()) {
        s.worker.request_stop();
        s.worker.join();
    }
    sd_bus_slot_unref(s.slot);
    if (s.bus) {
        sd_bus_flush_close_unref(s.bus);
    }
}

bool StubWatcher::Ok() const {
    return state_->ok;
}

std::vector<std::string> StubWatcher::Items() const {
    std::lock_guard lock(state_->mutex);
    return state_->items;
}

void StubWatcher::SetHost(bool has_host) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.has_host = has_host;
    // Sent under the lock because the worker may be processing the same bus; the flush sends it at
    // once.
    sd_bus_emit_signal(s.bus, kWatcherPath, kWatcherName,
                       has_host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
    sd_bus_flush(s.bus);
}

bool StubWatcher::CallItem(const std::string& item, const std::string& method, int x, int y) const {
    // A connection of its own for each call, so the item sees a caller other than the watcher.
    sd_bus* client = Connect(state_->address);
    if (!client) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // x and y go as two int32 arguments to the item's fixed path and interface; the reply is
    // discarded.
    const int r =
        sd_bus_call_method(client, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           method.c_str(), &error, nullptr, "ii", x, y);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(client);
    return r >= 0;
}

std::string StubWatcher::ItemProperty(const std::string& item, const std::string& property) const {
    sd_bus* client = Connect(state_->address);
    if (!client) {
        return {};
    }
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string out;
    // Empty on any failure, which cannot be told apart from a property whose value is empty.
    if (sd_bus_get_property_string(client, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   property.c_str(), &error, &value) >= 0 &&
        value) {
        out = value;
    }
    // sd-bus hands the string over malloc'd; free accepts the null left by a failure.
    free(value);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(client);
    return out;
}

}  // namespace testkit
