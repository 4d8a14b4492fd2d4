/*
 * Implements popup menus. CMenuUI is a column that sizes itself to its items. CMenuElementUI is a
 * clickable row with a hot background and an optional check mark. CMenuWnd builds the popup window
 * from layout XML, applies check states from a shared name map, sizes itself and places itself
 * inside the work area of the point's monitor. It closes on a click, on focus loss or on Escape,
 * and passes clicks on to the opener's paint manager while the opener's window exists.
 */
#include <duilib/display.h>
#include <duilib/menu.h>
#include <timber/timber.h>

#include <algorithm>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;

// --- CMenuUI ------------------------------------------------------------------------------------------

std::wstring_view CMenuUI::GetClass() const {
    return L"MenuUI";
}

CControlUI* CMenuUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"Menu") ? this : CVerticalLayoutUI::GetInterface(name);
}

// Only visible, non-floating items count. Example: three items 28 high with child padding 2 give
// 84 + 4 = 88 plus the vertical insets; the width is the widest item plus its padding.
SIZE CMenuUI::EstimateSize(SIZE available) {
    const RECT inset = GetInset();
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const auto& item : items_) {
        if (!item->IsVisible() || item->IsFloat()) {
            continue;
        }
        const RECT pad = item->GetPadding();
        const SIZE sz = item->EstimateSize(available);
        width = std::max(width, sz.cx + pad.left + pad.right);
        height += sz.cy + pad.top + pad.bottom;
        ++shown;
    }
    if (shown > 1) {
        height += GetChildPadding() * (shown - 1);
    }
    return SIZE{width + inset.left + inset.right, height + inset.top + inset.bottom};
}

// --- CMenuElementUI -----------------------------------------------------------------------------------

CMenuElementUI::CMenuElementUI() {
    SetCursor(IDC_HAND);
}

std::wstring_view CMenuElementUI::GetClass() const {
    return L"MenuElementUI";
}

CControlUI* CMenuElementUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"MenuElement") ? this : CVerticalLayoutUI::GetInterface(name);
}

void CMenuElementUI::SetChecked(bool checked) {
    if (checked_ != checked) {
        checked_ = checked;
        Invalidate();
    }
}

// A fixed size always wins. Otherwise the height defaults to a scaled 28, and the width is the
// measured single-line text plus the scaled padding. Without a manager, an unset width stays at
// its non-positive value.
SIZE CMenuElementUI::EstimateSize(SIZE) {
    constexpr int kDefaultHeight = 28;
    SIZE sz{GetFixedWidth(), GetFixedHeight()};
    if (sz.cy <= 0) {
        sz.cy = Scale(kDefaultHeight);
    }
    if (sz.cx <= 0 && manager_) {
        const RECT pad = Scale(text_padding_);
        sz.cx = manager_->MeasureText(font_, GetText(), DT_SINGLELINE).cx + pad.left + pad.right;
    }
    return sz;
}

// The click notification is sent only after the base Activate succeeds.
bool CMenuElementUI::Activate() {
    if (!CControlUI::Activate()) {
        return false;
    }
    if (manager_) {
        manager_->SendNotify(this, DUI_MSGTYPE_CLICK);
    }
    return true;
}

void CMenuElementUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEvent::MouseEnter:
            // A disabled item never becomes hot, but it still repaints.
            hot_ = IsEnabled();
            Invalidate();
            return;
        case UIEvent::MouseLeave:
            hot_ = false;
            Invalidate();
            return;
        case UIEvent::ButtonUp:
            // An item activates on release only when the pointer is still inside it. A release
            // outside is consumed without reaching the base class.
            if (rc_item_.Contains(event.ptMouse)) {
                Activate();
            }
            return;
        default:
            CVerticalLayoutUI::DoEvent(event);
    }
}

bool CMenuElementUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"hotbkcolor") {
        hot_bk_color_ = detail::ColorValue(value);
    } else if (name == L"textcolor") {
        text_color_ = detail::ColorValue(value);
    } else if (name == L"disabledtextcolor") {
        disabled_text_color_ = detail::ColorValue(value);
    } else if (name == L"font") {
        font_ = detail::ParseInt(value);
    } else if (name == L"textpadding") {
        text_padding_ = detail::ParseRect(value);
    } else if (name == L"checked") {
        SetChecked(detail::ParseBool(value));
    } else {
        return CVerticalLayoutUI::SetAttribute(name, value);
    }
    return true;
}

