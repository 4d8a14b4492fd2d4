#pragma once
// CContainerUI: a control that owns child controls. The plain container places every child on its inner
// rectangle (its rectangle less the inset, less the child's padding; a child with a fixed size keeps it,
// from the top-left corner). Float children are placed by their fixed offset and size, or by their float
// percent, relative to the container's own rectangle, and do not scroll. Layout classes derive from it.
//
// Ownership: Add takes ownership of the child on success (the caller keeps it on failure). Remove destroys
// the child unless asked not to; a child removed from a tree that is attached to a paint manager is
// destroyed at the end of the loop turn (delayed destroy), so a handler may remove its own sender.
//
// Threads: as every control, on the home thread of its paint manager.

#include <duilib/control.h>

#include <memory>
#include <vector>

namespace DuiLib {

class CScrollBarUI;

class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(CControlUI* control) const;  // -1 when not a child
    bool SetItemIndex(CControlUI* control, int index);
    int GetCount() const { return static_cast<int>(items_.size()); }
    // False (and the caller keeps the control) for null, for a control that already has a parent, and for
    // this container or one above it.
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    bool Add(std::unique_ptr<CControlUI> control);
    // With do_not_destroy the caller takes the control back (detached from the tree).
    virtual bool Remove(CControlUI* control, bool do_not_destroy = false);
    virtual bool RemoveAt(int index, bool do_not_destroy = false);
    virtual void RemoveAll();
    bool IsDelayedDestroy() const { return delayed_destroy_; }
    void SetDelayedDestroy(bool on) { delayed_destroy_ = on; }

    RECT GetInset() const;  // scaled
    void SetInset(RECT inset);
    int GetChildPadding() const;  // scaled
    void SetChildPadding(int padding);
    // DT_LEFT, DT_CENTER or DT_RIGHT: where children narrower than the container sit.
    unsigned GetChildAlign() const { return child_align_; }
    void SetChildAlign(unsigned align);
    // DT_TOP, DT_VCENTER or DT_BOTTOM.
    unsigned GetChildVAlign() const { return child_valign_; }
    void SetChildVAlign(unsigned align);
    bool IsMouseChildEnabled() const { return mouse_child_; }
    void SetMouseChildEnabled(bool on) { mouse_child_ = on; }

    // Scrolling (layouts that support it): the range is what the children need beyond the inner
    // rectangle. SetScrollPos clamps to the range, moves the children and sends "scroll".
    void EnableScrollBar(bool vertical, bool horizontal);
    bool IsVScrollBarEnabled() const { return vscroll_; }
    bool IsHScrollBarEnabled() const { return hscroll_; }
    SIZE GetScrollPos() const { return scroll_pos_; }
    SIZE GetScrollRange() const { return scroll_range_; }
    void SetScrollPos(SIZE pos);
    int GetScrollStepSize() const;  // scaled
    const CDuiString& GetVScrollBarStyle() const { return vscroll_style_; }
    const CDuiString& GetHScrollBarStyle() const { return hscroll_style_; }
    // The bars (scrollbar.h) while scrolling is enabled for their direction, else null. A style names a
    // class default list (<Default name=...>) or is itself an attribute list for the bar.
    CScrollBarUI* GetVerticalScrollBar() const { return vbar_.get(); }
    CScrollBarUI* GetHorizontalScrollBar() const { return hbar_.get(); }

    // The first control below this one (itself excluded) with the name.
    CControlUI* FindSubControl(std::wstring_view name);

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetPos(RECT rc, bool need_invalidate = true) override;
    void Move(SIZE offset, bool need_invalidate = true) override;
    void DoEvent(TEventUI& event) override;
    CControlUI* FindControl(const FindPredicate& pred, unsigned flags, POINT pt = {}) override;
    void DoPaint(IRenderContext& ctx, const RECT& rc_paint) override;

protected:
    // The container's rectangle less its inset.
    RECT InnerRect() const;
    // Places a float child relative to the container's rectangle.
    void PlaceFloat(CControlUI* child, bool need_invalidate);
    // Sets the scroll range for content of the given size inside `inner` and clamps the position.
    void SetScrollRangeFor(RECT inner, int content_cx, int content_cy);
    // Lays the non-float children out in a row (vertical: top to bottom; else left to right): fixed sizes
    // first, the rest of the main axis shared among children without a size (a child whose maximum is
    // below its share takes its maximum and leaves the rest to the others; the others share in order, each
    // at least its minimum), child padding between them; a block without such
    // children is aligned by childvalign (vertical) or childalign. On the cross axis a child fills the
    // inner rectangle less its padding unless it has a size, and is then aligned by childalign (vertical)
    // or childvalign. The main axis scrolls when scrolling is enabled for it.
    void LayoutLinear(bool vertical, bool need_invalidate);
    // Detaches a child from the tree and disposes of it as Remove says; the child is no longer in items_.
    void Dispose(std::unique_ptr<CControlUI> child, bool do_not_destroy);
    // Puts the bars over the right and bottom edges; a bar shows while it has something to scroll.
    void PlaceScrollBars(bool need_invalidate);

    std::vector<std::unique_ptr<CControlUI>> items_;

private:
    RECT inset_;
    int child_padding_ = 0;
    unsigned child_align_ = DT_LEFT;
    unsigned child_valign_ = DT_TOP;
    bool mouse_child_ = true;
    bool delayed_destroy_ = true;
    bool vscroll_ = false;
    bool hscroll_ = false;
    SIZE scroll_pos_;
    SIZE scroll_range_;
    int scroll_step_ = 0;
    CDuiString vscroll_style_;
    CDuiString hscroll_style_;
    std::unique_ptr<CScrollBarUI> vbar_;
    std::unique_ptr<CScrollBarUI> hbar_;

    void ApplyScrollBarStyles();
};

}  // namespace DuiLib
