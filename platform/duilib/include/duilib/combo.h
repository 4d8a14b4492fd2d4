#pragma once
// CComboUI: shows the text of its selected item; its items (list items, see list.h) appear in a drop-down
// window when it is activated. The items belong to the control tree (found by name) but are not laid out,
// hit or painted inside the combo itself.
//
// The drop-down (combo_wnd.cpp) is a pop-up window of the drop-box size (its height cut to what the
// entries need when they need less) below the combo (above it when the
// monitor has no room below) listing the items' texts, the selected one marked. A click on an entry or
// the arrow keys select in the combo ("itemselect" from the combo, wParam the index); a click, Return,
// Escape or the loss of the focus closes it. While closed, the arrow keys on the focused combo select the
// previous or next item. The combo owns its drop-down window: removing the combo closes it.

#include <duilib/list.h>
#include <duilib/window_messages.h>

#include <memory>

namespace DuiLib {

class CComboWnd;

class CComboUI : public CListOwnerBase<CContainerUI> {
public:
    CComboUI();
    ~CComboUI() override;

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    // The selected item's text (as shown), or empty.
    CDuiString GetText() const override;

    // Repaints the combo, whose text may change with the item.
    bool RemoveAt(int index, bool do_not_destroy = false) override;

    bool SelectItem(int index, bool take_focus = false, bool trigger_event = true) override;

    // Size of the drop-down; a width of 0 means the combo's width. Scaled.
    SIZE GetDropBoxSize() const;
    void SetDropBoxSize(SIZE size);
    const CDuiString& GetDropBoxAttributeList() const { return drop_box_attributes_; }
    RECT GetTextPadding() const;  // scaled
    void SetTextPadding(RECT padding);

    // Opens the drop-down; false when hidden, disabled, without a window, or already open.
    bool Activate() override;
    // The open drop-down window, else a null handle.
    HWND GetDropWindow() const;
    void DoEvent(TEventUI& event) override;

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void SetPos(RECT rc, bool need_invalidate = true) override;
    void Move(SIZE offset, bool need_invalidate = true) override;
    CControlUI* FindControl(const FindPredicate& pred, unsigned flags, POINT pt = {}) override;
    void DoPaint(IRenderContext& ctx, const RECT& rc_paint) override;
    void PaintStatusImage(IRenderContext& ctx) override;
    void PaintText(IRenderContext& ctx) override;

private:
    std::unique_ptr<CComboWnd> drop_;
    SIZE drop_box_size_{0, 150};
    CDuiString drop_box_attributes_;
    RECT text_padding_;
    CDuiString normal_image_;
    CDuiString hot_image_;
    CDuiString pushed_image_;
    CDuiString focused_image_;
    CDuiString disabled_image_;
};

}  // namespace DuiLib
