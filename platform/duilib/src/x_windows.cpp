// X details of showing, hiding and destroying SDL's windows.
//
// Showing a window without giving it the focus. Without a window manager SDL's own show hands the X input
// focus to every window it maps (it expects no focus event otherwise), so a tooltip coming up took the focus
// from the window the person was using, and an open menu, which closes when it loses the focus, closed under
// the pointer. Mapping the window here does what SDL's show does apart from that. Raising a window without
// the focus is SDL's raise apart from its request to activate the window.

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "display_internal.h"

namespace DuiLib::detail {

namespace {

bool X11Window(SDL_Window* window, Display** display, Window* native) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    *display = info.info.x11.display;
    *native = info.info.x11.window;
    return true;
}

}  // namespace

void ShowWithoutFocus(SDL_Window* window) {
    Display* display = nullptr;
    Window native = 0;
    if (!X11Window(window, &display, &native)) {
        SDL_ShowWindow(window);
        return;
    }
    XMapRaised(display, native);
    // SDL learns of the map from the server's notification: read it now, so that SDL counts the window as
    // shown before anything can hide it again (SDL's hide does nothing to a window it thinks hidden).
    XSync(display, False);
    SDL_PumpEvents();
}

void RaiseWithoutFocus(SDL_Window* window) {
    Display* display = nullptr;
    Window native = 0;
    if (!X11Window(window, &display, &native)) {
        SDL_RaiseWindow(window);
        return;
    }
    XRaiseWindow(display, native);
    XFlush(display);
}

void HideWindow(SDL_Window* window) {
    // Mapped here, and hidden before SDL read the map (a window manager maps it later): SDL's hide would skip
    // a window it does not count as shown.
    const bool shown_to_sdl = (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0;
    SDL_HideWindow(window);
    Display* display = nullptr;
    Window native = 0;
    if (shown_to_sdl || !X11Window(window, &display, &native)) {
        return;
    }
    XWithdrawWindow(display, native, XDefaultScreen(display));
    XFlush(display);
}

void DestroyScreenWindow(SDL_Window* window) {
    // A window that goes on a press (a drop-down list closing on its choice) may already have been handed
    // the release: SDL drops the events of a window it destroyed, counts the button as still held and takes
    // the next press for nothing. Hidden first, the window gets no further input; what the server gave it
    // before is read while SDL still knows the window, then it goes.
    HideWindow(window);
    Display* display = nullptr;
    Window native = 0;
    if (X11Window(window, &display, &native)) {
        XSync(display, False);
        SDL_PumpEvents();
    }
    SDL_DestroyWindow(window);
}

}  // namespace DuiLib::detail
