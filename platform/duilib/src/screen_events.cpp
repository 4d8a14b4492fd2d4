// SDL events of the calling thread, turned into window messages through the input path.
#include <SDL.h>
#include <duilib/input.h>
#include <pulib/strings.h>

#include "display_internal.h"
#include "window_internal.h"

namespace DuiLib {

namespace {

// Maps SDL key codes to virtual keys; any key not listed gives 0, which Translate sends on as no
// key. SDL letter codes are consecutive, so SDLK_c gives 'A' + 2 = 'C'.
WPARAM VirtualKey(SDL_Keycode key) {
    switch (key) {
        case SDLK_BACKSPACE:
            return VK_BACK;
        case SDLK_TAB:
            return VK_TAB;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return VK_RETURN;
        case SDLK_ESCAPE:
            return VK_ESCAPE;
        case SDLK_SPACE:
            return VK_SPACE;
        case SDLK_END:
            return VK_END;
        case SDLK_HOME:
            return VK_HOME;
        case SDLK_LEFT:
            return VK_LEFT;
        case SDLK_UP:
            return VK_UP;
        case SDLK_RIGHT:
            return VK_RIGHT;
        case SDLK_DOWN:
            return VK_DOWN;
        case SDLK_DELETE:
            return VK_DELETE;
        case SDLK_F4:
            return VK_F4;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return VK_CONTROL;
        default:
            // Letters as their upper-case virtual keys (Ctrl+A, C, V, X).
            return key >= SDLK_a && key <= SDLK_z ? static_cast<WPARAM>('A' + (key - SDLK_a)) : 0;
    }
}

void OnWindowEvent(CWindowWnd& w, const SDL_WindowEvent& e) {
    const HWND wnd = w.GetHWND();
    RECT rc;
    switch (e.event) {
        case SDL_WINDOWEVENT_MOVED:
            // The move event brings only the new top-left corner, so the size comes from the
            // current window rect. A move to (100, 50) of a 300x200 window gives {100, 50, 400,
            // 250}.
            if (GetWindowRect(wnd, &rc)) {
                WindowAccess::OnNativeGeometry(
                    w, RECT{e.data1, e.data2, e.data1 + rc.Width(), e.data2 + rc.Height()});
            }
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (GetWindowRect(wnd, &rc)) {
                // A resize keeps the top-left corner and takes the new width and height from the
                // event; the window is then exposed so it repaints at its new size.
                WindowAccess::OnNativeGeometry(w, RECT{rc.left, rc.top, rc.left + e.data1, rc.top + e.data2});
            }
            WindowAccess::OnExposed(w);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
            WindowAccess::OnExposed(w);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            WindowAccess::OnNativeState(w, WindowAccess::State::Minimized);
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            WindowAccess::OnNativeState(w, WindowAccess::State::Maximized);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            WindowAccess::OnNativeState(w, WindowAccess::State::Restored);
            break;
        case SDL_WINDOWEVENT_LEAVE:
            InjectMouseLeave(wnd);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            w.SendMessage(WM_SETFOCUS);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            InjectFocusLost(wnd);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            // A disabled window, such as the owner of a modal dialog, ignores a close request.
            if (IsWindowEnabled(wnd)) {
                w.SendMessage(WM_SYSCOMMAND, SC_CLOSE);
            }
            break;
        default:
            break;
    }
}

CWindowWnd* Target(std::uint32_t window_id) {
    return detail::FindThreadWindowBySdlId(window_id);
}

// Each event goes to the window of this thread whose SDL id it carries; events for any other
// window are dropped.
void Translate(const SDL_Event& e) {
    CWindowWnd* w = nullptr;
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if ((w = Target(e.window.windowID))) {
                OnWindowEvent(*w, e.window);
            }
            break;
        case SDL_MOUSEMOTION:
            if ((w = Target(e.motion.windowID))) {
                InjectMouseMove(w->GetHWND(), POINT{e.motion.x, e.motion.y});
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if ((w = Target(e.button.windowID)) &&
                (e.button.button == SDL_BUTTON_LEFT || e.button.button == SDL_BUTTON_RIGHT)) {
                const bool down = e.type == SDL_MOUSEBUTTONDOWN;
                InjectMouseButton(w->GetHWND(), POINT{e.button.x, e.button.y},
                                  e.button.button == SDL_BUTTON_LEFT ? MouseButton::Left : MouseButton::Right,
                                  down, down && e.button.clicks == 2);
            }
            break;
        case SDL_MOUSEWHEEL:
            if ((w = Target(e.wheel.windowID))) {
                int x = 0;
                int y = 0;
                // The wheel position is taken from the current mouse state. A flipped wheel is
                // negated, and each notch becomes WHEEL_DELTA, so y = 2 sends 2 * WHEEL_DELTA.
                SDL_GetMouseState(&x, &y);
                const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                InjectMouseWheel(w->GetHWND(), POINT{x, y}, notches * WHEEL_DELTA);
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if ((w = Target(e.key.windowID))) {
                if (const WPARAM vk = VirtualKey(e.key.keysym.sym)) {
                    InjectKey(w->GetHWND(), vk, e.type == SDL_KEYDOWN);
                }
            }
            break;
        case SDL_TEXTEDITING:
            if ((w = Target(e.edit.windowID))) {
                // start is the cursor offset within the composition text.
                InjectComposition(w->GetHWND(), PULIB::Utf8ToWide(e.edit.text), e.edit.start);
            }
            break;
        case SDL_TEXTINPUT:
            if ((w = Target(e.text.windowID))) {
                InjectText(w->GetHWND(), PULIB::Utf8ToWide(e.text.text));
            }
            break;
        default:
            break;
    }
}

}  // namespace

namespace detail {

// Drains every queued event and reports whether any came. Wake events count as activity but have
// no window to go to, so they are not translated.
bool PumpScreenEvents() {
    bool any = false;
    SDL_Event e;
    const std::uint32_t wake = WakeEventType();
    while (SDL_PollEvent(&e)) {
        if (e.type == wake) {
            any = true;
            continue;
        }
        any = true;
        Translate(e);
    }
    return any;
}

}  // namespace detail

}  // namespace DuiLib
