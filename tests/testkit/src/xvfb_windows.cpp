// The X server's windows, read through Xlib (kept apart: Xlib's macros clash with other names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "testkit/xvfb.h"

namespace testkit {

namespace {

// A window may go between the listing and the look at it; its error must not end the test.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

bool ShowsWindowOf(const std::string& display, pid_t pid) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    const auto previous = XSetErrorHandler(IgnoreError);
    bool shown = false;
    const Atom wm_pid = XInternAtom(dpy, "_NET_WM_PID", True);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (wm_pid != None && XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !shown; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(dpy, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data != nullptr) {
                shown = format == 32 && items == 1 &&
                        *reinterpret_cast<const unsigned long*>(data) == static_cast<unsigned long>(pid);
                XFree(data);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return shown;
}

}  // namespace testkit
