#pragma once
// Notifications: what a control tells its window (a click, a selection change...), and the notify maps that
// route them to a window's handlers.
//
// Threads: notifications are created and delivered on the home thread of the paint manager that sends
// them; notify maps are built in constructors and used on that thread only.

#include <duilib/ui_types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace DuiLib {

class CControlUI;

// Notification types sent by the toolkit's controls and paint manager.
inline constexpr const wchar_t* DUI_MSGTYPE_CLICK = L"click";
inline constexpr const wchar_t* DUI_MSGTYPE_SELECTCHANGED = L"selectchanged";
inline constexpr const wchar_t* DUI_MSGTYPE_ITEMSELECT = L"itemselect";
inline constexpr const wchar_t* DUI_MSGTYPE_TABSELECT = L"tabselect";
inline constexpr const wchar_t* DUI_MSGTYPE_SETFOCUS = L"setfocus";
inline constexpr const wchar_t* DUI_MSGTYPE_KILLFOCUS = L"killfocus";
inline constexpr const wchar_t* DUI_MSGTYPE_SCROLL = L"scroll";
inline constexpr const wchar_t* DUI_MSGTYPE_TEXTCHANGED = L"textchanged";
inline constexpr const wchar_t* DUI_MSGTYPE_VALUECHANGED = L"valuechanged";
inline constexpr const wchar_t* DUI_MSGTYPE_WINDOWINIT = L"windowinit";

// One notification. The sender is valid while the notification is delivered; a queued notification whose
// sender has left the control tree is dropped, never delivered.
struct TNotifyUI {
    CDuiString sType;
    CControlUI* pSender = nullptr;
    std::uint64_t dwTimestamp = 0;  // milliseconds of the paint manager's clock
    POINT ptMouse;                  // last pointer position known to the paint manager, client coordinates
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Receives every notification of a paint manager it was added to (CPaintManagerUI::AddNotifier).
class INotifyUI {
public:
    virtual void Notify(TNotifyUI& msg) = 0;

protected:
    ~INotifyUI() = default;
};

// A window's notify map. Each class of a window hierarchy opens its own layer in its constructor
// (NotifyMap()) and adds entries of (type, optional control name, handler) to it. LoopDispatch picks one
// entry for a notification:
//   1. an entry whose type matches and which names the sender (exact, case-sensitive name);
//   2. otherwise an entry whose type matches and which names no control.
// Within each step the most derived class's layer wins, and within one layer the first entry added.
// So a base class's named entry wins over a derived class's unnamed entry of the same type.
class CNotifyPump {
public:
    using Handler = std::function<void(TNotifyUI&)>;

    virtual ~CNotifyPump() = default;

    // Runs the chosen entry's handler; false when no entry matches. The handler may add entries.
    bool LoopDispatch(TNotifyUI& msg);

protected:
    class MapLayer {
    public:
        // Entry for every sender of this type.
        MapLayer& On(std::wstring_view type, Handler handler);
        // Entry for the sender of this name only.
        MapLayer& On(std::wstring_view type, std::wstring_view control, Handler handler);

    private:
        friend class CNotifyPump;
        MapLayer(CNotifyPump& pump, std::size_t layer) : pump_(pump), layer_(layer) {}
        CNotifyPump& pump_;
        std::size_t layer_;
    };

    // Opens a new layer above every layer opened before (call once per class, in its constructor).
    MapLayer NotifyMap();

private:
    struct Entry {
        CDuiString type;
        CDuiString control;
        Handler handler;
        std::size_t layer = 0;
    };
    const Entry* Find(const TNotifyUI& msg, bool named) const;

    std::vector<Entry> entries_;
    std::size_t layers_ = 0;
};

}  // namespace DuiLib
