#pragma once
// CHorizontalLayoutUI: children left to right (see CContainerUI::LayoutLinear); scrolls horizontally when
// hscrollbar="true".

#include <duilib/container.h>

namespace DuiLib {

class CHorizontalLayoutUI : public CContainerUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    void SetPos(RECT rc, bool need_invalidate = true) override;
};

}  // namespace DuiLib
