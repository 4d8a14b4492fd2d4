/*
 * Injects synthetic mouse, keyboard, text, IME and focus messages into windows of the calling
 * thread, passing each one through winmsg::SendMessage. Per-thread state records which mouse
 * buttons and which of Shift and Control are held down. Later mouse messages carry those MK_ bits
 * in wParam, and IsKeyDown answers from that state. Each mouse injection first records the
 * pointer's screen position. Deliver drops messages for windows that are unknown on this thread or
 * disabled.
 */
#include <duilib/input.h>
#include <duilib/window.h>
#include <winmsg/target.h>

#include <string>

#include "display_internal.h"
#include "window_internal.h"

namespace DuiLib {

namespace {

thread_local WPARAM t_buttons = 0;  // MK_ bits of the buttons held down
thread_local bool t_shift = false;
thread_local bool t_control = false;

// Returns false without sending when the window is not one of this thread's windows or is
// disabled; otherwise returns the send's result.
bool Deliver(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (!detail::FindThreadWindow(wnd) || !IsWindowEnabled(wnd)) {
        return false;
    }
    return winmsg::SendMessage(wnd, msg, wparam, lparam);
}

// Converts a copy of the client point to screen coordinates and records it as the injected cursor
// position; if the conversion fails, nothing is recorded.
void NotePointer(HWND wnd, POINT pt) {
    if (ClientToScreen(wnd, &pt)) {
        detail::SetInjectedCursorPos(pt);
    }
}

}  // namespace

bool InjectMouseMove(HWND wnd, POINT pt) {
    NotePointer(wnd, pt);
    return Deliver(wnd, WM_MOUSEMOVE, t_buttons, MAKELPARAM(pt.x, pt.y));
}

bool InjectMouseButton(HWND wnd, POINT pt, MouseButton button, bool down, bool double_click) {
    NotePointer(wnd, pt);
    const bool left = button == MouseButton::Left;
    const WPARAM bit = left ? MK_LBUTTON : MK_RBUTTON;
    // The held-button bits change before delivery. With left held, a right down sends
    // WM_RBUTTONDOWN with MK_LBUTTON|MK_RBUTTON, and the later right up carries only MK_LBUTTON.
    t_buttons = down ? (t_buttons | bit) : (t_buttons & ~bit);
    UINT msg;
    if (down) {
        // double_click only affects a left-button down; the right button always gets
        // WM_RBUTTONDOWN.
        msg = left ? (double_click ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_RBUTTONDOWN;
    } else {
        msg = left ? WM_LBUTTONUP : WM_RBUTTONUP;
    }
    return Deliver(wnd, msg, t_buttons, MAKELPARAM(pt.x, pt.y));
}

// The up is sent only when the down returned true.
bool InjectClick(HWND wnd, POINT pt) {
    return InjectMouseButton(wnd, pt, MouseButton::Left, true) &&
           InjectMouseButton(wnd, pt, MouseButton::Left, false);
}

bool InjectMouseWheel(HWND wnd, POINT pt, int delta) {
    NotePointer(wnd, pt);
    // Wheel messages carry screen coordinates, unlike the client coordinates of the other mouse
    // messages. NotePointer converted its own copy, so pt is converted again here.
    ClientToScreen(wnd, &pt);
    // The high word holds delta as a 16-bit two's complement value and the low word holds the held
    // buttons: delta -120 with the left button held gives 0xFF88 in the high word and MK_LBUTTON
    // in the low word.
    const WPARAM wparam = (static_cast<WPARAM>(static_cast<std::uint16_t>(delta)) << 16) | t_buttons;
    return Deliver(wnd, WM_MOUSEWHEEL, wparam, MAKELPARAM(pt.x, pt.y));
}

bool InjectMouseLeave(HWND wnd) {
    return Deliver(wnd, WM_MOUSELEAVE, 0, 0);
}

bool InjectKey(HWND wnd, WPARAM vk, bool down) {
    // Only Shift and Control are tracked; other keys are sent without changing any state.
    if (vk == VK_SHIFT) {
        t_shift = down;
    } else if (vk == VK_CONTROL) {
        t_control = down;
    }
    return Deliver(wnd, down ? WM_KEYDOWN : WM_KEYUP, vk, 0);
}

bool InjectText(HWND wnd, std::wstring_view text) {
    for (wchar_t c : text) {
        if (!Deliver(wnd, WM_CHAR, static_cast<WPARAM>(c), 0)) {
            return false;
        }
    }
    return true;
}

bool InjectComposition(HWND wnd, std::wstring_view text, int cursor) {
    const std::wstring composed(text);
    // lParam points to a local string that lives only for this call.
    return Deliver(wnd, WM_IME_COMPOSITION, static_cast<WPARAM>(cursor), reinterpret_cast<LPARAM>(&composed));
}

bool IsKeyDown(WPARAM vk) {
    return vk == VK_SHIFT ? t_shift : (vk == VK_CONTROL ? t_control : false);
}

bool InjectFocusLost(HWND wnd) {
    // The held state is cleared before the window check, so it resets even when the window is not
    // found.
    t_buttons = 0;
    t_shift = false;
    t_control = false;
    if (!detail::FindThreadWindow(wnd)) {
        return false;
    }
    // Sent even to a disabled window: losing the focus is not input.
    return winmsg::SendMessage(wnd, WM_KILLFOCUS, 0, 0);
}

}  // namespace DuiLib
