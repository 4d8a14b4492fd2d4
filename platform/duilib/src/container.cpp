/*
 * Implements the base container. It owns its children as unique_ptrs in items_, keeps them on its
 * paint manager, and places, moves, paints and hit-tests them together with optional vertical and
 * horizontal scroll bars. SetPos gives each non-float child the inner rectangle less its padding,
 * shrunk to its clamped estimate, while LayoutLinear stacks children on one axis and shares
 * leftover space among those without a size of their own; both then place float children and the
 * bars. Scrolling shifts children by the change in position instead of laying them out again. A
 * removed child is first detached from the manager's registries, then handed back, queued for
 * delayed cleanup or destroyed.
 */
#include <duilib/container.h>

#include <duilib/paint_manager.h>
#include <duilib/scrollbar.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;
using detail::ParseBool;
using detail::ParseExtent;

namespace {

int Round(double v) {
    // Rounds halves upward. For example, 2.5 gives 3 and -2.5 gives -2.
    return static_cast<int>(std::floor(v + 0.5));
}

// Detaches every control of a subtree from its manager's registries.
void ReapSubtree(CPaintManagerUI* manager, CControlUI* control) {
    // The predicate always returns false, so the search visits the whole subtree, reaping each
    // control, and finds nothing.
    control->FindControl(
        [manager](CControlUI* c) {
            manager->ReapObjects(c);
            return false;
        },
        UIFIND_ALL);
}

}  // namespace

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
    // Children go before the container's own registration is dropped, each reaping itself.
    items_.clear();
    vbar_.reset();
    hbar_.reset();
}

std::wstring_view CContainerUI::GetClass() const {
    return L"ContainerUI";
}

