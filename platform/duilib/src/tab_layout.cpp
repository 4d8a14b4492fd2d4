/*
 * Keeps one child of the container visible and tracks which one in cur_sel_, shifting or clamping
 * that index as children are added and removed around CContainerUI's own insertion and removal.
 * SelectItem hides every other child and can send "tabselect". A selectedid read before the
 * children exist stays in cur_sel_ until the child at that index is added.
 */
#include <duilib/paint_manager.h>
#include <duilib/tab_layout.h>

#include <algorithm>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;

std::wstring_view CTabLayoutUI::GetClass() const {
    return L"TabLayoutUI";
}

CControlUI* CTabLayoutUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"TabLayout") ? this : CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
    // Taken before the insert: a cur_sel_ at or past this count is a pending selectedid and is not
    // shifted, so the child later added at that index is the one shown.
    const int count = GetCount();
    if (!CContainerUI::AddAt(control, index)) {
        return false;
    }
    if (cur_sel_ < 0) {
        cur_sel_ = index;
    } else if (cur_sel_ < count && index <= cur_sel_) {
        ++cur_sel_;  // the selected child moved one place on
    }
    control->SetVisible(index == cur_sel_);
    return true;
}

bool CTabLayoutUI::RemoveAt(int index, bool do_not_destroy) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    const bool was_selected = index == cur_sel_;
    if (!CContainerUI::RemoveAt(index, do_not_destroy)) {
        return false;
    }
    if (index < cur_sel_) {
        --cur_sel_;
    } else if (was_selected) {
        // Example: three children with the last selected and removed gives cur_sel_ = min(2, 1) =
        // 1, and that child is shown. Removing the only child leaves -1, so the next AddAt selects
        // the child it adds.
        cur_sel_ = std::min(cur_sel_, GetCount() - 1);
        if (CControlUI* next = GetItemAt(cur_sel_)) {
            next->SetVisible(true);
        }
    }
    return true;
}

void CTabLayoutUI::RemoveAll() {
    // Zero, not -1: the first child added afterwards is not counted past (0 < 0 fails), so it is
    // shown and selected.
    cur_sel_ = 0;
    CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const {
    return (cur_sel_ >= 0 && cur_sel_ < GetCount()) ? cur_sel_ : -1;
}

bool CTabLayoutUI::SelectItem(int index, bool trigger_event) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    if (index == cur_sel_) {
        return true;
    }
    const int old = GetCurSel();
    cur_sel_ = index;
    for (int i = 0; i < GetCount(); ++i) {
        GetItemAt(i)->SetVisible(i == index);
    }
    NeedUpdate();
    if (trigger_event && manager_) {
        manager_->SendNotify(this, L"tabselect", static_cast<WPARAM>(index), static_cast<LPARAM>(old));
    }
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool trigger_event) {
    return SelectItem(GetItemIndex(control), trigger_event);
}

bool CTabLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"selectedid") {
        const int index = detail::ParseInt(value);
        if (index >= 0 && index < GetCount()) {
            SelectItem(index, false);
        } else if (index >= 0) {
            cur_sel_ = index;  // children not built yet: the child added at this index is shown
        }
        return true;
    }
    return CContainerUI::SetAttribute(name, value);
}

}  // namespace DuiLib
