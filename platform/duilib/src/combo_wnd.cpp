/*
 * Implements the drop-down popup of a combo. It builds a one-list skin, fills the list from the
 * combo's list info, drop-box attributes and item texts, and places itself under the combo, or
 * above it when it would overflow the monitor's work area. Clicking an entry selects that index in
 * the combo and closes with IDOK; losing focus or pressing Escape closes with IDCANCEL. While the
 * popup is open, Up and Down move the combo's selection and mirror it into the list without an
 * event. Open measures the list only after Create, so the window shrinks only when list_ is
 * already set.
 */
#include <duilib/display.h>
#include <duilib/paint_manager.h>

#include <algorithm>

#include "combo_wnd.h"

namespace DuiLib {

CDuiString CComboWnd::GetSkinFile() {
    // The inline skin has one scrollable list, which InitWindow finds by this name.
    return L"<Window><List name=\"combo_drop_list\" vscrollbar=\"true\"/></Window>";
}

bool CComboWnd::Open() {
    CPaintManagerUI* pm = owner_->GetManager();
    // No popup opens without a manager or a live host window.
    if (!pm || !IsWindow(pm->GetPaintWindow())) {
        return false;
    }
    // The popup uses the host's DPI so that scaled sizes match.
    m_pm.SetDPI(pm->GetDPIObj()->GetDPI());
    const RECT item = owner_->GetPos();
    SIZE size = owner_->GetDropBoxSize();
    if (size.cx <= 0) {
        // A width of zero or less means the combo's own width. For example, a dropboxsize of 0,150
        // on a 120-wide combo gives 120x150.
        size.cx = item.Width();
    }
    POINT below{item.left, item.bottom};
    POINT above{item.left, item.top};
    // Both candidate corners are converted to screen coordinates so they can be checked against
    // the monitor's work area.
    ClientToScreen(pm->GetPaintWindow(), &below);
    ClientToScreen(pm->GetPaintWindow(), &above);
    if (Create(pm->GetPaintWindow(), L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, below.x, below.y,
               size.cx, size.cy) == HWND{}) {
        return false;
    }
    // A few items need less than the drop-box height: the window ends below the last one, or the rest of
    // it would show as an unpainted strip.
    const int needed = ListHeight();
    if (needed > 0 && needed < size.cy) {
        size.cy = needed;
    }
    const RECT work = MonitorFromPoint(below).rcWork;
    POINT at = below;
    // The popup flips above only when it overflows the bottom and fits above. For example, with a
    // work area of 0..1040, below.y 1000, above.y 900 and a height of 100: 1100 > 1040 and 800 >=
    // 0, so the top becomes 800.
    if (below.y + size.cy > work.bottom && above.y - size.cy >= work.top) {
        at = POINT{above.x, above.y - size.cy};
    }
    // The skin has no size of its own: keep the drop-box size.
    SetWindowPos(wnd_, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    m_pm.SetClientSize(size);
    m_pm.UpdateLayout();  // usable at once, before the next loop turn
    ShowWindow(true, true);
    return true;
}

int CComboWnd::ListHeight() const {
    // Returns 0 when there is no list, so Open keeps the full drop-box height.
    if (!list_) {
        return 0;
    }
    const RECT inset = list_->GetInset();
    // For example, an inset of 2+2, a border of 1 and three entries 24 high give 4 + 2 + 72 = 78.
    int height = inset.top + inset.bottom + 2 * list_->GetBorderSize();
    for (int i = 0; i < list_->GetCount(); ++i) {
        height += list_->GetItemAt(i)->GetFixedHeight();
    }
    return height;
}

void CComboWnd::InitWindow() {
    // Assumes the control named in the skin is a list.
    list_ = static_cast<CListUI*>(m_pm.FindControl(L"combo_drop_list"));
    if (!list_) {
        return;
    }
    *list_->GetListInfo() = *owner_->GetListInfo();
    // Applied after the list info is copied, so these attributes override it.
    if (!owner_->GetDropBoxAttributeList().empty()) {
        list_->ApplyAttributeList(owner_->GetDropBoxAttributeList());
    }
    for (int i = 0; i < owner_->GetCount(); ++i) {
        auto entry = std::make_unique<CListLabelElementUI>();
        const CControlUI* item = owner_->GetItemAt(i);
        entry->SetText(item->GetText());
        entry->SetEnabled(item->IsEnabled());
        // Sizes are kept at 100 %.
        const int scale = std::max(1, owner_->GetManager()->GetScale());
        // Divides the scaled item height back to 100 %. For example, 36 at scale 150 gives 24. The
        // max(1) above guards against dividing by zero, and an item with no fixed height gets 24.
        entry->SetFixedHeight(item->GetFixedHeight() > 0 ? MulDiv(item->GetFixedHeight(), 100, scale) : 24);
        list_->Add(std::move(entry));
    }
    // The list starts on the combo's selection, without focus or an event.
    list_->SelectItem(owner_->GetCurSel(), false, false);
}

void CComboWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_ITEMSELECT && msg.pSender == list_) {
        // Only a click selects in the list (the keys select without notifying): choose and close.
        owner_->SelectItem(static_cast<int>(msg.wParam), false, true);
        Close(IDOK);
    }
}

LRESULT CComboWnd::OnKillFocus(UINT, WPARAM, LPARAM, bool& handled) {
    // Leaves the message unhandled so that default focus handling still runs.
    handled = false;
    // Focus moving elsewhere, such as a click outside, dismisses the popup.
    Close(IDCANCEL);
    return 0;
}

LRESULT CComboWnd::OnKeyDown(UINT, WPARAM wparam, LPARAM, bool& handled) {
    handled = true;
    switch (wparam) {
        case VK_UP:
        case VK_DOWN: {
            const int next = owner_->GetCurSel() + (wparam == VK_UP ? -1 : 1);
            // An out-of-range step is ignored. The list is updated without an event so that Notify
            // does not close the window.
            if (next >= 0 && next < owner_->GetCount()) {
                owner_->SelectItem(next, false, true);
                if (list_) {
                    list_->SelectItem(next, false, false);
                }
            }
            return 0;
        }
        case VK_RETURN:
            // Keeps the selection that the arrow keys already made.
            Close(IDOK);
            return 0;
        case VK_ESCAPE:
            Close(IDCANCEL);
            return 0;
        default:
            // Unhandled keys go on to default processing.
            handled = false;
            return 0;
    }
}

}  // namespace DuiLib
