#include "x_windows.h"

#include <X11/Xlib.h>

namespace e2e {

WindowSize LargestMappedWindow(const std::string& display) {
    WindowSize best;
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return best;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(dpy, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable &&
                attributes.width * attributes.height > best.width * best.height) {
                best = {attributes.width, attributes.height};
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    XCloseDisplay(dpy);
    return best;
}

}  // namespace e2e
