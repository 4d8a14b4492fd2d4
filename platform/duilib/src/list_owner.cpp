#include "list_owner.h"

#include <duilib/list.h>
#include <duilib/paint_manager.h>

namespace DuiLib::detail {

// Selects `index` among the list items of `owner`: deselects the previous one, selects the new one and,
// when asked, sends "itemselect" (wParam new index, lParam previous). The current index: true, nothing
// sent; an index outside the items: false.
bool SelectInOwner(CContainerUI& owner, int& cur_sel, int index, bool trigger_event) {
    if (index < 0 || index >= owner.GetCount()) {
        return false;
    }
    if (index == cur_sel) {
        return true;
    }
    const int old = cur_sel;
    if (IListItemUI* previous = AsListItem(owner.GetItemAt(old))) {
        previous->Select(false);
    }
    cur_sel = index;
    if (IListItemUI* item = AsListItem(owner.GetItemAt(index))) {
        item->Select(true);
    }
    owner.Invalidate();
    if (trigger_event && owner.GetManager()) {
        owner.GetManager()->SendNotify(&owner, L"itemselect", static_cast<WPARAM>(index),
                                       static_cast<LPARAM>(old));
    }
    return true;
}

}  // namespace DuiLib::detail
