// The tray's StatusNotifierItem on a private session bus with a stub StatusNotifierWatcher.
#include <duilib/tray_icon.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <winmsg/loop.h>
#include <winmsg/target.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace DuiLib;

// A dbus-daemon of its own for the test, ended with it.
class PrivateBus {
public:
    PrivateBus() {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) {
            return;
        }
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {"dbus-daemon", "--session",         "--nofork",
                              "--nopidfile", "--print-address=1", nullptr};
        if (posix_spawn(&pid_, "/usr/bin/dbus-daemon", &actions, nullptr, const_cast<char**>(argv),
                        environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // The address is the first line; wait for it at most ten seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
        if (const auto nl = address_.find('\n'); nl != std::string::npos) {
            address_.resize(nl);
        } else {
            address_.clear();
        }
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// The desktop's side: it takes registrations of items.
class StubWatcher {
public:
    explicit StubWatcher(const std::string& address) : bus_(Connect(address)) {
        if (!bus_ ||
            sd_bus_add_object_vtable(bus_, &slot_, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                     kVtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) < 0) {
            return;
        }
        ok_ = true;
        worker_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (sd_bus_process(bus_, nullptr) == 0) {
                    sd_bus_wait(bus_, 50000);
                }
            }
        });
    }
    ~StubWatcher() {
        if (worker_.joinable()) {
            worker_.request_stop();
            worker_.join();
        }
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    bool Ok() const { return ok_; }
    std::vector<std::string> Items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    static int Register(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* service = nullptr;
        if (sd_bus_message_read(m, "s", &service) < 0) {
            return -EINVAL;
        }
        auto* w = static_cast<StubWatcher*>(self);
        {
            std::lock_guard lock(w->mutex_);
            w->items_.emplace_back(service);
        }
        return sd_bus_reply_method_return(m, nullptr);
    }
    static inline const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", Register, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    bool ok_ = false;
    std::mutex mutex_;
    std::vector<std::string> items_;
    std::jthread worker_;
};

TEST(StatusNotifierTray, WithoutAWatcherAddFailsAndWithOneTheContextMenuArrivesAs517WithItsPoint) {
    PrivateBus bus;
    if (bus.Address().empty()) {
        GTEST_SKIP() << "no dbus-daemon";
    }
    std::atomic<LPARAM> mouse{0};
    const winmsg::Handle wnd =
        winmsg::CreateTarget([&](winmsg::Handle, winmsg::MsgId id, WPARAM w, LPARAM l) {
            if (id == kTrayCallbackMessage && w == kTrayIconId) {
                mouse = l;
            }
            return LRESULT{0};
        });
    TrayIcon tray;
    tray.Init(wnd, L"vantor", L"/opt/vantor/icon.png");
    auto host = MakeStatusNotifierTrayHost(bus.Address());
    EXPECT_FALSE(host->Add(tray.Data()));  // nobody shows trays on this bus

    StubWatcher watcher(bus.Address());
    ASSERT_TRUE(watcher.Ok());
    ASSERT_TRUE(host->Add(tray.Data()));
    const auto items = watcher.Items();
    ASSERT_EQ(items.size(), 1u);

    sd_bus* client = Connect(bus.Address());
    ASSERT_NE(client, nullptr);
    char* title = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(sd_bus_get_property_string(client, items[0].c_str(), "/StatusNotifierItem",
                                         "org.kde.StatusNotifierItem", "Title", &error, &title),
              0);
    EXPECT_STREQ(title, "vantor");
    free(title);
    ASSERT_GE(
        sd_bus_call_method(client, items[0].c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           "ContextMenu", &error, nullptr, "ii", 640, 470),
        0);
    sd_bus_error_free(&error);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    winmsg::Message m;
    while (mouse == 0 && std::chrono::steady_clock::now() < deadline) {
        while (winmsg::PeekMessage(&m)) {
            winmsg::DispatchMessage(m);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(mouse, static_cast<LPARAM>(WM_RBUTTONUP));
    EXPECT_EQ(GetTrayEventPoint(), (POINT{640, 470}));

    EXPECT_TRUE(host->Remove(wnd, kTrayIconId));
    EXPECT_FALSE(host->Remove(wnd, kTrayIconId));
    sd_bus_flush_close_unref(client);
    winmsg::DestroyTarget(wnd);
}

}  // namespace
