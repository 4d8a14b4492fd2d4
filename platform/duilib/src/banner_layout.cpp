/*
 * Shows one item of a tab layout at a time and changes it by sliding: the outgoing item moves out
 * while the incoming one follows one item width beside it. SelectItem starts a timed switch. A
 * horizontal drag moves both items by hand until it passes a scaled threshold; after that a slide
 * animation finishes the move, and a drag taken back below the threshold slides back. Step places
 * both items on each frame, and OnAnimationStop commits target_index_ into cur_sel_. The
 * "bannerselect" notification is sent with notifying_ set, and a RemoveAll made during it is
 * deferred until the notification returns.
 */
#include <duilib/banner_layout.h>
#include <duilib/paint_manager.h>

#include <cassert>
#include <cstdlib>

#include "attr_parse.h"

namespace DuiLib {

CBannerLayoutUI::CBannerLayoutUI() : CUIAnimation(this) {}

CBannerLayoutUI::~CBannerLayoutUI() {
    // Timers are stopped before the members go, so no animation callback reaches a destroyed
    // control.
    StopAllAnimations();
}

CControlUI* CBannerLayoutUI::CreateControl() {
    return new CBannerLayoutUI;
}

std::wstring_view CBannerLayoutUI::GetClass() const {
    return L"BannerLayoutUI";
}

CControlUI* CBannerLayoutUI::GetInterface(std::wstring_view name) {
    // The name is matched case-insensitively; every other name goes to the tab layout.
    return detail::IEquals(name, L"BannerLayout") ? this : CTabLayoutUI::GetInterface(name);
}

bool CBannerLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    return CTabLayoutUI::SetAttribute(name, value);
}

void CBannerLayoutUI::AssertUiThread() const {
    assert(!manager_ || manager_->IsHomeThread());
}

// The target is made visible at an empty rectangle and the current selection at rc_item_; all
// other items are hidden. The empty rectangle is only a start: Step and HandleMouseMove place the
// incoming item one width away from the outgoing one.
void CBannerLayoutUI::WalkItems(int target) {
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* item = GetItemAt(i);
        if (i == target) {
            incoming_ = item;
            item->SetPos(RECT{}, false);
            item->SetVisible(true);
        } else if (i == cur_sel_) {
            outgoing_ = item;
            item->SetPos(rc_item_, false);
            item->SetVisible(true);
        } else {
            item->SetVisible(false);
        }
    }
}

// Answers false only when a RemoveAll arrived during the notification and has now been carried
// out; incoming_ and outgoing_ are then gone, and the caller must stop. Without a manager nothing
// is sent and the answer is true.
bool CBannerLayoutUI::NotifySelect(int target, int previous) {
    if (!manager_) {
        return true;
    }
    // While this is set, SelectItem refuses and RemoveAll only marks itself pending.
    notifying_ = true;
    manager_->SendNotify(this, L"bannerselect", static_cast<WPARAM>(target), static_cast<LPARAM>(previous));
    notifying_ = false;
    if (remove_all_pending_) {
        remove_all_pending_ = false;
        // notifying_ is already false at this point, so this RemoveAll runs instead of being
        // deferred again.
        RemoveAll();
        return false;
    }
    return true;
}

// Answers false when refused: during a notification, a drag, a running switch or slide, or for an
// index out of range. Run comes before the notification, and without a window Run finishes at
// once, so cur_sel_ is then already the new index when listeners hear of it.
bool CBannerLayoutUI::SelectItem(int index, bool backward) {
    AssertUiThread();
    // A slide counts from the swipe that started it, before its first frame.
    if (notifying_ || IsMouseMove() || animating_ || slide_mode_ || index < 0 || index >= GetCount()) {
        return false;
    }
    // Choosing the shown item succeeds without motion and without a notification.
    if (index == cur_sel_) {
        return true;
    }
    const int previous = cur_sel_;
    // With direction 1 the outgoing item moves left and the incoming one comes in from the right;
    // with -1 it is mirrored.
    direction_ = backward ? -1 : 1;
    target_index_ = index;
    WalkItems(index);
    NeedParentUpdate();
    Run(kSwitchAnimation);
    NotifySelect(index, previous);
    return true;
}

