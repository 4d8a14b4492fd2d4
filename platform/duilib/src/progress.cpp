/*
 * A label control that fills a share of its area with a foreground image, in proportion to where
 * value_ lies between min_ and max_. Layout attributes reach the setters through SetAttribute.
 * Each setter invalidates the control, so the next paint uses the new state. Changing either bound
 * re-clamps the current value through SetValue. PaintStatusImage works out the filled rectangle
 * from the three numbers, then either stretches the image into it or clips a full-size image to
 * it.
 */
#include <duilib/progress.h>

#include <algorithm>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;
using detail::ParseBool;
using detail::ParseInt;

CProgressUI::CProgressUI() {
    text_style_ = DT_SINGLELINE | DT_CENTER | DT_VCENTER;
}

std::wstring_view CProgressUI::GetClass() const {
    return L"ProgressUI";
}

CControlUI* CProgressUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"Progress") ? this : CLabelUI::GetInterface(name);
}

void CProgressUI::SetHorizontal(bool on) {
    horizontal_ = on;
    Invalidate();
}

void CProgressUI::SetMinValue(int value) {
    min_ = value;
    // Re-clamping keeps value_ inside the new bounds: with min 0, max 100 and value 80,
    // SetMaxValue(50) leaves value_ at 50.
    SetValue(value_);
    Invalidate();
}

void CProgressUI::SetMaxValue(int value) {
    max_ = value;
    SetValue(value_);
    Invalidate();
}

void CProgressUI::SetValue(int value) {
    // The bounds may be set in either order, so the range is taken from the smaller and the
    // larger; std::clamp needs lo <= hi. For example, min 100 and max 0 still clamp to [0, 100].
    const int lo = std::min(min_, max_);
    const int hi = std::max(min_, max_);
    value = std::clamp(value, lo, hi);
    if (value != value_) {
        value_ = value;
        Invalidate();
    }
}

void CProgressUI::SetForeImage(std::wstring_view image) {
    fore_image_ = CDuiString(image);
    Invalidate();
}

bool CProgressUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"hor") {
        SetHorizontal(ParseBool(value));
    } else if (name == L"min") {
        SetMinValue(ParseInt(value));
    } else if (name == L"max") {
        SetMaxValue(ParseInt(value));
    } else if (name == L"value") {
        SetValue(ParseInt(value));
    } else if (name == L"foreimage") {
        SetForeImage(value);
    } else if (name == L"isstretchfore") {
        stretch_fore_ = ParseBool(value);
    } else {
        return CLabelUI::SetAttribute(name, value);
    }
    return true;
}

void CProgressUI::PaintStatusImage(IRenderContext& ctx) {
    // Equal bounds would divide by zero below.
    if (fore_image_.empty() || max_ == min_) {
        return;
    }
    // Widened so the differences of extreme ints and the product with the width cannot overflow.
    // For example, min 0, max 200, value 50 and width 120 give right = left + 120 * 50 / 200 =
    // left + 30.
    const long long span = static_cast<long long>(max_) - min_;
    const long long done = static_cast<long long>(value_) - min_;
    RECT share = rc_item_;
    if (horizontal_) {
        share.right = share.left + static_cast<int>(share.Width() * done / span);
    } else {
        // A vertical bar fills from the bottom edge upwards.
        share.top = share.bottom - static_cast<int>(share.Height() * done / span);
    }
    // At the minimum value the share has no area, so nothing is drawn.
    if (share.IsEmpty()) {
        return;
    }
    // A stretched image is scaled into the filled part. Otherwise it keeps the whole control's
    // size, and only the filled part of it shows through the clip.
    if (stretch_fore_) {
        ctx.DrawImage(share, fore_image_);
    } else {
        ctx.PushClip(share);
        ctx.DrawImage(rc_item_, fore_image_);
        ctx.PopClip();
    }
}

}  // namespace DuiLib
