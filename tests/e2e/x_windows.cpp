#include "x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

namespace e2e {

std::vector<WindowRect> MappedWindows(const std::string& display) {
    std::vector<WindowRect> windows;
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return windows;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(dpy, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                windows.push_back({attributes.x, attributes.y, attributes.width, attributes.height});
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    XCloseDisplay(dpy);
    return windows;
}

WindowRect LargestMappedWindow(const std::string& display) {
    WindowRect best;
    for (const WindowRect& w : MappedWindows(display)) {
        if (w.width * w.height > best.width * best.height) {
            best = w;
        }
    }
    return best;
}

bool SaveScreenPng(const std::string& display, const std::string& path) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    const int screen = DefaultScreen(dpy);
    const int width = DisplayWidth(dpy, screen);
    const int height = DisplayHeight(dpy, screen);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, width, height, AllPlanes, ZPixmap);
    bool ok = false;
    if (image != nullptr) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<unsigned int*>(data + y * stride);
            for (int x = 0; x < width; ++x) {
                row[x] = static_cast<unsigned int>(XGetPixel(image, x, y) & 0xFFFFFF);
            }
        }
        cairo_surface_mark_dirty(surface);
        ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return ok;
}

bool MeanColour(const std::string& display, const WindowRect& area, Rgb* colour) {
    if (area.width <= 0 || area.height <= 0) {
        return false;
    }
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
        long r = 0;
        long g = 0;
        long b = 0;
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                r += static_cast<long>((pixel >> 16) & 0xFF);
                g += static_cast<long>((pixel >> 8) & 0xFF);
                b += static_cast<long>(pixel & 0xFF);
            }
        }
        const long n = static_cast<long>(area.width) * area.height;
        *colour = {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return image != nullptr;
}

}  // namespace e2e