// Moves the outgoing item by step and keeps the incoming one a width beside it. With a width of
// 300 and 10 frames each step is 30: after one frame the outgoing left is rc.left - 30 and the
// incoming left is rc.left + 270; after ten, the incoming left is rc.left.
void CBannerLayoutUI::Step(int step, bool end) {
    if (!incoming_ || !outgoing_) {
        return;
    }
    const RECT rc = rc_item_;
    // The final frame places the items outright, whatever integer steps left behind.
    if (end) {
        incoming_->SetPos(rc);
        outgoing_->SetVisible(false);
        outgoing_->SetPos(RECT{});
        return;
    }
    const int w = rc.Width() * direction_;
    RECT out = outgoing_->GetPos();
    out.left -= step;
    out.right -= step;
    RECT in{out.left + w, out.top, out.right + w, out.bottom};
    // Arrival is tested on the side the item comes from, so a step that overshoots rc.left still
    // snaps it into place.
    const bool arrived = direction_ > 0 ? in.left <= rc.left : in.left >= rc.left;
    if (arrived) {
        in.left = rc.left;
        in.right = rc.right;
        outgoing_->SetVisible(false);
        out = RECT{};
    }
    outgoing_->SetPos(out);
    incoming_->SetPos(in);
}

// A running animation with the same id is stopped first, so a restart does not overlap it.
void CBannerLayoutUI::Run(unsigned id) {
    StopAnimation(id);
    if (!StartAnimation(id, kFrameMs, kFrames)) {
        // No window, so no timer: the move is over at once.
        Step(0, true);
        OnAnimationStop(id);
    }
}

// The guard on total keeps the divisions below from dividing by zero.
void CBannerLayoutUI::OnAnimationStep(int total, int current, unsigned id) {
    (void)id;
    if (total <= 0) {
        return;
    }
    const int width = rc_item_.Width();
    if (slide_mode_) {
        // A slide step is derived from the width less drag_distance_. It also ends as soon as the
        // incoming item sits at rc_item_.left, because Step snaps it there on arrival.
        const int step = (width - drag_distance_) * direction_ / total;
        Step(step, current >= total || (incoming_ && incoming_->GetPos().left == rc_item_.left));
    } else {
        Step(width * direction_ / total, current >= total);
    }
}

void CBannerLayoutUI::OnAnimationStart(unsigned id, bool first_loop) {
    (void)id;
    (void)first_loop;
    // animating_ keeps SelectItem from starting a second switch while this one runs.
    animating_ = true;
}

void CBannerLayoutUI::OnAnimationStop(unsigned id) {
    (void)id;
    incoming_ = nullptr;
    outgoing_ = nullptr;
    animating_ = false;
    slide_mode_ = false;
    // Items can be removed during the motion, so the target is committed only while it is still an
    // index in range.
    if (target_index_ >= 0 && target_index_ < GetCount()) {
        cur_sel_ = target_index_;
    }
    NeedUpdate();
}

// Stops both animations, drops the moving pointers and any drag, and shows only cur_sel_.
// Resetting target_index_ keeps a later stop from committing a selection.
void CBannerLayoutUI::AbortMotion() {
    StopAnimation(kSwitchAnimation);
    StopAnimation(kSlideAnimation);
    incoming_ = nullptr;
    outgoing_ = nullptr;
    animating_ = false;
    slide_mode_ = false;
    pointer_flags_ &= ~kPointerDown;
    drag_distance_ = 0;
    target_index_ = cur_sel_;
    for (int i = 0; i < GetCount(); ++i) {
        GetItemAt(i)->SetVisible(i == cur_sel_);
    }
    NeedUpdate();
}

bool CBannerLayoutUI::RemoveAt(int index, bool do_not_destroy) {
    AssertUiThread();
    CControlUI* item = GetItemAt(index);
    // Motion is aborted first, so incoming_ and outgoing_ never point at a removed item.
    if (item && (item == incoming_ || item == outgoing_)) {
        AbortMotion();
    }
    return CTabLayoutUI::RemoveAt(index, do_not_destroy);
}

void CBannerLayoutUI::RemoveAll() {
    AssertUiThread();
    // A RemoveAll made from a bannerselect handler only marks itself here; NotifySelect carries it
    // out after the handler returns.
    if (notifying_) {
        remove_all_pending_ = true;
        return;
    }
    AbortMotion();
    CTabLayoutUI::RemoveAll();
    // The base RemoveAll can change cur_sel_, so the target is set to match it again.
    target_index_ = cur_sel_;
}

// During a motion the base layout would put items back at rc_item_. The two moving positions are
// saved and restored, so a relayout mid-slide does not make them jump.
void CBannerLayoutUI::SetPos(RECT rc, bool need_invalidate) {
    if (!incoming_ || !outgoing_) {
        CTabLayoutUI::SetPos(rc, need_invalidate);
        return;
    }
    const RECT in = incoming_->GetPos();
    const RECT out = outgoing_->GetPos();
    CTabLayoutUI::SetPos(rc, need_invalidate);
    incoming_->SetPos(in, need_invalidate);
    outgoing_->SetPos(out, need_invalidate);
}

