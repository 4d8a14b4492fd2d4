#pragma once
// The notification-area (tray) icon of a window.
//
// TrayIcon is the window's record of its icon: Init fills it (icon id 1034, callback message 1281, the tip
// cut to 127 characters, the icon file), Add shows it through the installed desktop side (ITrayHost) and
// Remove takes it away. Mouse actions on the icon reach the window as the callback message, posted with
// wParam = the icon id and lParam = the mouse message: WM_LBUTTONDOWN (513) for the primary action,
// WM_LBUTTONDBLCLK (515) for the secondary one, WM_RBUTTONUP (517) for the context menu. The screen point
// of the action is kept for GetTrayEventPoint (on some desktops the pointer position cannot be read
// otherwise).
//
// The desktop's tray may come and go while the program runs (a panel restarts, an extension is turned
// off). The host follows it: IsShown answers whether the icon is shown now, and each change reaches the
// window as the callback message with lParam kTrayShownChanged. An icon that was added while there was no
// tray (Add answered false) is followed as well and shown once a tray appears, until Remove.
//
// Desktop side: SetTrayHost installs it; by default a StatusNotifierItem on the session D-Bus
// (MakeStatusNotifierTrayHost). Tests install FakeTrayHost (fake_tray_host.h).
//
// Threads: TrayIcon on the window's thread. Hosts may post from their own threads; the post itself is
// thread-safe and a post to a window that is gone is dropped.

#include <duilib/window_messages.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace DuiLib {

inline constexpr UINT kTrayIconId = 1034;
inline constexpr UINT kTrayCallbackMessage = 1281;
// NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO
inline constexpr UINT kTrayIconFlags = 0x17;
// The tip's limit in characters (the record holds 128 with the terminator).
inline constexpr std::size_t kTrayTipMaxChars = 127;
// lParam of the callback message when the icon became shown or stopped being shown (no mouse message has
// this value).
inline constexpr LPARAM kTrayShownChanged = 0x0410;
// The code TrayIcon::Add leaves when the desktop shows no tray (ERROR_NOT_FOUND).
inline constexpr unsigned long kTrayErrorNoTray = 1168;

struct TrayIconData {
    HWND window{};
    UINT id = 0;
    UINT flags = 0;
    UINT callback_message = 0;
    std::wstring icon_file;
    std::wstring tip;
};

class ITrayHost {
public:
    virtual ~ITrayHost() = default;
    // Shows the icon; false when the desktop has no tray now (the icon is not shown, but followed: it
    // shows when a tray appears).
    virtual bool Add(const TrayIconData& icon) = 0;
    // Takes the icon of that window and id away and stops following it; false when it was not added.
    virtual bool Remove(HWND window, UINT id) = 0;
    // Whether the icon of that window and id is shown in a tray now.
    virtual bool IsShown(HWND window, UINT id) = 0;
};

// Installs the desktop side (null: back to the default) and returns the one before. Any thread.
std::shared_ptr<ITrayHost> SetTrayHost(std::shared_ptr<ITrayHost> host);
// The installed desktop side; the default is made on first use. Any thread.
std::shared_ptr<ITrayHost> GetTrayHost();
// A StatusNotifierItem on the D-Bus at `bus_address` (empty: the session bus), registered with the
// desktop's StatusNotifierWatcher.
std::unique_ptr<ITrayHost> MakeStatusNotifierTrayHost(std::string bus_address = {});

// Posts the icon's callback message for a mouse action at the screen point; false when the window is gone.
// Any thread.
bool PostTrayMouseEvent(const TrayIconData& icon, UINT mouse_msg, POINT screen_pt);
// The screen point of the last action posted by PostTrayMouseEvent. Any thread.
POINT GetTrayEventPoint();
// Posts the icon's callback message with lParam kTrayShownChanged; false when the window is gone. Any
// thread.
bool PostTrayShownChanged(const TrayIconData& icon);

class TrayIcon {
public:
    // Fills the record; the tip is cut to kTrayTipMaxChars.
    void Init(HWND window, std::wstring_view tip, std::wstring_view icon_file = {});
    // False when the record was never filled or the desktop has no tray; LastError then says which
    // (87 not filled, kTrayErrorNoTray no tray).
    bool Add();
    bool Remove();
    // Whether the icon is shown in a tray now.
    bool IsShown() const;
    unsigned long LastError() const { return last_error_; }
    const TrayIconData& Data() const { return data_; }

private:
    TrayIconData data_;
    unsigned long last_error_ = 0;
};

}  // namespace DuiLib
