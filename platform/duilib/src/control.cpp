/*
 * Implements the base UI control, which holds a name, text, visibility, enabled and focus flags,
 * geometry, colours, a border and a background image. Sizes are stored as given and scaled through
 * the manager's DPI object each time they are read. Setters either repaint the control's own
 * rectangle through Invalidate or ask the parent for a relayout through NeedParentUpdate. Both do
 * nothing useful until SetManager has attached a manager and a parent. SetAttribute maps skin
 * attribute names onto those setters, DoEvent tracks focus and passes pointer events up the tree,
 * and DoPaint draws the layers in a fixed order.
 */
#include <duilib/control.h>

#include <duilib/paint_manager.h>
#include <duilib/resource_manager.h>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;
using detail::ParseBool;
using detail::ParseExtent;

CControlUI::CControlUI() = default;

// A control still attached to a manager is passed to its ReapObjects before it goes; a detached
// one (manager_ null) skips this.
CControlUI::~CControlUI() {
    if (manager_) {
        manager_->ReapObjects(this);
    }
}

std::wstring_view CControlUI::GetClass() const {
    return L"ControlUI";
}

// Returns this only for the name "Control", compared without regard to case through IEquals, so
// "control" matches too; any other name gives null.
CControlUI* CControlUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"Control") ? this : nullptr;
}

// An equal name returns early and never reaches the manager; otherwise the old name is moved out
// first so it can still be handed to RenameControl alongside the new one.
void CControlUI::SetName(std::wstring_view name) {
    if (name == name_) {
        return;
    }
    CDuiString old = std::move(name_);
    name_ = CDuiString(name);
    if (manager_) {
        manager_->RenameControl(this, old);
    }
}

// The internal visibility is copied from the parent's IsVisible at attach time. With init set and
// a manager given, the manager's InitControl runs before Init, so DoInit sees a control that is
// already registered.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    manager_ = manager;
    parent_ = parent;
    if (parent) {
        SetInternVisible(parent->IsVisible());
    }
    if (init && manager) {
        manager->InitControl(this);
        Init();
    }
}

void CControlUI::Init() {
    // inited_ is set before DoInit, so repeated SetManager(..., true) calls, or an Init reached
    // again from inside DoInit, run DoInit only once.
    if (!inited_) {
        inited_ = true;
        DoInit();
    }
}

CDuiString CControlUI::GetText() const {
    // With resource text on, text_ is a key resolved by the resource manager on every read; an
    // empty key is returned as is, without a lookup.
    if (!resource_text_ || text_.empty()) {
        return text_;
    }
    return CResourceManager::GetInstance()->GetText(text_.c_str());
}

void CControlUI::SetText(std::wstring_view text) {
    // Compares against the stored string, which is the key, not the resolved text, when resource
    // text is on.
    if (text == text_) {
        return;
    }
    text_ = CDuiString(text);
    Invalidate();
}

CDuiString CControlUI::GetToolTip() const {
    if (!resource_text_ || tooltip_.empty()) {
        return tooltip_;
    }
    return CResourceManager::GetInstance()->GetText(tooltip_.c_str());
}

void CControlUI::SetToolTip(std::wstring_view text) {
    // No repaint here, since nothing in this class's painting draws the tooltip.
    tooltip_ = CDuiString(text);
}

void CControlUI::SetResourceText(bool on) {
    // Switching between literal text and resource keys changes what GetText returns, so the
    // control repaints.
    if (on != resource_text_) {
        resource_text_ = on;
        Invalidate();
    }
}

void CControlUI::SetVisible(bool visible) {
    if (visible == visible_) {
        return;
    }
    // The parent is asked to relayout only when IsVisible's answer changes, not on every change of
    // visible_. A focused control that stops being visible hands focus back to the manager
    // (SetFocus(nullptr)).
    const bool was_visible = IsVisible();
    visible_ = visible;
    if (!IsVisible() && focused_ && manager_) {
        manager_->SetFocus(nullptr);
    }
    if (was_visible != IsVisible()) {
        NeedParentUpdate();
    }
}

void CControlUI::SetInternVisible(bool visible) {
    // Set by SetManager from the parent's visibility; unlike SetVisible it neither checks for a
    // change nor asks for a relayout, and only drops focus.
    intern_visible_ = visible;
    if (!IsVisible() && focused_ && manager_) {
        manager_->SetFocus(nullptr);
    }
}

