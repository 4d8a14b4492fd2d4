// The X server's windows, read through Xlib (kept apart: Xlib's macros clash with other names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "testkit/xvfb.h"

namespace testkit {

namespace {

// Windows come and go while they are looked at (a menu closes between the listing of the windows and the
// reading of their attributes). Xlib's default handler would end the process on such an error; here the
// call only fails, and the window is skipped.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// The _NET_WM_PID of a window; 0 when it has none.
pid_t WindowPid(Display* dpy, Window window) {
    const Atom property = XInternAtom(dpy, "_NET_WM_PID", True);
    if (property == None) {
        return 0;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(dpy, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr) {
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

}  // namespace

int ExtensionMajor(const std::string& display, const char* name) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return -1;
    }
    int major = -1;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(dpy, name, &major, &event, &error)) {
        major = -1;
    }
    XCloseDisplay(dpy);
    return major;
}

std::vector<WindowRect> MappedWindows(const std::string& display, pid_t pid) {
    std::vector<WindowRect> windows;
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return windows;
    }
    const auto previous = XSetErrorHandler(IgnoreError);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(dpy, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && (pid == 0 || WindowPid(dpy, children[i]) == pid)) {
                windows.push_back({attributes.x, attributes.y, attributes.width, attributes.height});
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return windows;
}

}  // namespace testkit