CControlUI* CContainerUI::GetInterface(std::wstring_view name) {
    if (IEquals(name, L"Container") || IEquals(name, L"IContainer")) {
        return this;
    }
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    // Negative and too-large indexes both give null rather than failing.
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    return items_[static_cast<std::size_t>(index)].get();
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
    // A linear search. It returns -1 for a control that is not a child, which makes Remove return
    // false.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == control) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
    const int from = GetItemIndex(control);
    // index is the final position after the move and must be below the current count. For example,
    // moving A of A,B,C to 2 gives B,C,A.
    if (from < 0 || index < 0 || index >= GetCount()) {
        return false;
    }
    auto moved = std::move(items_[static_cast<std::size_t>(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + index, std::move(moved));
    NeedUpdate();
    return true;
}

bool CContainerUI::Add(CControlUI* control) {
    return AddAt(control, GetCount());
}

bool CContainerUI::AddAt(CControlUI* control, int index) {
    // Rejects null, a control that already has a parent, and an index past the end. An index equal
    // to the count appends.
    if (!control || control->GetParent() || index < 0 || index > GetCount()) {
        return false;
    }
    // Walking up from this container refuses to add the control into itself or one of its own
    // descendants, which would make a cycle.
    for (CControlUI* p = this; p; p = p->GetParent()) {
        if (p == control) {
            return false;
        }
    }
    // The container owns the control from here on; on any earlier return the caller keeps it.
    items_.insert(items_.begin() + index, std::unique_ptr<CControlUI>(control));
    // Registers the subtree with the manager only when there is one.
    control->SetManager(manager_, this, manager_ != nullptr);
    NeedUpdate();
    return true;
}

bool CContainerUI::Add(std::unique_ptr<CControlUI> control) {
    if (Add(control.get())) {
        // Ownership is released only on success. On failure the unique_ptr still deletes the
        // control.
        control.release();
        return true;
    }
    return false;
}

bool CContainerUI::Remove(CControlUI* control, bool do_not_destroy) {
    return RemoveAt(GetItemIndex(control), do_not_destroy);
}

bool CContainerUI::RemoveAt(int index, bool do_not_destroy) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    // The child is taken out before erasing, so items_ no longer holds it while it is disposed.
    auto child = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    Dispose(std::move(child), do_not_destroy);
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    // The list is moved out first, so the container holds no children while each one is disposed.
    // The scroll state is then reset, because no content is left.
    auto items = std::move(items_);
    items_.clear();
    for (auto& child : items) {
        Dispose(std::move(child), false);
    }
    scroll_pos_ = SIZE{};
    scroll_range_ = SIZE{};
    NeedUpdate();
}

void CContainerUI::Dispose(std::unique_ptr<CControlUI> child, bool do_not_destroy) {
    // The manager is read before SetManager(nullptr) detaches the child.
    CPaintManagerUI* manager = child->GetManager();
    if (manager) {
        ReapSubtree(manager, child.get());
    }
    child->SetManager(nullptr, nullptr, false);
    // There are three outcomes: the caller keeps the child, the manager destroys it later, or it
    // is destroyed when this function returns.
    if (do_not_destroy) {
        child.release();  // the caller holds it
    } else if (manager && delayed_destroy_) {
        manager->AddDelayedCleanup(std::move(child));
    }
    // Otherwise it is destroyed here.
}

RECT CContainerUI::GetInset() const {
    return Scale(inset_);
}

void CContainerUI::SetInset(RECT inset) {
    inset_ = inset;
    NeedUpdate();
}

int CContainerUI::GetChildPadding() const {
    return Scale(child_padding_);
}

void CContainerUI::SetChildPadding(int padding) {
    // A negative padding becomes 0.
    child_padding_ = padding < 0 ? 0 : padding;
    NeedUpdate();
}

void CContainerUI::SetChildAlign(unsigned align) {
    // Only the horizontal flags are kept. For example, DT_CENTER|DT_VCENTER keeps DT_CENTER.
    child_align_ = align & (DT_CENTER | DT_RIGHT);
    NeedUpdate();
}

void CContainerUI::SetChildVAlign(unsigned align) {
    child_valign_ = align & (DT_VCENTER | DT_BOTTOM);
    NeedUpdate();
}

void CContainerUI::EnableScrollBar(bool vertical, bool horizontal) {
    vscroll_ = vertical;
    hscroll_ = horizontal;
    // Each tuple holds the wanted flag, the bar slot and its orientation. A bar is created only
    // when it is missing, so an existing one keeps its state, and it is destroyed when turned off.
    for (auto [on, bar, horz] : {std::tuple{vertical, &vbar_, false}, std::tuple{horizontal, &hbar_, true}}) {
        if (on && !*bar) {
            *bar = std::make_unique<CScrollBarUI>(horz);
            (*bar)->SetOwner(this);
            (*bar)->SetManager(manager_, this, false);
        } else if (!on) {
            bar->reset();
        }
    }
    // Gives a newly created bar the stored style.
    ApplyScrollBarStyles();
    if (!vertical) {
        // An axis that is turned off loses its position and range.
        scroll_pos_.cy = 0;
        scroll_range_.cy = 0;
    }
    if (!horizontal) {
        scroll_pos_.cx = 0;
        scroll_range_.cx = 0;
    }
    NeedUpdate();
}

void CContainerUI::SetScrollPos(SIZE pos) {
    // Clamped to [0, range]. For example, asking for 250 against a range of 200 gives 200.
    pos.cx = std::clamp(pos.cx, 0, scroll_range_.cx);
    pos.cy = std::clamp(pos.cy, 0, scroll_range_.cy);
    if (pos == scroll_pos_) {
        return;
    }
    // The offset is the old position minus the new one. Scrolling from 40 to 100 moves each
    // visible non-float child up by 60; float children stay where they are.
    const SIZE offset{scroll_pos_.cx - pos.cx, scroll_pos_.cy - pos.cy};
    scroll_pos_ = pos;
    for (auto& child : items_) {
        if (child->IsVisible() && !child->IsFloat()) {
            child->Move(offset, false);
        }
    }
    Invalidate();
    if (manager_) {
        // The notification carries the new position.
        manager_->SendNotify(this, L"scroll", static_cast<WPARAM>(pos.cx), static_cast<LPARAM>(pos.cy));
    }
}

int CContainerUI::GetScrollStepSize() const {
    // Falls back to 8 when no positive step is set, and the result is scaled.
    return Scale(scroll_step_ > 0 ? scroll_step_ : 8);
}

CControlUI* CContainerUI::FindSubControl(std::wstring_view name) {
    for (auto& child : items_) {
        // Checks each child before its descendants, depth first in child order. The container
        // itself is never a match.
        CControlUI* found = child->FindControl([name](CControlUI* c) { return c->GetName() == name; },
                                               UIFIND_ALL | UIFIND_ME_FIRST);
        if (found) {
            return found;
        }
    }
    return nullptr;
}

bool CContainerUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"inset") {
        SetInset(detail::ParseRect(value));
    } else if (name == L"childpadding") {
        SetChildPadding(ParseExtent(value));
    } else if (name == L"childalign") {
        // Text that cannot be parsed gives left alignment, or top for the vertical attribute.
        SetChildAlign(detail::ParseAlign(value).value_or(DT_LEFT));
    } else if (name == L"childvalign") {
        SetChildVAlign(detail::ParseAlign(value).value_or(DT_TOP));
    } else if (name == L"mousechild") {
        SetMouseChildEnabled(ParseBool(value));
    } else if (name == L"vscrollbar") {
        // The other axis keeps its current setting.
        EnableScrollBar(ParseBool(value), hscroll_);
    } else if (name == L"hscrollbar") {
        EnableScrollBar(vscroll_, ParseBool(value));
    } else if (name == L"vscrollbarstyle") {
        vscroll_style_ = CDuiString(value);
        ApplyScrollBarStyles();
    } else if (name == L"hscrollbarstyle") {
        hscroll_style_ = CDuiString(value);
        ApplyScrollBarStyles();
    } else if (name == L"scrollstepsize") {
        scroll_step_ = ParseExtent(value);
    } else if (name == L"delayeddestroy") {
        SetDelayedDestroy(ParseBool(value));
    } else {
        return CControlUI::SetAttribute(name, value);
    }
    return true;
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    CControlUI::SetManager(manager, parent, false);
    if (init && manager) {
        manager->InitControl(this);  // parents register before their children: the first name wins
    }
    // Children follow the container, so they register after it.
    for (auto& child : items_) {
        child->SetManager(manager, this, init);
    }
    for (CScrollBarUI* bar : {vbar_.get(), hbar_.get()}) {
        if (bar) {
            // Bars are attached to the manager but never initialised or registered.
            bar->SetManager(manager, this, false);
        }
    }
    // Styles are applied once the manager is set, so named styles can be resolved.
    ApplyScrollBarStyles();
    if (init && manager) {
        // Init runs after the whole subtree is registered.
        Init();
    }
}

