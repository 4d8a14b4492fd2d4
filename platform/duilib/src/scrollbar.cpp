/*
 * A scrollbar that holds no position of its own: position and range are read from and written to
 * the owning container, on the single axis chosen at construction. GetThumbRect derives the thumb
 * from the track length, the range and the position. DoEvent uses that thumb to start drags or to
 * page, and the paint code draws it in its normal, hot or pushed look. Without an owner the bar
 * has no range, shows no thumb and ignores moves.
 */
#include <duilib/container.h>
#include <duilib/paint_manager.h>
#include <duilib/scrollbar.h>

#include <algorithm>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;

CScrollBarUI::CScrollBarUI(bool horizontal) : horizontal_(horizontal) {}

std::wstring_view CScrollBarUI::GetClass() const {
    return L"ScrollBarUI";
}

CControlUI* CScrollBarUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"ScrollBar") ? this : CControlUI::GetInterface(name);
}

int CScrollBarUI::GetScrollPos() const {
    if (!owner_) {
        return 0;
    }
    return horizontal_ ? owner_->GetScrollPos().cx : owner_->GetScrollPos().cy;
}

int CScrollBarUI::GetScrollRange() const {
    if (!owner_) {
        return 0;
    }
    return horizontal_ ? owner_->GetScrollRange().cx : owner_->GetScrollRange().cy;
}

void CScrollBarUI::SetScrollPos(int pos) {
    if (!owner_) {
        return;
    }
    SIZE p = owner_->GetScrollPos();
    (horizontal_ ? p.cx : p.cy) = pos;
    owner_->SetScrollPos(p);
    Invalidate();
}

int CScrollBarUI::GetThickness() const {
    return Scale(thickness_);
}

RECT CScrollBarUI::GetThumbRect() const {
    const int range = GetScrollRange();
    const int track = horizontal_ ? rc_item_.Width() : rc_item_.Height();
    // When the content fits (no range) or the bar has no length, the thumb is empty, and both
    // painting and presses treat that as nothing there.
    if (range <= 0 || track <= 0) {
        return RECT{};
    }
    // The visible share of the content: track / (track + range).
    const int len =
        std::clamp(MulDiv(track, track, track + range), std::min(Scale(thumb_min_), track), track);
    // With track 200 and range 600, len = 200 * 200 / 800 = 50; it stays at least
    // min(Scale(thumb_min_), track) and at most track. With position 300, off = 150 * 300 / 600 =
    // 75. Clamping the position keeps the thumb on the track.
    const int off = MulDiv(track - len, std::clamp(GetScrollPos(), 0, range), range);
    if (horizontal_) {
        return RECT{rc_item_.left + off, rc_item_.top, rc_item_.left + off + len, rc_item_.bottom};
    }
    return RECT{rc_item_.left, rc_item_.top + off, rc_item_.right, rc_item_.top + off + len};
}

void CScrollBarUI::DoEvent(TEventUI& event) {
    const int along = horizontal_ ? event.ptMouse.x : event.ptMouse.y;
    switch (event.Type) {
        case UIEvent::ButtonDown:
        case UIEvent::DblClick: {
            const RECT thumb = GetThumbRect();
            if (thumb.IsEmpty()) {
                return;
            }
            // A press on the thumb starts a drag from the current mouse and position; a press
            // elsewhere pages one track length towards the press.
            if (thumb.Contains(event.ptMouse)) {
                dragging_ = true;
                drag_start_mouse_ = along;
                drag_start_pos_ = GetScrollPos();
            } else {
                // One page towards the press.
                const int page = horizontal_ ? rc_item_.Width() : rc_item_.Height();
                const int thumb_start = horizontal_ ? thumb.left : thumb.top;
                SetScrollPos(GetScrollPos() + (along < thumb_start ? -page : page));
            }
            Invalidate();
            return;
        }
        case UIEvent::MouseMove:
            if (dragging_) {
                const RECT thumb = GetThumbRect();
                const int track = horizontal_ ? rc_item_.Width() : rc_item_.Height();
                // free is the room the thumb can travel in. The mouse movement is scaled by range
                // / free, so with free 150 and range 600, a 30-pixel move scrolls by 120.
                const int free = track - (horizontal_ ? thumb.Width() : thumb.Height());
                if (free > 0) {
                    // Measured from the drag start rather than the last move, so rounding does not
                    // build up.
                    SetScrollPos(drag_start_pos_ + MulDiv(along - drag_start_mouse_, GetScrollRange(), free));
                }
            }
            return;
        case UIEvent::ButtonUp:
            dragging_ = false;
            Invalidate();
            return;
        case UIEvent::MouseEnter:
            hot_ = true;
            Invalidate();
            return;
        case UIEvent::MouseLeave:
            hot_ = false;
            Invalidate();
            return;
        case UIEvent::ScrollWheel:
            // Handing the wheel to the owner lets scrolling over the bar scroll the content.
            if (owner_) {
                owner_->DoEvent(event);
            }
            return;
        default:
            CControlUI::DoEvent(event);
    }
}

bool CScrollBarUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    // Only the thickness across the axis is kept, with a minimum of 1; the owner is asked to lay
    // out again because its space changes.
    if ((name == L"width" && !horizontal_) || (name == L"height" && horizontal_)) {
        thickness_ = std::max(1, detail::ParseInt(value));
        if (owner_) {
            owner_->NeedUpdate();
        }
    } else if (name == L"width" || name == L"height") {
        // The other dimension follows the container.
    } else if (name == L"thumbminsize") {
        thumb_min_ = std::max(1, detail::ParseInt(value));
    } else if (name == L"thumbcolor") {
        thumb_color_ = detail::ColorValue(value);
    } else if (name == L"thumbhotcolor") {
        thumb_hot_color_ = detail::ColorValue(value);
    } else if (name == L"thumbpushedcolor") {
        thumb_pushed_color_ = detail::ColorValue(value);
    } else if (name == L"thumbimage" || name == L"thumbnormalimage") {
        thumb_image_ = CDuiString(value);
    } else if (name == L"thumbhotimage") {
        thumb_hot_image_ = CDuiString(value);
    } else if (name == L"thumbpushedimage") {
        thumb_pushed_image_ = CDuiString(value);
    } else {
        return CControlUI::SetAttribute(name, value);
    }
    return true;
}

void CScrollBarUI::PaintStatusImage(IRenderContext& ctx) {
    const RECT thumb = GetThumbRect();
    if (thumb.IsEmpty()) {
        return;
    }
    std::uint32_t color = thumb_color_;
    const CDuiString* image = &thumb_image_;
    // The pushed look applies only when a pushed color or image is set; otherwise a drag shows the
    // hot look. A missing color or image in any state falls back to the normal one, and color 0
    // means unset.
    if (dragging_ && (thumb_pushed_color_ != 0 || !thumb_pushed_image_.empty())) {
        color = thumb_pushed_color_ ? thumb_pushed_color_ : color;
        image = thumb_pushed_image_.empty() ? image : &thumb_pushed_image_;
    } else if (hot_) {
        color = thumb_hot_color_ ? thumb_hot_color_ : color;
        image = thumb_hot_image_.empty() ? image : &thumb_hot_image_;
    }
    if (!image->empty()) {
        ctx.DrawImage(thumb, *image);
    } else if (color != 0) {
        ctx.FillRect(thumb, color);
    }
}

}  // namespace DuiLib
