#pragma once
// Selection shared by the owners of list items (lists and combos). Internal to the toolkit.

#include <duilib/container.h>

namespace DuiLib::detail {

// Selects `index` among the list items of `owner`: deselects the previous one, selects the new one and,
// when asked, sends "itemselect" (wParam new index, lParam previous). The current index: true, nothing
// sent; an index outside the items: false.
bool SelectInOwner(CContainerUI& owner, int& cur_sel, int index, bool trigger_event);

}  // namespace DuiLib::detail