void CContainerUI::ApplyScrollBarStyles() {
    for (auto [bar, style] :
         {std::pair{vbar_.get(), &vscroll_style_}, std::pair{hbar_.get(), &hscroll_style_}}) {
        // A named default list from the manager takes priority. Otherwise the style text is
        // applied itself when it contains '=' or when there is no manager; any other style is
        // skipped.
        if (!bar || style->empty()) {
            continue;
        }
        const CDuiString* named = manager_ ? manager_->GetDefaultAttributeList(*style) : nullptr;
        if (named || !manager_ || style->find(L'=') != CDuiString::npos) {
            bar->ApplyAttributeList(named ? *named : *style);
        }
    }
}

void CContainerUI::PlaceScrollBars(bool need_invalidate) {
    if (vbar_) {
        const int t = vbar_->GetThickness();
        // The vertical bar stops above the horizontal one only while horizontal scrolling is
        // possible, so the two bars never overlap at the corner.
        const int h = (hbar_ && scroll_range_.cx > 0) ? hbar_->GetThickness() : 0;
        // A bar is shown only when there is something to scroll.
        vbar_->SetVisible(scroll_range_.cy > 0);
        vbar_->SetPos(RECT{rc_item_.right - t, rc_item_.top, rc_item_.right, rc_item_.bottom - h},
                      need_invalidate);
    }
    if (hbar_) {
        const int t = hbar_->GetThickness();
        const int v = (vbar_ && scroll_range_.cy > 0) ? vbar_->GetThickness() : 0;
        hbar_->SetVisible(scroll_range_.cx > 0);
        hbar_->SetPos(RECT{rc_item_.left, rc_item_.bottom - t, rc_item_.right - v, rc_item_.bottom},
                      need_invalidate);
    }
}

