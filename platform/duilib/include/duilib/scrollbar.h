#pragma once
// CScrollBarUI: the scroll bar of a container (vertical or horizontal). The container owns it and shows it
// over the edge of its rectangle (right edge for vertical, bottom edge for horizontal) while it has
// something to scroll; the bar does not take room from the content.
//
// The bar shows the container's scroll position: the thumb's length is the visible share of the content
// (at least the thumb's minimum), its offset the position's share of the range. Dragging the thumb
// scrolls the container to match, a press on the track beside the thumb scrolls one page towards the
// press, the wheel over the bar scrolls like the wheel over the container. Each change of the position
// sends the container's "scroll" notification.
//
// Look: "width" (vertical) or "height" (horizontal) is the bar's thickness (default 8), "bkcolor" the
// track's colour, "thumbcolor" / "thumbhotcolor" / "thumbpushedcolor" the thumb's colours,
// "thumbimage" / "thumbhotimage" / "thumbpushedimage" its images; "thumbminsize" the least thumb length.
//
// Threads: as every control.

#include <duilib/control.h>

namespace DuiLib {

class CContainerUI;

class CScrollBarUI : public CControlUI {
public:
    explicit CScrollBarUI(bool horizontal = false);

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    bool IsHorizontal() const { return horizontal_; }
    CContainerUI* GetOwner() const { return owner_; }
    void SetOwner(CContainerUI* owner) { owner_ = owner; }

    // The container's position and range along the bar.
    int GetScrollPos() const;
    int GetScrollRange() const;
    void SetScrollPos(int pos);
    // The bar's thickness, scaled.
    int GetThickness() const;
    // The thumb's rectangle in client coordinates (empty when there is nothing to scroll).
    RECT GetThumbRect() const;

    void DoEvent(TEventUI& event) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void PaintStatusImage(IRenderContext& ctx) override;

private:
    bool horizontal_;
    CContainerUI* owner_ = nullptr;
    int thickness_ = 8;
    int thumb_min_ = 16;
    bool dragging_ = false;
    bool hot_ = false;
    int drag_start_mouse_ = 0;
    int drag_start_pos_ = 0;
    std::uint32_t thumb_color_ = 0xFFB0B0B0;
    std::uint32_t thumb_hot_color_ = 0;
    std::uint32_t thumb_pushed_color_ = 0;
    CDuiString thumb_image_;
    CDuiString thumb_hot_image_;
    CDuiString thumb_pushed_image_;
};

}  // namespace DuiLib
