#pragma once
// A tray for tests: it keeps the icons it was given and sends mouse actions as the desktop would. The
// tray can go away and come back (DropTray, RegainTray), as a desktop panel that restarts: the icons stay
// followed and each one's window hears of the change.

#include <duilib/tray_icon.h>

#include <algorithm>
#include <vector>

namespace DuiLib {

class FakeTrayHost : public ITrayHost {
public:
    bool Add(const TrayIconData& icon) override {
        Remove(icon.window, icon.id);
        icons.push_back(icon);
        return has_tray;
    }
    bool Remove(HWND window, UINT id) override {
        return std::erase_if(icons, [&](const TrayIconData& i) { return i.window == window && i.id == id; }) >
               0;
    }
    bool IsShown(HWND window, UINT id) override {
        return has_tray && std::any_of(icons.begin(), icons.end(), [&](const TrayIconData& i) {
                   return i.window == window && i.id == id;
               });
    }
    // A mouse action on the first icon (513, 515 or 517) at the screen point; false without a shown icon.
    bool Send(UINT mouse_msg, POINT screen_pt) {
        return has_tray && !icons.empty() && PostTrayMouseEvent(icons.front(), mouse_msg, screen_pt);
    }
    void DropTray() { SetTray(false); }
    void RegainTray() { SetTray(true); }

    bool has_tray = true;
    std::vector<TrayIconData> icons;

private:
    void SetTray(bool present) {
        if (has_tray == present) {
            return;
        }
        has_tray = present;
        for (const TrayIconData& icon : icons) {
            PostTrayShownChanged(icon);
        }
    }
};

}  // namespace DuiLib