void CContainerUI::SetVisible(bool visible) {
    CControlUI::SetVisible(visible);
    for (auto& child : items_) {
        // Children receive the container's resulting visibility, not the requested flag.
        child->SetInternVisible(IsVisible());
    }
}

void CContainerUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    for (auto& child : items_) {
        child->SetInternVisible(IsVisible());
    }
}

RECT CContainerUI::InnerRect() const {
    const RECT inset = GetInset();
    RECT inner{rc_item_.left + inset.left, rc_item_.top + inset.top, rc_item_.right - inset.right,
               rc_item_.bottom - inset.bottom};
    // Insets larger than the rectangle collapse it instead of inverting it. For example, a width
    // of 10 with insets of 8+8 gives a width of 0.
    inner.right = std::max(inner.right, inner.left);
    inner.bottom = std::max(inner.bottom, inner.top);
    return inner;
}

void CContainerUI::PlaceFloat(CControlUI* child, bool need_invalidate) {
    const RECT& rc = rc_item_;
    RECT pos;
    if (child->HasFloatPercent()) {
        // Fractions of the parent's rectangle, moved by the child's offset and widened by its fixed size
        // (a bar at "0,0,0,1" grows with its width).
        const TPercentInfo p = child->GetFloatPercent();
        const double w = rc.Width();
        const double h = rc.Height();
        const SIZE xy = child->GetFixedXY();
        const int cx = child->GetFixedWidth();
        const int cy = child->GetFixedHeight();
        // For example, with a parent 200 wide at left 0, fractions of 0.5 and 0.5, an x offset of
        // 10 and a fixed width of 20, the child spans 110..130.
        pos = RECT{rc.left + Round(w * p.left) + xy.cx, rc.top + Round(h * p.top) + xy.cy,
                   rc.left + Round(w * p.right) + xy.cx + cx, rc.top + Round(h * p.bottom) + xy.cy + cy};
    } else {
        const SIZE xy = child->GetFixedXY();
        // Without fractions, the child sits at its offset with its estimate for the parent's size.
        const SIZE sz = child->EstimateSize(SIZE{rc.Width(), rc.Height()});
        pos = RECT{rc.left + xy.cx, rc.top + xy.cy, rc.left + xy.cx + sz.cx, rc.top + xy.cy + sz.cy};
    }
    child->SetPos(pos, need_invalidate);
}

void CContainerUI::SetScrollRangeFor(RECT inner, int content_cx, int content_cy) {
    // The range is the content size minus the visible size, never negative, and 0 on a disabled
    // axis. For example, content of 500 in 300 gives 200, and a position of 250 is then clamped to
    // 200.
    scroll_range_.cx = hscroll_ ? std::max(0, content_cx - inner.Width()) : 0;
    scroll_range_.cy = vscroll_ ? std::max(0, content_cy - inner.Height()) : 0;
    scroll_pos_.cx = std::clamp(scroll_pos_.cx, 0, scroll_range_.cx);
    scroll_pos_.cy = std::clamp(scroll_pos_.cy, 0, scroll_range_.cy);
}

