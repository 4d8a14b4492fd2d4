/*
 * Implements a text control that draws its text inside its rectangle, shrunk by scaled padding,
 * using a DT_ style bitmask and a color chosen by enabled state. Each setter stores its value and
 * repaints. Setters that change the measured width (text, font, padding) also ask the parent for a
 * new layout when auto width is on, because EstimateSize then derives the width from the measured
 * text. SetAttribute maps layout attribute names onto these setters and hands unknown names to
 * CControlUI.
 */
#include <duilib/label.h>
#include <duilib/paint_manager.h>

#include <algorithm>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;
using detail::ParseBool;
using detail::ParseInt;

// By default the text is drawn on a single line, centered vertically.
CLabelUI::CLabelUI() : text_style_(DT_VCENTER | DT_SINGLELINE) {}

std::wstring_view CLabelUI::GetClass() const {
    return L"LabelUI";
}

CControlUI* CLabelUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"Label") ? this : CControlUI::GetInterface(name);
}

void CLabelUI::SetText(std::wstring_view text) {
    CControlUI::SetText(text);
    // A text change only affects the parent's layout when the width follows the text.
    if (auto_calc_width_) {
        NeedParentUpdate();
    }
}

void CLabelUI::SetTextStyle(unsigned style) {
    text_style_ = style;
    Invalidate();
}

void CLabelUI::SetTextColor(std::uint32_t argb) {
    text_color_ = argb;
    Invalidate();
}

void CLabelUI::SetDisabledTextColor(std::uint32_t argb) {
    disabled_text_color_ = argb;
    Invalidate();
}

void CLabelUI::SetFont(int font) {
    font_ = font;
    if (auto_calc_width_) {
        NeedParentUpdate();
    }
    Invalidate();
}

RECT CLabelUI::GetTextPadding() const {
    return Scale(text_padding_);
}

void CLabelUI::SetTextPadding(RECT padding) {
    text_padding_ = padding;
    if (auto_calc_width_) {
        NeedParentUpdate();
    }
    Invalidate();
}

void CLabelUI::SetShowHtml(bool on) {
    show_html_ = on;
    Invalidate();
}

// The parent is always asked for a new layout, whether the option is switched on or off, because
// the width computation changes either way.
void CLabelUI::SetAutoCalcWidth(bool on) {
    auto_calc_width_ = on;
    NeedParentUpdate();
}

SIZE CLabelUI::EstimateSize(SIZE available) {
    SIZE size = CControlUI::EstimateSize(available);
    if (auto_calc_width_ && manager_) {
        const RECT pad = GetTextPadding();
        const SIZE text = manager_->MeasureText(font_, GetText(), DT_SINGLELINE | DT_CALCRECT);
        // Only the width is replaced; the height stays the base estimate. Example: text 80 wide
        // with padding 4 left and 6 right gives 90, unless the minimum width is larger.
        size.cx = std::max(text.cx + pad.left + pad.right, GetMinWidth());
    }
    return size;
}

bool CLabelUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"align") {
        // An unrecognised value falls back to DT_LEFT. Only the center and right bits are kept, so
        // "left" clears both of them.
        const unsigned align = detail::ParseAlign(value).value_or(DT_LEFT);
        SetTextStyle((text_style_ & ~(DT_CENTER | DT_RIGHT)) | (align & (DT_CENTER | DT_RIGHT)));
    } else if (name == L"valign") {
        const unsigned align = detail::ParseAlign(value).value_or(DT_TOP);
        SetTextStyle((text_style_ & ~(DT_VCENTER | DT_BOTTOM)) | (align & (DT_VCENTER | DT_BOTTOM)));
    } else if (name == L"endellipsis") {
        SetTextStyle(ParseBool(value) ? (text_style_ | DT_END_ELLIPSIS) : (text_style_ & ~DT_END_ELLIPSIS));
    } else if (name == L"pathellipsis") {
        SetTextStyle(ParseBool(value) ? (text_style_ | DT_PATH_ELLIPSIS) : (text_style_ & ~DT_PATH_ELLIPSIS));
    } else if (name == L"noprefix") {
        SetTextStyle(ParseBool(value) ? (text_style_ | DT_NOPREFIX) : (text_style_ & ~DT_NOPREFIX));
    } else if (name == L"wordbreak") {
        // Word break and single line exclude each other: turning word break on drops
        // DT_SINGLELINE, and turning it off restores it.
        SetTextStyle(ParseBool(value) ? ((text_style_ | DT_WORDBREAK) & ~DT_SINGLELINE)
                                      : ((text_style_ & ~DT_WORDBREAK) | DT_SINGLELINE));
    } else if (name == L"textcolor") {
        SetTextColor(detail::ColorValue(value));
    } else if (name == L"disabledtextcolor") {
        SetDisabledTextColor(detail::ColorValue(value));
    } else if (name == L"font") {
        SetFont(ParseInt(value));
    } else if (name == L"textpadding") {
        SetTextPadding(detail::ParseRect(value));
    } else if (name == L"showhtml") {
        SetShowHtml(ParseBool(value));
    } else if (name == L"autocalcwidth") {
        SetAutoCalcWidth(ParseBool(value));
    } else {
        return CControlUI::SetAttribute(name, value);
    }
    return true;
}

// A color of 0 means unset and falls back to the manager's default; with no manager the result is
// 0.
std::uint32_t CLabelUI::CurrentTextColor() const {
    if (!IsEnabled()) {
        if (disabled_text_color_ != 0) {
            return disabled_text_color_;
        }
        return manager_ ? manager_->GetDefaultDisabledColor() : 0;
    }
    if (text_color_ != 0) {
        return text_color_;
    }
    return manager_ ? manager_->GetDefaultFontColor() : 0;
}

void CLabelUI::PaintText(IRenderContext& ctx) {
    const CDuiString text = GetText();
    // Empty text draws nothing at all.
    if (!text.empty()) {
        ctx.DrawText(DeflateRect(rc_item_, GetTextPadding()), text, CurrentTextColor(), font_, text_style_);
    }
}

}  // namespace DuiLib