void CControlUI::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    // A control that is disabled while focused gives up focus; it repaints either way so its look
    // can follow the enabled state.
    if (!enabled && focused_ && manager_) {
        manager_->SetFocus(nullptr);
    }
    Invalidate();
}

void CControlUI::SetFocus() {
    if (manager_) {
        manager_->SetFocus(this);
    }
}

void CControlUI::SetFloat(bool on) {
    // Toggling float asks for a relayout; SetFixedXY only does so while float_ is set.
    if (on != float_) {
        float_ = on;
        NeedParentUpdate();
    }
}

void CControlUI::SetPos(RECT rc, bool need_invalidate) {
    // An inverted rectangle is clamped to zero size: left 10, right 5 becomes left 10, right 10.
    if (rc.right < rc.left) {
        rc.right = rc.left;
    }
    if (rc.bottom < rc.top) {
        rc.bottom = rc.top;
    }
    // Invalidating both before and after the assignment repaints the area the control left as well
    // as the one it now covers.
    if (need_invalidate) {
        Invalidate();  // where it was
    }
    rc_item_ = rc;
    // The control now holds its laid-out position, so any pending update request is cleared.
    update_needed_ = false;
    if (need_invalidate) {
        Invalidate();  // where it is
    }
}

void CControlUI::Move(SIZE offset, bool need_invalidate) {
    // Shifts all four edges by the offset without clamping, and unlike SetPos it leaves
    // update_needed_ as it is.
    if (need_invalidate) {
        Invalidate();
    }
    rc_item_.left += offset.cx;
    rc_item_.right += offset.cx;
    rc_item_.top += offset.cy;
    rc_item_.bottom += offset.cy;
    if (need_invalidate) {
        Invalidate();
    }
}

int CControlUI::Scale(int value) const {
    // With no manager the value comes back unscaled; otherwise the manager's DPI object maps it.
    // All the Get* size accessors below go through this.
    return manager_ ? manager_->GetDPIObj()->Scale(value) : value;
}

RECT CControlUI::Scale(RECT rc) const {
    return manager_ ? manager_->GetDPIObj()->Scale(rc) : rc;
}

SIZE CControlUI::Scale(SIZE sz) const {
    return manager_ ? manager_->GetDPIObj()->Scale(sz) : sz;
}

RECT CControlUI::GetPadding() const {
    return Scale(padding_);
}

void CControlUI::SetPadding(RECT padding) {
    padding_ = padding;
    NeedParentUpdate();
}

SIZE CControlUI::GetFixedXY() const {
    return Scale(fixed_xy_);
}

void CControlUI::SetFixedXY(SIZE xy) {
    fixed_xy_ = xy;
    // The fixed position only matters while floating, so a non-floating control takes the new
    // value without a relayout.
    if (float_) {
        NeedParentUpdate();
    }
}

int CControlUI::GetFixedWidth() const {
    return Scale(fixed_.cx);
}

void CControlUI::SetFixedWidth(int cx) {
    // A negative width is ignored and the old value kept, e.g. "pos" with right 5 and left 10
    // leaves the fixed width unchanged.
    if (cx < 0) {
        return;
    }
    fixed_.cx = cx;
    NeedParentUpdate();
}

int CControlUI::GetFixedHeight() const {
    return Scale(fixed_.cy);
}

void CControlUI::SetFixedHeight(int cy) {
    if (cy < 0) {
        return;
    }
    fixed_.cy = cy;
    NeedParentUpdate();
}

int CControlUI::GetMinWidth() const {
    return Scale(min_.cx);
}

void CControlUI::SetMinWidth(int cx) {
    // Negative values are ignored, as for the fixed sizes; the min and max setters each apply this
    // rule independently.
    if (cx >= 0) {
        min_.cx = cx;
        NeedParentUpdate();
    }
}

int CControlUI::GetMaxWidth() const {
    return Scale(max_.cx);
}

void CControlUI::SetMaxWidth(int cx) {
    if (cx >= 0) {
        max_.cx = cx;
        NeedParentUpdate();
    }
}

int CControlUI::GetMinHeight() const {
    return Scale(min_.cy);
}

void CControlUI::SetMinHeight(int cy) {
    if (cy >= 0) {
        min_.cy = cy;
        NeedParentUpdate();
    }
}

int CControlUI::GetMaxHeight() const {
    return Scale(max_.cy);
}

void CControlUI::SetMaxHeight(int cy) {
    if (cy >= 0) {
        max_.cy = cy;
        NeedParentUpdate();
    }
}

