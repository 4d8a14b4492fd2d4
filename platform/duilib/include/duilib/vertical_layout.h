#pragma once
// CVerticalLayoutUI: children top to bottom (see CContainerUI::LayoutLinear); scrolls vertically when
// vscrollbar="true".

#include <duilib/container.h>

namespace DuiLib {

class CVerticalLayoutUI : public CContainerUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    void SetPos(RECT rc, bool need_invalidate = true) override;
};

}  // namespace DuiLib