void CContainerUI::SetPos(RECT rc, bool need_invalidate) {
    CControlUI::SetPos(rc, need_invalidate);
    const RECT inner = InnerRect();
    // With zero content both ranges become 0, so the position resets as well.
    SetScrollRangeFor(inner, 0, 0);
    for (auto& child : items_) {
        if (!child->IsVisible()) {
            continue;
        }
        if (child->IsFloat()) {
            PlaceFloat(child.get(), need_invalidate);
            continue;
        }
        const RECT pad = child->GetPadding();
        RECT pos{inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
                 inner.bottom - pad.bottom};
        const SIZE sz = child->EstimateSize(SIZE{pos.Width(), pos.Height()});
        if (sz.cx > 0) {
            // Clamps between the minimum and the maximum, with the maximum raised to at least the
            // minimum. For example, an estimate of 300 with a minimum of 20 and a maximum of 200
            // gives 200.
            pos.right = pos.left + std::clamp(sz.cx, child->GetMinWidth(),
                                              std::max(child->GetMinWidth(), child->GetMaxWidth()));
        }
        if (sz.cy > 0) {
            pos.bottom = pos.top + std::clamp(sz.cy, child->GetMinHeight(),
                                              std::max(child->GetMinHeight(), child->GetMaxHeight()));
        }
        child->SetPos(pos, need_invalidate);
    }
    // Bars are placed after the children and over them.
    PlaceScrollBars(need_invalidate);
}

void CContainerUI::Move(SIZE offset, bool need_invalidate) {
    // Unlike SetScrollPos, this moves float children too, along with the bars.
    CControlUI::Move(offset, need_invalidate);
    for (auto& child : items_) {
        if (child->IsVisible()) {
            child->Move(offset, false);
        }
    }
    for (CScrollBarUI* bar : {vbar_.get(), hbar_.get()}) {
        if (bar) {
            bar->Move(offset, false);
        }
    }
}

void CContainerUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEvent::ScrollWheel && vscroll_ && scroll_range_.cy > 0) {
        // wParam: positive wheel delta scrolls up.
        const int step = GetScrollStepSize() * 3;
        const int delta = static_cast<std::intptr_t>(event.wParam) > 0 ? -step : step;
        SetScrollPos(SIZE{scroll_pos_.cx, scroll_pos_.cy + delta});
        return;
    }
    // Without vertical scrolling, or with nothing to scroll, the wheel goes to the base control.
    CControlUI::DoEvent(event);
}

CControlUI* CContainerUI::FindControl(const FindPredicate& pred, unsigned flags, POINT pt) {
    // A failed visibility or enabled filter stops the search from entering the subtree.
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) {
        return nullptr;
    }
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) {
        return nullptr;
    }
    const bool hit_test = (flags & UIFIND_HITTEST) != 0;
    // A point outside the container cannot hit any child.
    if (hit_test && !rc_item_.Contains(pt)) {
        return nullptr;
    }
    // In a hit test, the container itself matches only if it is mouse-enabled.
    const auto self_matches = [&] { return (!hit_test || IsMouseEnabled()) && pred(this); };
    if (hit_test && !mouse_child_) {
        // With mouse_child_ off, children are never hit; only the container can answer.
        return self_matches() ? this : nullptr;
    }
    if ((flags & UIFIND_ME_FIRST) && self_matches()) {
        return this;
    }
    // The bars lie over the children.
    for (CScrollBarUI* bar : {vbar_.get(), hbar_.get()}) {
        if (bar) {
            if (CControlUI* found = bar->FindControl(pred, flags, pt)) {
                return found;
            }
        }
    }
    // Children are read by index: a predicate may not add or remove children, but indexes keep a
    // misbehaving one from invalidating iterators.
    const bool top_first = (flags & UIFIND_TOP_FIRST) != 0;
    for (std::size_t n = 0; n < items_.size(); ++n) {
        // Top-first goes from the last child, because later children are painted over earlier
        // ones.
        const std::size_t i = top_first ? items_.size() - 1 - n : n;
        if (i >= items_.size()) {
            break;
        }
        if (CControlUI* found = items_[i]->FindControl(pred, flags, pt)) {
            return found;
        }
    }
    // Without ME_FIRST, the container is checked after its bars and children.
    if (!(flags & UIFIND_ME_FIRST) && self_matches()) {
        return this;
    }
    return nullptr;
}

