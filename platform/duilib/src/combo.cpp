/*
 * Implements a combo control whose items are held by the list-owner base but are shown only in a
 * separate drop-down window, which is created when the combo is activated. The combo paints just
 * itself: its text comes from the item at cur_sel_ and is drawn inside the scaled text padding,
 * and its status image is picked by a shared helper. Up and Down change the selection in place
 * without opening the drop-down, while a button press, Return or Space opens it. Every selection
 * goes through detail::SelectInOwner, which receives cur_sel_ and the trigger_event flag.
 */
#include <duilib/combo.h>
#include <duilib/paint_manager.h>

#include "attr_parse.h"
#include "combo_wnd.h"
#include "list_owner.h"
#include "state_image.h"

namespace DuiLib {

using detail::IEquals;

CComboUI::CComboUI() = default;

CComboUI::~CComboUI() = default;

bool CComboUI::Activate() {
    // Refuses when base activation fails or a live drop window already exists, so a second click
    // while it is open creates no second window.
    if (!CControlUI::Activate() || GetDropWindow() != HWND{}) {
        return false;
    }
    // Replaces any previous window object whose window has already closed.
    drop_ = std::make_unique<CComboWnd>(this);
    if (!drop_->Open()) {
        // Drops the failed window object so that GetDropWindow reports no window.
        drop_.reset();
        return false;
    }
    return true;
}

HWND CComboUI::GetDropWindow() const {
    // Gives a null handle both when there is no window object and when its window has closed, so a
    // closed drop-down never blocks Activate.
    return drop_ && IsWindow(drop_->GetHWND()) ? drop_->GetHWND() : HWND{};
}

void CComboUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEvent::ButtonDown:
            Activate();
            return;
        case UIEvent::KeyDown:
            if (event.wParam == VK_UP || event.wParam == VK_DOWN) {
                // Steps one item. For example, with cur_sel_ at 0, Up gives -1, which is out of
                // range and ignored.
                const int next = cur_sel_ + (event.wParam == VK_UP ? -1 : 1);
                if (next >= 0 && next < GetCount()) {
                    // Selects without taking focus but with the change event.
                    SelectItem(next, false, true);
                }
                return;
            }
            if (event.wParam == VK_RETURN || event.wParam == VK_SPACE) {
                Activate();
                return;
            }
            break;
        default:
            break;
    }
    // Other events, and keys not handled above, go to the list-owner base.
    CListOwnerBase::DoEvent(event);
}

std::wstring_view CComboUI::GetClass() const {
    return L"ComboUI";
}

CControlUI* CComboUI::GetInterface(std::wstring_view name) {
    // Any other name goes straight to the container lookup.
    return IEquals(name, L"Combo") ? this : CContainerUI::GetInterface(name);
}

CDuiString CComboUI::GetText() const {
    const CControlUI* item = GetItemAt(cur_sel_);
    // GetItemAt returns null for an out-of-range index, so an invalid cur_sel_ shows empty text.
    return item ? item->GetText() : CDuiString();
}

bool CComboUI::RemoveAt(int index, bool do_not_destroy) {
    if (!CListOwnerBase::RemoveAt(index, do_not_destroy)) {
        return false;
    }
    // Repaints, because the shown text may have come from the removed item.
    Invalidate();
    return true;
}

bool CComboUI::SelectItem(int index, bool take_focus, bool trigger_event) {
    // Focus is taken only for an index that names an item.
    if (take_focus && index >= 0 && index < GetCount()) {
        SetFocus();
    }
    return detail::SelectInOwner(*this, cur_sel_, index, trigger_event);
}

SIZE CComboUI::GetDropBoxSize() const {
    // The size is stored unscaled and scaled on each read.
    return Scale(drop_box_size_);
}

void CComboUI::SetDropBoxSize(SIZE size) {
    drop_box_size_ = size;
}

RECT CComboUI::GetTextPadding() const {
    return Scale(text_padding_);
}

void CComboUI::SetTextPadding(RECT padding) {
    text_padding_ = padding;
    Invalidate();
}

bool CComboUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"dropboxsize") {
        SetDropBoxSize(detail::ParseSize(value));
    } else if (name == L"dropbox") {
        // The drop-box attribute text is kept as written, to be applied to the drop-down list
        // later.
        drop_box_attributes_ = CDuiString(value);
    } else if (name == L"textpadding") {
        SetTextPadding(detail::ParseRect(value));
    } else if (name == L"normalimage") {
        // The image attributes are only stored, and they cause no repaint.
        normal_image_ = CDuiString(value);
    } else if (name == L"hotimage") {
        hot_image_ = CDuiString(value);
    } else if (name == L"pushedimage") {
        pushed_image_ = CDuiString(value);
    } else if (name == L"focusedimage") {
        focused_image_ = CDuiString(value);
    } else if (name == L"disabledimage") {
        disabled_image_ = CDuiString(value);
    } else {
        return CListOwnerBase::SetAttribute(name, value);
    }
    return true;
}

void CComboUI::SetPos(RECT rc, bool need_invalidate) {
    // The items live in the drop-down; only the combo itself is placed.
    CControlUI::SetPos(rc, need_invalidate);
}

void CComboUI::Move(SIZE offset, bool need_invalidate) {
    // Like SetPos, this moves only the combo itself and not its items.
    CControlUI::Move(offset, need_invalidate);
}

CControlUI* CComboUI::FindControl(const FindPredicate& pred, unsigned flags, POINT pt) {
    // Hit tests treat the combo as a single control, so clicks land on it rather than on its
    // items. Other searches, such as by name, still walk the items through the container.
    if (flags & UIFIND_HITTEST) {
        return CControlUI::FindControl(pred, flags, pt);
    }
    return CContainerUI::FindControl(pred, flags, pt);
}

void CComboUI::DoPaint(IRenderContext& ctx, const RECT& rc_paint) {
    // Paints as a plain control, so the items are not painted here.
    CControlUI::DoPaint(ctx, rc_paint);
}

void CComboUI::PaintStatusImage(IRenderContext& ctx) {
    // The shared helper chooses among the normal, focused and disabled images.
    detail::PaintDisabledOrFocusedImage(ctx, *this, normal_image_, focused_image_, disabled_image_);
}

void CComboUI::PaintText(IRenderContext& ctx) {
    const CDuiString text = GetText();
    if (text.empty()) {
        return;
    }
    const RECT pad = GetTextPadding();
    // Draws in the item rectangle shrunk by the scaled padding, and uses the disabled colour while
    // the control is disabled.
    ctx.DrawText(DeflateRect(rc_item_, pad), text,
                 IsEnabled() ? info_.dwTextColor : info_.dwDisabledTextColor, info_.nFont, info_.uTextStyle);
}

}  // namespace DuiLib
