// The tray on Linux desktops: a StatusNotifierItem on the D-Bus (sd-bus), registered with the desktop's
// StatusNotifierWatcher. The connection is used by one thread at a time: Add sets it up on the caller's
// thread, then a worker serves the item's calls until Remove stops it.
#include <duilib/tray_icon.h>
#include <pulib/strings.h>
#include <systemd/sd-bus.h>
#include <timber/timber.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace DuiLib {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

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
        if (!Open()) {
            CloseBus();
            return false;
        }
        worker_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
        return true;
    }

    bool Remove(HWND window, UINT id) override {
        std::lock_guard lock(mutex_);
        if (!bus_ || icon_.window != window || icon_.id != id) {
            return false;
        }
        StopLocked();
        return true;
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
        sd_bus_slot_unref(slot_);
        slot_ = nullptr;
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
        const std::string name =
            "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(icon_.id);
        if (sd_bus_request_name(bus_, name.c_str(), 0) < 0) {
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        r = sd_bus_call_method(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", &error, nullptr,
                               "s", name.c_str());
        if (r < 0) {
            TLOGW(L"tray: no StatusNotifierWatcher on the bus: %s",
                  PULIB::Utf8ToWide(error.message ? error.message : "").c_str());
            sd_bus_error_free(&error);
            return false;
        }
        sd_bus_error_free(&error);
        return true;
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