void CContainerUI::DoPaint(IRenderContext& ctx, const RECT& rc_paint) {
    const RECT clip = IntersectRect(rc_paint, rc_item_);
    // Nothing is painted outside the part of the container that needs painting.
    if (clip.IsEmpty()) {
        return;
    }
    CControlUI::DoPaint(ctx, rc_paint);
    // Children and bars are clipped to that part; the bars are painted last, over the children.
    ctx.PushClip(clip);
    for (auto& child : items_) {
        if (child->IsVisible()) {
            child->DoPaint(ctx, clip);
        }
    }
    for (CScrollBarUI* bar : {vbar_.get(), hbar_.get()}) {
        if (bar && bar->IsVisible()) {
            bar->DoPaint(ctx, clip);
        }
    }
    ctx.PopClip();
}

}  // namespace DuiLib

namespace DuiLib {

// Stacks the visible non-float children along one axis. A child whose estimate has a size on the
// main axis is fixed at that size, clamped to its minimum and maximum; the others share what is
// left.
void CContainerUI::LayoutLinear(bool vertical, bool need_invalidate) {
    const RECT inner = InnerRect();
    const int main_len = vertical ? inner.Height() : inner.Width();
    const int cross_len = vertical ? inner.Width() : inner.Height();

    struct Slot {
        CControlUI* control;
        RECT pad;
        int main = 0;
        int cross = 0;
        int min_main = 0;
        int max_main = 0;
        bool adjustable = false;
    };
    std::vector<Slot> slots;
    int fixed_total = 0;
    int adjustables = 0;
    for (auto& item : items_) {
        CControlUI* c = item.get();
        if (!c->IsVisible() || c->IsFloat()) {
            continue;
        }
        Slot s{c, c->GetPadding()};
        const int pad_main = vertical ? s.pad.top + s.pad.bottom : s.pad.left + s.pad.right;
        const int pad_cross = vertical ? s.pad.left + s.pad.right : s.pad.top + s.pad.bottom;
        // The main axis offers the whole length, while the cross axis offers its length less the
        // cross padding.
        const SIZE avail =
            vertical ? SIZE{cross_len - pad_cross, main_len} : SIZE{main_len, cross_len - pad_cross};
        const SIZE want = c->EstimateSize(avail);
        s.min_main = vertical ? c->GetMinHeight() : c->GetMinWidth();
        s.max_main = std::max(s.min_main, vertical ? c->GetMaxHeight() : c->GetMaxWidth());
        const int min_cross = vertical ? c->GetMinWidth() : c->GetMinHeight();
        const int max_cross = std::max(min_cross, vertical ? c->GetMaxWidth() : c->GetMaxHeight());
        const int want_main = vertical ? want.cy : want.cx;
        const int want_cross = vertical ? want.cx : want.cy;
        if (want_main > 0) {
            s.main = std::clamp(want_main, s.min_main, s.max_main);
            fixed_total += s.main;
        } else {
            s.adjustable = true;
            ++adjustables;
        }
        // Padding on the main axis counts for every child, including adjustable ones.
        fixed_total += pad_main;
        // A child without a cross estimate fills the cross length less its padding, clamped to its
        // limits.
        s.cross = std::clamp(want_cross > 0 ? want_cross : cross_len - pad_cross, min_cross, max_cross);
        slots.push_back(s);
    }
    const int gap = GetChildPadding();
    if (slots.size() > 1) {
        // n children have n - 1 gaps between them.
        fixed_total += gap * static_cast<int>(slots.size() - 1);
    }

    // Children whose maximum is below their share take their maximum first, so what they leave goes to
    // the others; the rest share in order, each at least its minimum.
    int remaining = std::max(0, main_len - fixed_total);
    int left = adjustables;
    int total = fixed_total;
    std::vector<bool> placed(slots.size(), false);
    // Repeats because capping one child raises the share of the rest. For example, with 300 left
    // for three children and one maximum of 50, that child takes 50 and the share becomes 125.
    for (bool changed = true; changed && left > 0;) {
        changed = false;
        const int share = remaining / left;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            Slot& s = slots[i];
            if (s.adjustable && !placed[i] && s.max_main < share) {
                s.main = s.max_main;
                remaining -= s.main;
                total += s.main;
                placed[i] = true;
                --left;
                changed = true;
            }
        }
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& s = slots[i];
        if (!s.adjustable || placed[i]) {
            continue;
        }
        // Integer shares give the remainder to the last child. For example, 100 across three gives
        // 33, 33 and 34.
        s.main = std::clamp(remaining / left, s.min_main, s.max_main);
        remaining = std::max(0, remaining - s.main);
        total += s.main;
        --left;
    }

