#pragma once
// A tray for tests: it keeps the icons it was given and sends mouse actions as the desktop would.

#include <duilib/tray_icon.h>

#include <algorithm>
#include <vector>

namespace DuiLib {

class FakeTrayHost : public ITrayHost {
public:
    bool Add(const TrayIconData& icon) override {
        if (!has_tray) {
            return false;
        }
        Remove(icon.window, icon.id);
        icons.push_back(icon);
        return true;
    }
    bool Remove(HWND window, UINT id) override {
        return std::erase_if(icons, [&](const TrayIconData& i) { return i.window == window && i.id == id; }) >
               0;
    }
    // A mouse action on the first icon (513, 515 or 517) at the screen point; false without an icon.
    bool Send(UINT mouse_msg, POINT screen_pt) {
        return !icons.empty() && PostTrayMouseEvent(icons.front(), mouse_msg, screen_pt);
    }

    bool has_tray = true;
    std::vector<TrayIconData> icons;
};

}  // namespace DuiLib
