/*
 * Registers HorizontalLayoutUI: SetPos stores the rectangle through CControlUI, then runs
 * LayoutLinear with false as its first argument.
 */
#include <duilib/horizontal_layout.h>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;

std::wstring_view CHorizontalLayoutUI::GetClass() const {
    return L"HorizontalLayoutUI";
}

CControlUI* CHorizontalLayoutUI::GetInterface(std::wstring_view name) {
    // The name match ignores case; any other name falls through to CContainerUI.
    return IEquals(name, L"HorizontalLayout") ? this : CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool need_invalidate) {
    CControlUI::SetPos(rc, need_invalidate);
    LayoutLinear(false, need_invalidate);
}

}  // namespace DuiLib
