/*
 * Keeps the process's tray host, made on first use as a status-notifier host unless one was set,
 * and turns icon events into messages posted to the icon's window. TrayIcon records its data in
 * Init, then adds, queries and removes it through whatever host is current. The point of the last
 * mouse event is kept globally for the window to read when the posted message arrives.
 */
#include <duilib/tray_icon.h>
#include <timber/timber.h>
#include <winmsg/target.h>

#include <atomic>
#include <mutex>

namespace DuiLib {

namespace {

std::mutex g_host_mutex;
std::shared_ptr<ITrayHost> g_host;
std::mutex g_point_mutex;
POINT g_event_point;

}  // namespace

// Returns the host it replaces; setting null makes the next GetTrayHost build the default host
// again.
std::shared_ptr<ITrayHost> SetTrayHost(std::shared_ptr<ITrayHost> host) {
    std::lock_guard lock(g_host_mutex);
    std::swap(g_host, host);
    return host;
}

std::shared_ptr<ITrayHost> GetTrayHost() {
    std::lock_guard lock(g_host_mutex);
    if (!g_host) {
        g_host = MakeStatusNotifierTrayHost();
    }
    return g_host;
}

bool PostTrayMouseEvent(const TrayIconData& icon, UINT mouse_msg, POINT screen_pt) {
    {
        std::lock_guard lock(g_point_mutex);
        // Stored before the post, so the message's handler finds the point with GetTrayEventPoint;
        // one point serves every icon.
        g_event_point = screen_pt;
    }
    return winmsg::PostMessage(icon.window, icon.callback_message, icon.id, static_cast<LPARAM>(mouse_msg));
}

bool PostTrayShownChanged(const TrayIconData& icon) {
    return winmsg::PostMessage(icon.window, icon.callback_message, icon.id, kTrayShownChanged);
}

POINT GetTrayEventPoint() {
    std::lock_guard lock(g_point_mutex);
    return g_event_point;
}

void TrayIcon::Init(HWND window, std::wstring_view tip, std::wstring_view icon_file) {
    data_ = TrayIconData{};
    data_.window = window;
    data_.id = kTrayIconId;
    data_.flags = kTrayIconFlags;
    data_.callback_message = kTrayCallbackMessage;
    data_.icon_file = std::wstring(icon_file);
    data_.tip = std::wstring(tip.substr(0, kTrayTipMaxChars));
}

bool TrayIcon::Add() {
    if (data_.id != kTrayIconId) {
        last_error_ = 87;  // ERROR_INVALID_PARAMETER
        return false;
    }
    auto host = GetTrayHost();
    if (!host || !host->Add(data_)) {
        last_error_ = kTrayErrorNoTray;
        return false;
    }
    last_error_ = 0;
    return true;
}

bool TrayIcon::IsShown() const {
    auto host = GetTrayHost();
    return data_.id == kTrayIconId && host && host->IsShown(data_.window, data_.id);
}

bool TrayIcon::Remove() {
    auto host = GetTrayHost();
    return host && host->Remove(data_.window, data_.id);
}

}  // namespace DuiLib
