/*
 * Makes a label behave as a push button: pointer state is kept as hot, pushed and captured bits in
 * button_state_, and Activate sends a "click" notification. DoEvent sets pushed and captured on a
 * press, toggles pushed by whether a captured pointer is over the control, and on release clears
 * both, activating only when released over it; space and return activate directly. Painting picks
 * the image, text color and hot background from that state in the order disabled, pushed, hot,
 * focused, and falls back to the normal value when the chosen one is empty or 0. SetAttribute maps
 * skin attribute names to the setters, reading colors through ColorValue.
 */
#include <duilib/button.h>
#include <duilib/paint_manager.h>
#include <duilib/window_messages.h>

#include <algorithm>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;

CButtonUI::CButtonUI() {
    // By default the caption is one line, centered both ways.
    text_style_ = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

std::wstring_view CButtonUI::GetClass() const {
    return L"ButtonUI";
}

CControlUI* CButtonUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"Button") ? this : CLabelUI::GetInterface(name);
}

// When the base Activate refuses, no click is sent; with no manager the activation succeeds
// silently.
bool CButtonUI::Activate() {
    if (!CControlUI::Activate()) {
        return false;
    }
    if (manager_) {
        manager_->SendNotify(this, L"click");
    }
    return true;
}

void CButtonUI::DoEvent(TEventUI& event) {
    // Whether the pointer is over the control is computed once and used by every case.
    const bool over = rc_item_.Contains(event.ptMouse);
    switch (event.Type) {
        case UIEvent::KeyDown:
            // Keyboard activation ends here and does not reach the label.
            if (event.wParam == VK_SPACE || event.wParam == VK_RETURN) {
                Activate();
                return;
            }
            break;
        case UIEvent::ButtonDown:
        case UIEvent::DblClick:
            // A double click is treated as a press, so a quick second click still captures; unlike
            // a ButtonDown it is not passed on.
            if (over && IsEnabled()) {
                SetButtonState(button_state_ | UISTATE_PUSHED | UISTATE_CAPTURED);
            }
            if (event.Type == UIEvent::DblClick) {
                return;
            }
            break;  // and on up the tree
        case UIEvent::MouseMove:
            if (button_state_ & UISTATE_CAPTURED) {
                // Dragging off a captured button keeps the capture but drops pushed, and coming
                // back restores it; the release then decides.
                SetButtonState(over ? (button_state_ | UISTATE_PUSHED) : (button_state_ & ~UISTATE_PUSHED));
            }
            break;
        case UIEvent::ButtonUp:
            if (button_state_ & UISTATE_CAPTURED) {
                SetButtonState(button_state_ & ~(UISTATE_PUSHED | UISTATE_CAPTURED));
                // A release off the control, such as the (-1, -1) release a banner sends to cancel
                // a press, clears the state without clicking.
                if (over) {
                    Activate();
                }
            }
            break;
        case UIEvent::MouseEnter:
            // A disabled button never becomes hot; enter and leave are not passed to the label.
            if (IsEnabled()) {
                SetButtonState(button_state_ | UISTATE_HOT);
            }
            return;
        case UIEvent::MouseLeave:
            // Leaving clears hot even when disabled, so no hot state outlives the pointer.
            SetButtonState(button_state_ & ~UISTATE_HOT);
            return;
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

void CButtonUI::SetNormalImage(std::wstring_view image) {
    normal_image_ = CDuiString(image);
    Invalidate();
}

void CButtonUI::SetHotImage(std::wstring_view image) {
    hot_image_ = CDuiString(image);
    Invalidate();
}

void CButtonUI::SetPushedImage(std::wstring_view image) {
    pushed_image_ = CDuiString(image);
    Invalidate();
}

void CButtonUI::SetFocusedImage(std::wstring_view image) {
    focused_image_ = CDuiString(image);
    Invalidate();
}

void CButtonUI::SetDisabledImage(std::wstring_view image) {
    disabled_image_ = CDuiString(image);
    Invalidate();
}

void CButtonUI::SetForeImage(std::wstring_view image) {
    fore_image_ = CDuiString(image);
    Invalidate();
}

void CButtonUI::SetHotForeImage(std::wstring_view image) {
    hot_fore_image_ = CDuiString(image);
    Invalidate();
}

void CButtonUI::SetHotTextColor(std::uint32_t argb) {
    hot_text_color_ = argb;
    Invalidate();
}

void CButtonUI::SetPushedTextColor(std::uint32_t argb) {
    pushed_text_color_ = argb;
    Invalidate();
}

void CButtonUI::SetFocusedTextColor(std::uint32_t argb) {
    focused_text_color_ = argb;
    Invalidate();
}

void CButtonUI::SetHotBkColor(std::uint32_t argb) {
    hot_bk_color_ = argb;
    Invalidate();
}

// Repaints only on a real change, so repeated moves over the button do not invalidate it.
void CButtonUI::SetButtonState(unsigned state) {
    if (state != button_state_) {
        button_state_ = state;
        Invalidate();
    }
}

bool CButtonUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    // Attribute names are compared exactly, case included; unknown names go to the label.
    if (name == L"normalimage") {
        SetNormalImage(value);
    } else if (name == L"hotimage") {
        SetHotImage(value);
    } else if (name == L"pushedimage") {
        SetPushedImage(value);
    } else if (name == L"focusedimage") {
        SetFocusedImage(value);
    } else if (name == L"disabledimage") {
        SetDisabledImage(value);
    } else if (name == L"foreimage") {
        SetForeImage(value);
    } else if (name == L"hotforeimage") {
        SetHotForeImage(value);
    } else if (name == L"hottextcolor") {
        // A color that cannot be read becomes 0, which CurrentTextColor and PaintBkColor treat as
        // not set.
        SetHotTextColor(detail::ColorValue(value));
    } else if (name == L"pushedtextcolor") {
        SetPushedTextColor(detail::ColorValue(value));
    } else if (name == L"focusedtextcolor") {
        SetFocusedTextColor(detail::ColorValue(value));
    } else if (name == L"hotbkcolor") {
        SetHotBkColor(detail::ColorValue(value));
    } else {
        return CLabelUI::SetAttribute(name, value);
    }
    return true;
}

// A 0 color counts as not set and falls through to the next state. A disabled button uses the
// label's color.
std::uint32_t CButtonUI::CurrentTextColor() const {
    if (IsEnabled()) {
        if ((button_state_ & UISTATE_PUSHED) && pushed_text_color_ != 0) {
            return pushed_text_color_;
        }
        if ((button_state_ & UISTATE_HOT) && hot_text_color_ != 0) {
            return hot_text_color_;
        }
        if (IsFocused() && focused_text_color_ != 0) {
            return focused_text_color_;
        }
    }
    return CLabelUI::CurrentTextColor();
}

// Disabled wins over every other state. An empty image for the chosen state gives the normal
// image: a hot button with no hot image shows normal_image_ even when a focused image exists.
const CDuiString& CButtonUI::CurrentStatusImage() const {
    const CDuiString* image = &normal_image_;
    if (!IsEnabled()) {
        image = &disabled_image_;
    } else if (button_state_ & UISTATE_PUSHED) {
        image = &pushed_image_;
    } else if (button_state_ & UISTATE_HOT) {
        image = &hot_image_;
    } else if (IsFocused()) {
        image = &focused_image_;
    }
    return image->empty() ? normal_image_ : *image;
}

void CButtonUI::PaintBkColor(IRenderContext& ctx) {
    // The hot background applies only to an enabled hot button with a color set; otherwise the
    // label paints its own.
    if (IsEnabled() && (button_state_ & UISTATE_HOT) && hot_bk_color_ != 0) {
        ctx.FillRect(rc_item_, hot_bk_color_);
        return;
    }
    CLabelUI::PaintBkColor(ctx);
}

void CButtonUI::PaintStatusImage(IRenderContext& ctx) {
    const CDuiString& image = CurrentStatusImage();
    if (!image.empty()) {
        ctx.DrawImage(rc_item_, image);
    }
    // The fore image is drawn over the status image; the hot fore image replaces it only when hot
    // and set, whether or not the button is enabled.
    const CDuiString& fore =
        (button_state_ & UISTATE_HOT) && !hot_fore_image_.empty() ? hot_fore_image_ : fore_image_;
    if (!fore.empty()) {
        ctx.DrawImage(rc_item_, fore);
    }
}

}  // namespace DuiLib
