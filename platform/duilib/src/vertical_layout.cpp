/*
 * A container whose SetPos first takes the given rectangle as its own position, then lays its
 * children out in it through LayoutLinear.
 */
#include <duilib/vertical_layout.h>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;

std::wstring_view CVerticalLayoutUI::GetClass() const {
    return L"VerticalLayoutUI";
}

CControlUI* CVerticalLayoutUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"VerticalLayout") ? this : CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool need_invalidate) {
    CControlUI::SetPos(rc, need_invalidate);
    LayoutLinear(true, need_invalidate);
}

}  // namespace DuiLib
