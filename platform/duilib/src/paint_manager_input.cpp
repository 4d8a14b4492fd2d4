// The input and timer half of CPaintManagerUI: window messages to control events.
#include <duilib/paint_manager.h>
#include <duilib/window.h>
#include <winmsg/timer.h>

#include <algorithm>
#include <utility>

namespace DuiLib {

namespace {

// Control timers use window-timer ids above 32 bits, so they never meet the window's own timer ids.
constexpr std::uint64_t kControlTimerBase = std::uint64_t{1} << 32;

POINT PointOf(LPARAM lparam) {
    return POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
}

void SendEvent(CControlUI* c, UIEvent type, std::uint64_t now, POINT pt, WPARAM w = 0, wchar_t key = 0) {
    TEventUI event;
    event.Type = type;
    event.pSender = c;
    event.dwTimestamp = now;
    event.ptMouse = pt;
    event.wParam = w;
    event.chKey = key;
    c->DoEvent(event);
}

bool IsPointerMessage(std::uint32_t msg) {
    switch (msg) {
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_MOUSEWHEEL:
            return true;
        default:
            return false;
    }
}

}  // namespace

void CPaintManagerUI::ReapInput(CControlUI* control) {
    if (tooltip_control_ == control) {
        HideToolTip();
    }
    if (hover_ == control) {
        hover_ = nullptr;
    }
    if (pushed_ == control) {
        pushed_ = nullptr;
    }
    KillTimer(control);
}

void CPaintManagerUI::ReleaseCapture() {
    if (CControlUI* c = pushed_) {
        pushed_ = nullptr;
        SendEvent(c, UIEvent::ButtonUp, Now(), POINT{-1, -1});
    }
}

void CPaintManagerUI::TrackHover(POINT pt) {
    CControlUI* c = FindControl(pt);
    if (c == hover_) {
        return;
    }
    if (CControlUI* old = hover_) {
        hover_ = nullptr;
        SendEvent(old, UIEvent::MouseLeave, Now(), pt);
    }
    // A leave handler may have changed the tree: look again.
    c = FindControl(pt);
    if (c) {
        hover_ = c;
        SendEvent(c, UIEvent::MouseEnter, Now(), pt);
    }
}

bool CPaintManagerUI::MessageHandler(std::uint32_t msg, WPARAM wparam, LPARAM lparam,
                                     winmsg::LResult& result) {
    AssertHomeThread();
    result = 0;
    if (!root_) {
        return false;
    }
    if (IsPointerMessage(msg)) {
        // Hit tests go against the layout about to be drawn: a move or press can come before a pending
        // layout (a window's first, which waits for its loop's next turn), and the controls' old places would
        // send it to the wrong control or none.
        UpdateLayout();
    }
    switch (msg) {
        case WM_MOUSEMOVE: {
            const POINT pt = PointOf(lparam);
            mouse_pos_ = pt;
            if (pushed_) {
                SendEvent(pushed_, UIEvent::MouseMove, Now(), pt, wparam);
                return false;
            }
            TrackHover(pt);
            TrackToolTip();
            if (hover_) {
                SendEvent(hover_, UIEvent::MouseMove, Now(), pt, wparam);
            }
            return false;
        }
        case WM_MOUSELEAVE:
            ++pointer_left_;
            HideToolTip();
            if (hover_ && !pushed_) {
                CControlUI* old = hover_;
                hover_ = nullptr;
                SendEvent(old, UIEvent::MouseLeave, Now(), mouse_pos_);
            }
            return false;
        case WM_ENABLE:
            // A disabled window (under a modal one) gets no pointer messages, its leave included: the
            // pointer counts as gone now, or the control under it would stay hot after the modal window.
            if (wparam == 0) {
                ++pointer_left_;
                HideToolTip();
                if (CControlUI* old = std::exchange(hover_, nullptr)) {
                    SendEvent(old, UIEvent::MouseLeave, Now(), mouse_pos_);
                }
            }
            return false;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const POINT pt = PointOf(lparam);
            mouse_pos_ = pt;
            HideToolTip();
            ReleaseCapture();
            CControlUI* c = FindControl(pt);
            if (!c) {
                return false;
            }
            SetFocus(c);
            // The focus handlers may have removed it.
            if (FindControl(pt) != c) {
                return false;
            }
            pushed_ = c;
            SendEvent(c, msg == WM_LBUTTONDOWN ? UIEvent::ButtonDown : UIEvent::DblClick, Now(), pt, wparam);
            return false;
        }
        case WM_LBUTTONUP: {
            const POINT pt = PointOf(lparam);
            mouse_pos_ = pt;
            HideToolTip();
            const std::uint64_t left_before = pointer_left_;
            if (CControlUI* c = pushed_) {
                pushed_ = nullptr;
                SendEvent(c, UIEvent::ButtonUp, Now(), pt, wparam);
            }
            // A click that ran a modal window (the settings page) had the pointer leave meanwhile: the
            // point of the release is not where the pointer is now, so the next move decides what is hot.
            if (pointer_left_ == left_before) {
                TrackHover(pt);
            }
            return false;
        }
        case WM_RBUTTONDOWN: {
            const POINT pt = PointOf(lparam);
            mouse_pos_ = pt;
            if (CControlUI* c = FindControl(pt)) {
                SendEvent(c, UIEvent::RButtonDown, Now(), pt, wparam);
            }
            return false;
        }
        case WM_MOUSEWHEEL: {
            POINT pt = PointOf(lparam);
            ScreenToClient(paint_wnd_, &pt);
            if (CControlUI* c = FindControl(pt)) {
                const int delta = GET_WHEEL_DELTA_WPARAM(wparam);
                SendEvent(c, UIEvent::ScrollWheel, Now(), pt,
                          static_cast<WPARAM>(static_cast<std::intptr_t>(delta)));
            }
            return false;
        }
        case WM_KILLFOCUS:
            // The tooltip follows the pointer, not the focus: the pointer still rests on its control when
            // the focus goes to a menu that control opened, and whether the focus change comes before or
            // after the tooltip's delay must not decide whether it stays. The pointer takes it along.
            ReleaseCapture();
            return false;
        case WM_CAPTURECHANGED:
            // Another window took the pointer: a tooltip up goes; one still waiting for its delay stays.
            if (GetToolTipWindow() != HWND{}) {
                HideToolTip();
            }
            ReleaseCapture();
            return false;
        case WM_KEYDOWN:
            if (focus_) {
                SendEvent(focus_, UIEvent::KeyDown, Now(), mouse_pos_, wparam, static_cast<wchar_t>(wparam));
            }
            return false;
        case WM_CHAR:
            if (focus_) {
                SendEvent(focus_, UIEvent::Char, Now(), mouse_pos_, wparam, static_cast<wchar_t>(wparam));
            }
            return false;
        case WM_IME_COMPOSITION:
            if (focus_) {
                TEventUI event;
                event.Type = UIEvent::Composition;
                event.pSender = focus_;
                event.dwTimestamp = Now();
                event.ptMouse = mouse_pos_;
                event.wParam = wparam;
                event.lParam = lparam;
                focus_->DoEvent(event);
            }
            return true;
        case WM_TIMER: {
            if (OnToolTipTimer(wparam)) {
                return true;
            }
            auto it = std::find_if(timers_.begin(), timers_.end(),
                                   [wparam](const ControlTimer& t) { return t.key == wparam; });
            if (it == timers_.end()) {
                return false;
            }
            SendEvent(it->control, UIEvent::Timer, Now(), mouse_pos_, it->id);
            return true;
        }
        default:
            return false;
    }
}

