#pragma once
// The state image of controls that look different only when disabled or focused (edits, combos). Internal
// to the toolkit.

#include <duilib/control.h>

namespace DuiLib::detail {

// Draws over the control's rectangle the disabled image while it is disabled, else the focused image while
// it has the focus, each only when set; otherwise the normal image. Nothing when that image is empty.
inline void PaintDisabledOrFocusedImage(IRenderContext& ctx, const CControlUI& control,
                                        const CDuiString& normal, const CDuiString& focused,
                                        const CDuiString& disabled) {
    const CDuiString* image = &normal;
    if (!control.IsEnabled() && !disabled.empty()) {
        image = &disabled;
    } else if (control.IsFocused() && !focused.empty()) {
        image = &focused;
    }
    if (!image->empty()) {
        ctx.DrawImage(control.GetPos(), *image);
    }
}

}  // namespace DuiLib::detail