// A synthetic ButtonUp at (-1, -1) lies outside any item, so a pressed child such as a button
// drops its capture without clicking. cancelling_press_ makes this layout's DoEvent ignore any
// events that reach it meanwhile.
void CBannerLayoutUI::CancelItemPress(CControlUI* pressed) {
    if (!pressed || pressed == this) {
        return;
    }
    cancelling_press_ = true;
    TEventUI up;
    up.Type = UIEvent::ButtonUp;
    up.pSender = pressed;
    up.ptMouse = POINT{-1, -1};
    pressed->DoEvent(up);
    cancelling_press_ = false;
}

// Moving left picks the next item and moving right the previous, wrapping at both ends. With 3
// items and cur_sel_ 2, a leftward move targets 0; with cur_sel_ 0, a rightward move targets 2.
void CBannerLayoutUI::HandleMouseMove(const TEventUI& event) {
    const int dx = event.ptMouse.x - last_x_;
    drag_distance_ += dx;
    last_x_ = event.ptMouse.x;
    const int count = GetCount();
    int target = 0;
    if (dx < 0) {
        target = cur_sel_ + 1 >= count ? 0 : cur_sel_ + 1;
        direction_ = 1;
    } else {
        target = cur_sel_ - 1 < 0 ? count - 1 : cur_sel_ - 1;
        direction_ = -1;
    }
    target_index_ = target;
    // The first move of a drag lays out the items and releases whatever child the press went to.
    if (!incoming_ || !outgoing_) {
        WalkItems(target);
        CancelItemPress(event.pSender);
    } else if (incoming_ != GetItemAt(target)) {
        // The drag turned round: the item on the other side comes in, so the item shown, the notification
        // and the final selection agree.
        incoming_->SetVisible(false);
        incoming_->SetPos(RECT{});
        incoming_ = GetItemAt(target);
        incoming_->SetVisible(true);
    }
    if (!incoming_ || !outgoing_) {
        return;
    }
    // Below the threshold the items simply follow the pointer by dx.
    if (std::abs(drag_distance_) < Scale(drag_threshold_)) {
        const int w = rc_item_.Width() * direction_;
        RECT out = outgoing_->GetPos();
        out.left += dx;
        out.right += dx;
        outgoing_->SetPos(out);
        incoming_->SetPos(RECT{out.left + w, out.top, out.right + w, out.bottom});
        return;
    }
    // Past the threshold the change is announced before the slide starts; when a RemoveAll during
    // the announcement emptied the layout, nothing is left to slide.
    if (!NotifySelect(target_index_, cur_sel_)) {
        return;
    }
    slide_mode_ = true;
    pointer_flags_ &= ~kPointerDown;
    Run(kSlideAnimation);
}

void CBannerLayoutUI::DoEvent(TEventUI& event) {
    AssertUiThread();
    // Events that arrive while a press is being cancelled also skip the tab layout.
    if (cancelling_press_) {
        return;
    }
    switch (event.Type) {
        case UIEvent::Timer:
            OnTimer(static_cast<unsigned>(event.wParam));
            break;
        case UIEvent::ButtonDown:
            // Presses outside the item area or during a slide do not start a drag.
            if (rc_item_.Contains(event.ptMouse) && !slide_mode_) {
                pointer_flags_ |= kPointerDown;
                last_x_ = event.ptMouse.x;
                press_y_ = event.ptMouse.y;
                drag_distance_ = 0;
            }
            break;
        case UIEvent::MouseMove:
            // At least two items are needed, or the target would be the shown item itself.
            if (IsMouseMove() && GetCount() >= 2) {
                if (event.ptMouse.x == last_x_) {
                    return;  // no horizontal movement: dropped
                }
                HandleMouseMove(event);
            }
            break;
        case UIEvent::ButtonUp:
            if (IsMouseMove() && !slide_mode_ && incoming_ && outgoing_ &&
                std::abs(drag_distance_) < Scale(drag_threshold_)) {
                // Taken back: the items slide to where they were, and nothing is announced.
                std::swap(incoming_, outgoing_);
                direction_ = -direction_;
                target_index_ = cur_sel_;
                slide_mode_ = true;
                Run(kSlideAnimation);
            }
            pointer_flags_ &= ~kPointerDown;
            break;
        default:
            break;
    }
    // Every event that did not return early also reaches the tab layout.
    CTabLayoutUI::DoEvent(event);
}

}  // namespace DuiLib