bool CPaintManagerUI::SetTimer(CControlUI* control, unsigned id, unsigned elapse_ms) {
    if (!control || paint_wnd_ == winmsg::Handle{}) {
        return false;
    }
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const ControlTimer& t) { return t.control == control && t.id == id; });
    if (it == timers_.end()) {
        timers_.push_back(ControlTimer{control, id, kControlTimerBase + next_timer_key_++});
        it = timers_.end() - 1;
    }
    return winmsg::SetTimer(paint_wnd_, it->key, std::chrono::milliseconds(elapse_ms));
}

bool CPaintManagerUI::KillTimer(CControlUI* control, unsigned id) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const ControlTimer& t) { return t.control == control && t.id == id; });
    if (it == timers_.end()) {
        return false;
    }
    winmsg::KillTimer(paint_wnd_, it->key);
    timers_.erase(it);
    return true;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
    std::erase_if(timers_, [&](const ControlTimer& t) {
        if (t.control != control) {
            return false;
        }
        winmsg::KillTimer(paint_wnd_, t.key);
        return true;
    });
}

void CPaintManagerUI::RemoveAllTimers() {
    for (const ControlTimer& t : timers_) {
        winmsg::KillTimer(paint_wnd_, t.key);
    }
    timers_.clear();
}

}  // namespace DuiLib
