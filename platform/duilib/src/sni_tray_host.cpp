// The tray on Linux desktops: a StatusNotifierItem on the D-Bus (sd-bus), registered with the desktop's
// StatusNotifierWatcher. The connection is used by one thread at a time: Add sets it up on the caller's
// thread, then a worker serves the item's calls until Remove stops it.
//
// The icon is shown when a watcher took the registration and says that a StatusNotifierHost (the panel
// that draws items) is registered with it. The worker follows the watcher's name owner: a watcher that
// appears gets the item registered again, one that leaves takes the icon with it, and its hosts coming
// and going are followed through its signals; every change of "shown" is posted to the icon's window.
#include <duilib/tray_icon.h>
#include <pulib/strings.h>
#include <systemd/sd-bus.h>
#include <timber/timber.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace DuiLib {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

class StatusNotifierTrayHost : public ITrayHost {
public:
    explicit StatusNotifierTrayHost(std::string address) : address_(std::move(address)) {}
    ~StatusNotifierTrayHost() override { Stop(); }

    bool Add(const TrayIconData& icon) override {
        std::lock_guard lock(mutex_);
        StopLocked();
        icon_ = icon;
        tip_ = PULIB::WideToUtf8(icon.tip);
        icon_name_ = PULIB::WideToUtf8(icon.icon_file);
        shown_ = false;
        if (!Open()) {
            CloseBus();
            return false;
        }
        // Without a watcher now the item stays on the bus, waiting for one.
        shown_ = RegisterNow();
        worker_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
        return shown_;
    }

    bool Remove(HWND window, UINT id) override {
        std::lock_guard lock(mutex_);
        if (!bus_ || icon_.window != window || icon_.id != id) {
            return false;
        }
        StopLocked();
        return true;
    }

    bool IsShown(HWND window, UINT id) override {
        std::lock_guard lock(mutex_);
        return bus_ && icon_.window == window && icon_.id == id && shown_;
    }

private:
    void Stop() {
        std::lock_guard lock(mutex_);
        StopLocked();
    }
    void StopLocked() {
        if (worker_.joinable()) {
            worker_.request_stop();
            worker_.join();
        }
        CloseBus();
    }
    void CloseBus() {
        for (sd_bus_slot*& slot : match_slots_) {
            slot = sd_bus_slot_unref(slot);
        }
        sd_bus_slot_unref(slot_);
        slot_ = nullptr;
        shown_ = false;
        if (bus_) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
    }