    // Only the main axis can scroll, because the cross content is given as the inner size.
    SetScrollRangeFor(inner, vertical ? inner.Width() : total, vertical ? total : inner.Height());

    int pos = vertical ? inner.top : inner.left;
    const unsigned block_align = vertical ? child_valign_ : child_align_;
    // Alignment of the whole block applies only when nothing is adjustable and the content is
    // shorter. For example, a length of 300 with content of 200, centred, starts 50 in.
    if (adjustables == 0 && total < main_len) {
        if (block_align & (vertical ? DT_VCENTER : DT_CENTER)) {
            pos += (main_len - total) / 2;
        } else if (block_align & (vertical ? DT_BOTTOM : DT_RIGHT)) {
            pos += main_len - total;
        }
    }
    // Subtracting the scroll position shifts the content back.
    pos -= vertical ? scroll_pos_.cy : scroll_pos_.cx;

    const unsigned cross_align = vertical ? child_align_ : child_valign_;
    const int cross_start = vertical ? inner.left : inner.top;
    const int cross_end = vertical ? inner.right : inner.bottom;
    for (const Slot& s : slots) {
        const int before = vertical ? s.pad.top : s.pad.left;
        const int after = vertical ? s.pad.bottom : s.pad.right;
        const int cross_before = vertical ? s.pad.left : s.pad.top;
        const int cross_after = vertical ? s.pad.right : s.pad.bottom;
        int c0 = cross_start + cross_before;
        if (cross_align & (vertical ? DT_CENTER : DT_VCENTER)) {
            // Centres within the cross length less the padding. For example, a length of 100,
            // padding of 0 and a size of 40 gives an offset of 30.
            c0 += (cross_len - cross_before - cross_after - s.cross) / 2;
        } else if (cross_align & (vertical ? DT_RIGHT : DT_BOTTOM)) {
            c0 = cross_end - cross_after - s.cross;
        }
        pos += before;
        const RECT rc =
            vertical ? RECT{c0, pos, c0 + s.cross, pos + s.main} : RECT{pos, c0, pos + s.main, c0 + s.cross};
        s.control->SetPos(rc, need_invalidate);
        // Advances past the child, its trailing padding and one gap.
        pos += s.main + after + gap;
    }

    // Float children are placed after the flow, against the whole item rectangle.
    for (auto& item : items_) {
        if (item->IsVisible() && item->IsFloat()) {
            PlaceFloat(item.get(), need_invalidate);
        }
    }
    PlaceScrollBars(need_invalidate);
}

}  // namespace DuiLib