void CControlUI::SetFloatPercent(TPercentInfo percent) {
    float_percent_ = percent;
    // has_float_percent_ marks that a percent was given, so a TPercentInfo of all zeros can still
    // be told apart from none.
    has_float_percent_ = true;
    NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE /*available*/) {
    // Returns the scaled fixed size whatever space is offered; the available size is not
    // consulted.
    return SIZE{GetFixedWidth(), GetFixedHeight()};
}

void CControlUI::SetBkColor(std::uint32_t argb) {
    bk_color_ = argb;
    Invalidate();
}

void CControlUI::SetBorderColor(std::uint32_t argb) {
    border_color_ = argb;
    Invalidate();
}

void CControlUI::SetFocusBorderColor(std::uint32_t argb) {
    focus_border_color_ = argb;
    Invalidate();
}

int CControlUI::GetBorderSize() const {
    return Scale(border_size_);
}

void CControlUI::SetBorderSize(int size) {
    // Negative sizes become 0, which PaintBorder treats as no border.
    border_size_ = size < 0 ? 0 : size;
    Invalidate();
}

SIZE CControlUI::GetBorderRound() const {
    return Scale(border_round_);
}

void CControlUI::SetBorderRound(SIZE round) {
    border_round_ = round;
    Invalidate();
}

void CControlUI::SetBkImage(std::wstring_view image) {
    bk_image_ = CDuiString(image);
    Invalidate();
}

void CControlUI::SetBkImage(std::wstring_view image, const RECT& changed) {
    bk_image_ = CDuiString(image);
    if (manager_ && IsVisible()) {
        // Repaints only where the changed rectangle overlaps the control, not the whole control.
        manager_->Invalidate(IntersectRect(changed, rc_item_));
    }
}

bool CControlUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    // Names are matched exactly, with case. Unknown names return false and leave the control
    // unchanged, so callers can report them.
    if (name == L"name") {
        SetName(value);
    } else if (name == L"text") {
        SetText(value);
    } else if (name == L"tooltip") {
        SetToolTip(value);
    } else if (name == L"userdata") {
        SetUserData(value);
    } else if (name == L"resourcetext") {
        SetResourceText(ParseBool(value));
    } else if (name == L"visible") {
        SetVisible(ParseBool(value));
    } else if (name == L"enabled") {
        SetEnabled(ParseBool(value));
    } else if (name == L"mouse") {
        SetMouseEnabled(ParseBool(value));
    } else if (name == L"keyboard") {
        SetKeyboardEnabled(ParseBool(value));
    } else if (name == L"float") {
        SetFloat(ParseBool(value));
    } else if (name == L"pos") {
        // "pos" is left,top,right,bottom: "10,20,110,60" gives fixed XY (10,20), width 100 and
        // height 40.
        const RECT rc = detail::ParseRect(value);
        SetFixedXY(SIZE{rc.left, rc.top});
        SetFixedWidth(rc.right - rc.left);
        SetFixedHeight(rc.bottom - rc.top);
    } else if (name == L"floatpercent") {
        SetFloatPercent(detail::ParsePercent(value));
    } else if (name == L"padding") {
        SetPadding(detail::ParseRect(value));
    } else if (name == L"width") {
        SetFixedWidth(ParseExtent(value));
    } else if (name == L"height") {
        SetFixedHeight(ParseExtent(value));
    } else if (name == L"minwidth") {
        SetMinWidth(ParseExtent(value));
    } else if (name == L"minheight") {
        SetMinHeight(ParseExtent(value));
    } else if (name == L"maxwidth") {
        SetMaxWidth(ParseExtent(value));
    } else if (name == L"maxheight") {
        SetMaxHeight(ParseExtent(value));
    } else if (name == L"bkcolor") {
        // A colour that cannot be parsed becomes 0, which the paint code treats as nothing to fill
        // or draw.
        SetBkColor(detail::ParseColor(value).value_or(0));
    } else if (name == L"bordercolor") {
        SetBorderColor(detail::ParseColor(value).value_or(0));
    } else if (name == L"focusbordercolor") {
        SetFocusBorderColor(detail::ParseColor(value).value_or(0));
    } else if (name == L"bordersize") {
        SetBorderSize(ParseExtent(value));
    } else if (name == L"borderround") {
        SetBorderRound(detail::ParseSize(value));
    } else if (name == L"bkimage") {
        SetBkImage(value);
    } else if (name == L"cursor") {
        // A cursor name that cannot be parsed falls back to the arrow cursor.
        SetCursor(detail::ParseCursor(value).value_or(IDC_ARROW));
    } else {
        return false;
    }
    return true;
}

