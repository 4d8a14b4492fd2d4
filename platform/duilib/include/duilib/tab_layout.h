#pragma once
// CTabLayoutUI: a container that shows one child at a time, every child placed on the inner rectangle.
//
// The selection is an index ("selectedid", 0 at construction). A child added at the selected index is
// shown, every other child hidden; adding or removing before the selection keeps the same child selected;
// removing the selected child selects its neighbour. SelectItem shows the chosen child at once and sends
// "tabselect" (wParam: new index, lParam: previous index) unless asked not to; selecting the current
// index changes nothing and sends nothing.

#include <duilib/container.h>

namespace DuiLib {

class CTabLayoutUI : public CContainerUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    bool AddAt(CControlUI* control, int index) override;
    bool RemoveAt(int index, bool do_not_destroy = false) override;
    void RemoveAll() override;

    // The selected index, or -1 when there is no child at it.
    int GetCurSel() const;
    // False for an index outside the children.
    virtual bool SelectItem(int index, bool trigger_event = true);
    bool SelectItem(CControlUI* control, bool trigger_event = true);

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

protected:
    int cur_sel_ = 0;
};

}  // namespace DuiLib
