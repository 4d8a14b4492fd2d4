/*
 * Gives tests a view of an X server's windows and screen through Xlib, with cairo turning screen
 * pixels into PNG files and back. Every function that talks to the server opens its own connection
 * through OpenDisplay and closes it before returning, so no connection outlives a call. The first
 * open installs a process-wide error handler that makes X errors non-fatal. Window lookups filter
 * the list MappedWindows gives. SaveScreenPng writes the root window to a file that ScreenImage
 * reads back for pixel checks, while MeanColour averages a rectangle straight from the server,
 * without a file.
 */
#include "x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <mutex>

namespace e2e {

namespace {

// Windows come and go while they are looked at (a menu closes between the listing of the windows and the
// reading of their attributes). Xlib's default handler ends the process on such an error; here the call
// only fails, and the window is skipped.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

Display* OpenDisplay(const std::string& display) {
    static std::once_flag once;
    // Xlib keeps one error handler for the whole process, so call_once installs it a single time
    // even when several threads open displays at once.
    std::call_once(once, [] { XSetErrorHandler(IgnoreXError); });
    return XOpenDisplay(display.c_str());
}

}  // namespace

// Windows are checked in the order MappedWindows lists them, so of two windows of the same size
// the first listed wins; found is left untouched when none matches.
bool MappedWindowOfSize(const std::string& display, int width, int height, WindowRect* found) {
    for (const WindowRect& w : MappedWindows(display)) {
        if (w.width == width && w.height == height) {
            *found = w;
            return true;
        }
    }
    return false;
}

WindowRect LargestMappedWindow(const std::string& display, pid_t pid) {
    // best starts at zero size, so any window with a positive area replaces it, and a tie keeps
    // the earlier window.
    WindowRect best;
    for (const WindowRect& w : MappedWindows(display, pid)) {
        if (w.width * w.height > best.width * best.height) {
            best = w;
        }
    }
    return best;
}

bool DisplayAnswers(const std::string& display) {
    Display* dpy = OpenDisplay(display);
    if (dpy == nullptr) {
        return false;
    }
    XCloseDisplay(dpy);
    return true;
}

bool SetWorkArea(const std::string& display, const WindowRect& area) {
    Display* dpy = OpenDisplay(display);
    if (dpy == nullptr) {
        return false;
    }
    // Format 32 properties travel as longs.
    const long values[] = {area.x, area.y, area.width, area.height};
    // Four longs of format 32 make one x, y, width, height quadruple: the work area of a single
    // desktop.
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(values), 4);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

bool SaveScreenPng(const std::string& display, const std::string& path) {
    Display* dpy = OpenDisplay(display);
    if (dpy == nullptr) {
        return false;
    }
    const int screen = DefaultScreen(dpy);
    const int width = DisplayWidth(dpy, screen);
    const int height = DisplayHeight(dpy, screen);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, width, height, AllPlanes, ZPixmap);
    bool ok = false;
    // A refused image leaves ok false and writes no file.
    if (image != nullptr) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        // Cairo requires a flush before its pixel data is written directly, and mark_dirty
        // afterwards.
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<unsigned int*>(data + y * stride);
            for (int x = 0; x < width; ++x) {
                // RGB24 keeps each pixel in a 32-bit word whose top byte is unused; the low 24
                // bits of the X pixel are taken as R, G and B, the same places MeanColour reads
                // the channels from.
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

ScreenImage::ScreenImage(const std::string& png) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    // On a missing or unreadable file, including the "" that Take passes on failure, width_ stays
    // 0, so ok() is false and At answers 0 everywhere.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        width_ = cairo_image_surface_get_width(surface);
        height_ = cairo_image_surface_get_height(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            for (int x = 0; x < width_; ++x) {
                // Forcing alpha to 0xFF keeps a black pixel inside the image (0xFF000000) apart
                // from the 0 that At answers outside it.
                pixels_[static_cast<std::size_t>(y * width_ + x)] = row[x] | 0xFF000000u;
            }
        }
    }
    cairo_surface_destroy(surface);
}

ScreenImage ScreenImage::Take(const std::string& display, const std::string& png) {
    return SaveScreenPng(display, png) ? ScreenImage(png) : ScreenImage("");
}

std::uint32_t ScreenImage::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return 0;
    }
    return pixels_[static_cast<std::size_t>(y * width_ + x)];
}

bool MeanColour(const std::string& display, const WindowRect& area, Rgb* colour) {
    // An empty rectangle is refused before the server is asked, which also keeps n above zero for
    // the divisions below.
    if (area.width <= 0 || area.height <= 0) {
        return false;
    }
    Display* dpy = OpenDisplay(display);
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
    // False whenever the server refused the image; colour is then left as it was.
    return image != nullptr;
}

}  // namespace e2e