bool CControlUI::ApplyAttributeList(std::wstring_view list, std::vector<CDuiString>* unknown) {
    bool all_known = true;
    const bool well_formed =
        detail::ParseAttributeList(list, [&](std::wstring_view name, std::wstring_view value) {
            if (!SetAttribute(name, value)) {
                all_known = false;
                if (unknown) {
                    unknown->emplace_back(name);
                }
            }
        });
    return well_formed && all_known;
}

void CControlUI::Invalidate() {
    // A detached or hidden control causes no repaint.
    if (manager_ && IsVisible()) {
        manager_->Invalidate(rc_item_);
    }
}

void CControlUI::NeedUpdate() {
    // A hidden control only records that it needs an update; a visible one also repaints and tells
    // the manager.
    if (!IsVisible()) {
        update_needed_ = true;
        return;
    }
    update_needed_ = true;
    Invalidate();
    if (manager_) {
        manager_->NeedUpdate();
    }
}

void CControlUI::NeedParentUpdate() {
    // The parent relayouts because a child's size or placement affects its siblings; a control
    // with no parent asks for its own update. The manager is told in both cases.
    if (parent_) {
        parent_->NeedUpdate();
    } else {
        NeedUpdate();
    }
    if (manager_) {
        manager_->NeedUpdate();
    }
}

bool CControlUI::Activate() {
    // True only for a control that is both visible and enabled.
    return IsVisible() && IsEnabled();
}

void CControlUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEvent::SetFocus:
            // The focus flag decides which border colour PaintBorder uses, hence the repaint on
            // both focus changes.
            focused_ = true;
            Invalidate();
            break;
        case UIEvent::KillFocus:
            focused_ = false;
            Invalidate();
            break;
        case UIEvent::ScrollWheel:
            // A wheel over a control that cannot scroll scrolls the nearest container that can.
        case UIEvent::ButtonDown:
        case UIEvent::MouseMove:
        case UIEvent::ButtonUp:
            // Pointer events go on up the tree, so a container (a swiping banner) sees the drags that
            // start on its items.
            if (parent_) {
                // Each parent's DoEvent forwards again, so the event climbs until a control with
                // no parent.
                parent_->DoEvent(event);
            }
            break;
        default:
            break;
    }
}

CControlUI* CControlUI::FindControl(const FindPredicate& pred, unsigned flags, POINT pt) {
    // Each flag adds one filter: visible, enabled, and for hit testing both the point inside
    // rc_item_ and mouse input enabled. The predicate is only asked once every requested filter
    // passes.
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) {
        return nullptr;
    }
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) {
        return nullptr;
    }
    if ((flags & UIFIND_HITTEST) && (!rc_item_.Contains(pt) || !mouse_enabled_)) {
        return nullptr;
    }
    return pred(this) ? this : nullptr;
}

void CControlUI::DoPaint(IRenderContext& ctx, const RECT& rc_paint) {
    // Skips controls outside the paint area; the layers then go from background up, with the
    // border drawn last on top.
    if (IntersectRect(rc_paint, rc_item_).IsEmpty()) {
        return;
    }
    PaintBkColor(ctx);
    PaintBkImage(ctx);
    PaintStatusImage(ctx);
    PaintText(ctx);
    PaintBorder(ctx);
}

void CControlUI::PaintBkColor(IRenderContext& ctx) {
    if (bk_color_ != 0) {
        ctx.FillRect(rc_item_, bk_color_);
    }
}

void CControlUI::PaintBkImage(IRenderContext& ctx) {
    if (!bk_image_.empty()) {
        ctx.DrawImage(rc_item_, bk_image_);
    }
}

// These two layers draw nothing at this level but keep their place in DoPaint's order.
void CControlUI::PaintStatusImage(IRenderContext& /*ctx*/) {}

void CControlUI::PaintText(IRenderContext& /*ctx*/) {}

void CControlUI::PaintBorder(IRenderContext& ctx) {
    // The focus colour applies only while focused and non-zero. With border size 1, border colour
    // 0 and a non-zero focus colour, a border shows only while the control has focus.
    const std::uint32_t color = (focused_ && focus_border_color_ != 0) ? focus_border_color_ : border_color_;
    // The size test uses the stored value, while the drawn width is the scaled one.
    if (border_size_ > 0 && color != 0) {
        ctx.DrawBorder(rc_item_, GetBorderSize(), color, GetBorderRound());
    }
}

}  // namespace DuiLib
