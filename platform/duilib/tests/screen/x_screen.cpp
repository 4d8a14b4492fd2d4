/*
 * Each function opens its own Xlib connection to the named display, does one query or request, and
 * closes it before returning, so no state is shared between calls or with the toolkit's
 * connections. When the display cannot be opened, each returns its sentinel instead: -1, false or
 * 0.
 */
#include "x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace duitest {

long ScreenPixel(const std::string& display, int x, int y) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return -1;
    }
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    long pixel = -1;
    if (image) {
        // The mask keeps only the low 24 bits, so a pixel value of 0xFFFF0000 is returned as
        // 0xFF0000.
        pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return pixel;
}

bool MovePointer(const std::string& display, int x, int y) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return false;
    }
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    // Waiting for the server before closing means the pointer has moved by the time the caller
    // reads the screen or the loop.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

unsigned long TransientFor(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return 0;
    }
    Window owner = 0;
    if (!XGetTransientForHint(d, static_cast<Window>(window), &owner)) {
        owner = 0;
    }
    XCloseDisplay(d);
    return static_cast<unsigned long>(owner);
}

unsigned long FocusedWindow(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return 0;
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    XCloseDisplay(d);
    // PointerRoot is reported as 0, like None.
    return focus == PointerRoot ? 0 : static_cast<unsigned long>(focus);
}

bool SendEventToGoneWindow(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.format = 32;
    XSendEvent(d, static_cast<Window>(window), False, NoEventMask, &event);
    // The sync draws the server's error for the missing window back through the process's
    // installed error handler before returning.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool SendRefusedRequests(const std::string& display, int times) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return false;
    }
    // Ids in this connection's own range that it never made.
    const XID none = XAllocID(d);
    // Each turn sends two refused requests, so times = 3 yields three BadPixmap and three BadColor
    // errors.
    for (int i = 0; i < times; ++i) {
        XFreePixmap(d, none);
        XFreeColormap(d, none);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

int SharedMemoryOffered(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        return -1;
    }
    const int offered = XShmQueryExtension(d) ? 1 : 0;
    XCloseDisplay(d);
    return offered;
}

}  // namespace duitest