    bool Open() {
        int r = 0;
        if (address_.empty()) {
            r = sd_bus_open_user(&bus_);
        } else if ((r = sd_bus_new(&bus_)) >= 0 && (r = sd_bus_set_address(bus_, address_.c_str())) >= 0 &&
                   (r = sd_bus_set_bus_client(bus_, 1)) >= 0) {
            r = sd_bus_start(bus_);
        }
        if (r < 0) {
            TLOGW(L"tray: no session bus (%d)", r);
            return false;
        }
        r = sd_bus_add_object_vtable(bus_, &slot_, kItemPath, kItemInterface, kVtable, this);
        if (r < 0) {
            TLOGW(L"tray: the item cannot be published (%d)", r);
            return false;
        }
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(icon_.id);
        if (sd_bus_request_name(bus_, name_.c_str(), 0) < 0) {
            return false;
        }
        // The watcher's owner and its hosts, followed from now on (the worker runs the handlers).
        if (sd_bus_match_signal(bus_, &match_slots_[0], "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, this) < 0 ||
            sd_bus_match_signal(bus_, &match_slots_[1], nullptr, kWatcherPath, kWatcherInterface,
                                "StatusNotifierHostRegistered", OnHostsChanged, this) < 0 ||
            sd_bus_match_signal(bus_, &match_slots_[2], nullptr, kWatcherPath, kWatcherInterface,
                                "StatusNotifierHostUnregistered", OnHostsChanged, this) < 0) {
            TLOGW(L"tray: the watcher cannot be followed");
            return false;
        }
        return true;
    }

    // Registers the item with the watcher of the moment and answers whether a host shows it.
    bool RegisterNow() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, kWatcherName, kWatcherPath, kWatcherInterface,
                                         "RegisterStatusNotifierItem", &error, nullptr, "s", name_.c_str());
        if (r < 0) {
            TLOGW(L"tray: no StatusNotifierWatcher on the bus: %s",
                  PULIB::Utf8ToWide(error.message ? error.message : "").c_str());
            sd_bus_error_free(&error);
            return false;
        }
        sd_bus_error_free(&error);
        int hosts = 0;
        if (sd_bus_get_property_trivial(bus_, kWatcherName, kWatcherPath, kWatcherInterface,
                                        "IsStatusNotifierHostRegistered", &error, 'b', &hosts) < 0) {
            // A watcher that cannot tell is taken at its word that it shows items.
            sd_bus_error_free(&error);
            return true;
        }
        if (!hosts) {
            TLOGW(L"tray: the StatusNotifierWatcher has no host");
        }
        return hosts != 0;
    }

    // Worker thread (or Add before the worker starts).
    void SetShown(bool shown) {
        if (shown_.exchange(shown) != shown) {
            TLOGI(L"tray: the icon is %s", shown ? L"shown" : L"no longer shown");
            PostTrayShownChanged(icon_);
        }
    }

    // The handlers below run on the worker; a registration from inside a handler is asynchronous, so the
    // worker never waits on the bus it serves.
    static int OnNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || !name ||
            std::string_view(name) != kWatcherName) {
            return 0;
        }
        auto* host = static_cast<StatusNotifierTrayHost*>(self);
        if (!new_owner || !*new_owner) {
            host->SetShown(false);
            return 0;
        }
        sd_bus_call_method_async(host->bus_, nullptr, kWatcherName, kWatcherPath, kWatcherInterface,
                                 "RegisterStatusNotifierItem", OnRegistered, host, "s", host->name_.c_str());
        return 0;
    }
    static int OnRegistered(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto* host = static_cast<StatusNotifierTrayHost*>(self);
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            host->SetShown(false);
            return 0;
        }
        return QueryHosts(host);
    }
    static int OnHostsChanged(sd_bus_message*, void* self, sd_bus_error*) {
        return QueryHosts(static_cast<StatusNotifierTrayHost*>(self));
    }
    static int QueryHosts(StatusNotifierTrayHost* host) {
        sd_bus_call_method_async(host->bus_, nullptr, kWatcherName, kWatcherPath,
                                 "org.freedesktop.DBus.Properties", "Get", OnHostsAnswer, host, "ss",
                                 kWatcherInterface, "IsStatusNotifierHostRegistered");
        return 0;
    }
    static int OnHostsAnswer(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto* host = static_cast<StatusNotifierTrayHost*>(self);
        int hosts = 1;  // a watcher that cannot tell shows items
        if (!sd_bus_message_is_method_error(reply, nullptr) &&
            sd_bus_message_enter_container(reply, 'v', "b") >= 0) {
            sd_bus_message_read(reply, "b", &hosts);
        }
        host->SetShown(hosts != 0);
        return 0;
    }

    void Serve(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                TLOGW(L"tray: the bus connection ended (%d)", r);
                return;
            }
            if (r == 0) {
                sd_bus_wait(bus_, 100000);  // bounded, so a stop is seen soon
            }
        }
    }

    static int OnAction(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* host = static_cast<StatusNotifierTrayHost*>(self);
        int x = 0;
        int y = 0;
        const int r = sd_bus_message_read(m, "ii", &x, &y);
        if (r < 0) {
            return r;
        }
        const std::string member = sd_bus_message_get_member(m);
        const UINT mouse = member == "ContextMenu"         ? WM_RBUTTONUP
                           : member == "SecondaryActivate" ? WM_LBUTTONDBLCLK
                                                           : WM_LBUTTONDOWN;
        PostTrayMouseEvent(host->icon_, mouse, POINT{x, y});
        return sd_bus_reply_method_return(m, nullptr);
    }
    static int OnScroll(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, nullptr);
    }
    static int GetString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                         void* self, sd_bus_error*) {
        auto* host = static_cast<StatusNotifierTrayHost*>(self);
        const std::string p = property;
        const char* value = p == "Category"   ? "ApplicationStatus"
                            : p == "Id"       ? "vantor-launcher"
                            : p == "Title"    ? host->tip_.c_str()
                            : p == "Status"   ? "Active"
                            : p == "IconName" ? host->icon_name_.c_str()
                                              : "";
        return sd_bus_message_append(reply, "s", value);
    }
    static int GetToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                          sd_bus_error*) {
        auto* host = static_cast<StatusNotifierTrayHost*>(self);
        return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, host->tip_.c_str(), "");
    }
    static int GetFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                        sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 0);
    }

    static const sd_bus_vtable kVtable[];

    std::string address_;
    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    sd_bus_slot* match_slots_[3] = {};
    std::string name_;
    std::atomic<bool> shown_{false};
    TrayIconData icon_;
    std::string tip_;
    std::string icon_name_;
    std::jthread worker_;
};

const sd_bus_vtable StatusNotifierTrayHost::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("Status", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetToolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", OnAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", OnAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", OnAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", OnScroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::unique_ptr<ITrayHost> MakeStatusNotifierTrayHost(std::string bus_address) {
    return std::make_unique<StatusNotifierTrayHost>(std::move(bus_address));
}

}  // namespace DuiLib