void CMenuElementUI::PaintBkColor(IRenderContext& ctx) {
    // The hot color replaces the normal background completely; the base background is not painted.
    if (hot_ && hot_bk_color_ != 0) {
        ctx.FillRect(rc_item_, hot_bk_color_);
        return;
    }
    CVerticalLayoutUI::PaintBkColor(ctx);
}

void CMenuElementUI::PaintText(IRenderContext& ctx) {
    CDuiString text = GetText();
    if (text.empty()) {
        return;
    }
    if (checked_) {
        // The check mark is added only to this local copy; the control's text stays unchanged.
        text.insert(0, L"\u2713 ");
    }
    ctx.DrawText(DeflateRect(rc_item_, Scale(text_padding_)), text,
                 IsEnabled() ? text_color_ : disabled_text_color_, font_,
                 DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
}

// --- CMenuWnd -----------------------------------------------------------------------------------------

ContextMenuObserver& CMenuWnd::GetGlobalContextMenuObserver() {
    // One observer is shared by every menu in the process and created on first use.
    static ContextMenuObserver observer;
    return observer;
}

CMenuWnd::CMenuWnd() = default;

CMenuWnd::~CMenuWnd() = default;

bool CMenuWnd::Init(CMenuElementUI* owner, std::wstring_view xml, POINT point, CPaintManagerUI* main_pm,
                    MenuCheckInfo* check_info, UINT alignment) {
    // Fails when there is no opener paint manager or when this object already has a live window,
    // so each live window gets only one Init.
    if (!main_pm || IsWindow(wnd_)) {
        return false;
    }
    owner_ = owner;
    xml_ = CDuiString(xml);
    main_pm_ = main_pm;
    main_wnd_ = main_pm->GetPaintWindow();
    // Without an explicit map, the global observer's map is used, which may be null.
    check_info_ = check_info ? check_info : GetGlobalContextMenuObserver().GetMenuCheckInfo();
    base_point_ = point;
    alignment_ = alignment;
    m_pm.SetDPI(main_pm->GetDPIObj()->GetDPI());
    // Created 1x1 at the point; ResizeMenu sets the real size and position.
    if (Create(main_wnd_, L"", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
               point.x, point.y, 1, 1) == HWND{}) {
        TLOGE(L"menu %s cannot be built", xml_.c_str());
        return false;
    }
    if (check_info_) {
        // Only elements whose names are in the map get their checked state set; the others keep
        // what the layout gave them.
        for (CControlUI* c : m_pm.FindSubControlsByClass(m_pm.GetRoot(), L"MenuElementUI")) {
            auto it = check_info_->find(c->GetName());
            if (it != check_info_->end()) {
                static_cast<CMenuElementUI*>(c)->SetChecked(it->second.bChecked);
            }
        }
    }
    ResizeMenu();
    ShowWindow(true, true);
    return true;
}

CMenuUI* CMenuWnd::GetMenuUI() const {
    CControlUI* root = m_pm.GetRoot();
    if (!root || !IsWindow(wnd_)) {
        return nullptr;
    }
    CControlUI* menu = root->FindControl([](CControlUI* c) { return c->GetInterface(L"Menu") != nullptr; },
                                         UIFIND_ALL | UIFIND_ME_FIRST);
    return static_cast<CMenuUI*>(menu);
}

namespace {

// Where a menu `extent` long starts on one axis of the work area [low, high): on the asked side of the
// point (before it: ending at the point) when that side has the room, else on the side with more room,
// then moved inside the work area (a menu longer than it keeps the low edge). A point outside the work
// area, as on a panel along its edge, has no room on the panel's side.
int PlaceOnAxis(int point, int extent, bool before, int low, int high) {
    // Example with a work area of 0..1000 and point 900, placed after the point: extent 200 has
    // only 100 of room after it, so it flips before and starts at 700. Extent 1200 flips as well,
    // starts at -300, and the clamp puts it at 0, the low edge.
    const int room_before = point - low;
    const int room_after = high - point;
    const int asked = before ? room_before : room_after;
    const int other = before ? room_after : room_before;
    if (extent > asked && other > asked) {
        before = !before;
    }
    const int start = before ? point - extent : point;
    return std::max(low, std::min(start, high - extent));
}

}  // namespace

RECT CMenuWnd::PlacedRect(SIZE size) const {
    // Kept on the monitor of the point: placed inside its work area, never resized.
    const RECT work = MonitorFromPoint(base_point_).rcWork;
    const int left =
        PlaceOnAxis(base_point_.x, size.cx, (alignment_ & eMenuAlignment_Right) != 0, work.left, work.right);
    const int top =
        PlaceOnAxis(base_point_.y, size.cy, (alignment_ & eMenuAlignment_Bottom) != 0, work.top, work.bottom);
    return RECT{left, top, left + size.cx, top + size.cy};
}

void CMenuWnd::ResizeMenu() {
    if (!IsWindow(wnd_)) {
        return;
    }
    // The initial size is used when no menu control is found.
    SIZE size = m_pm.GetInitSize();
    if (CMenuUI* menu = GetMenuUI()) {
        size = menu->EstimateSize(SIZE{0, 0});
        // The pixel estimate is divided by scale/100 before SetInitSize and then read back; a
        // scale of 150 turns 300 px into 200. The max with 1 prevents division by zero.
        const int scale = std::max(1, m_pm.GetScale());
        m_pm.SetInitSize(MulDiv(size.cx, 100, scale), MulDiv(size.cy, 100, scale));
        size = m_pm.GetInitSize();
    }
    // A non-positive size leaves the window untouched.
    if (size.cx <= 0 || size.cy <= 0) {
        return;
    }
    const RECT rc = PlacedRect(size);
    SetWindowPos(wnd_, rc.left, rc.top, rc.Width(), rc.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    m_pm.SetClientSize(size);
    m_pm.UpdateLayout();  // usable at once, before the next loop turn
}

void CMenuWnd::SetPoint(POINT point) {
    // Moves the window without resizing it and without the work-area placement.
    if (IsWindow(wnd_)) {
        SetWindowPos(wnd_, point.x, point.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// The Menu and MenuElement tags are created here; every other tag goes to the base class.
CControlUI* CMenuWnd::CreateControl(std::wstring_view class_name) {
    if (class_name == L"Menu") {
        return new CMenuUI();
    }
    if (class_name == L"MenuElement") {
        return new CMenuElementUI();
    }
    return WindowImplBase::CreateControl(class_name);
}

void CMenuWnd::Notify(TNotifyUI& msg) {
    if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) {
        return;
    }
    // The check state is toggled only for elements that have an entry in the map. The map entry
    // flips, and the element copies it.
    if (auto* element = static_cast<CMenuElementUI*>(msg.pSender->GetInterface(L"MenuElement"));
        element && check_info_) {
        auto it = check_info_->find(element->GetName());
        if (it != check_info_->end()) {
            it->second.bChecked = !it->second.bChecked;
            element->SetChecked(it->second.bChecked);
        }
    }
    // Closing is a post, so it goes first: nothing of this object is used after the opener's handlers.
    if (IsWindow(wnd_)) {
        Close(IDOK);
    }
    // The opener may be gone while its menu lived on (the menu belongs to whoever holds it).
    if (main_pm_ && IsWindow(main_wnd_)) {
        main_pm_->SendNotify(msg);
    }
}

void CMenuWnd::OnFinalMessage(HWND wnd) {
    // The window only: the object belongs to its holder.
    WindowImplBase::OnFinalMessage(wnd);
}

LRESULT CMenuWnd::OnKillFocus(UINT, WPARAM, LPARAM, bool& handled) {
    // Closing on focus loss happens without marking the message handled.
    handled = false;  // the paint manager still releases its capture
    Close(IDCANCEL);
    return 0;
}

LRESULT CMenuWnd::OnKeyDown(UINT, WPARAM wparam, LPARAM, bool& handled) {
    // Only Escape is handled, and it closes the menu; every other key passes on.
    handled = wparam == VK_ESCAPE;
    if (handled) {
        Close(IDCANCEL);
    }
    return 0;
}

LRESULT CMenuWnd::HandleCustomMessage(UINT msg, WPARAM, LPARAM, bool& handled) {
    handled = false;
    // When the pointer leaves the menu, the main window is told through a posted
    // kMenuMouseLeaveMessage. The message itself stays unhandled.
    if (msg == WM_MOUSELEAVE && IsWindow(main_wnd_)) {
        winmsg::PostMessage(main_wnd_, kMenuMouseLeaveMessage, 0, 0);
    }
    return 0;
}

}  // namespace DuiLib
