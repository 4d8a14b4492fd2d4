#pragma once
// Reads an X server's windows and screen (kept apart: Xlib's macros clash with GoogleTest's names).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/xvfb.h"

namespace e2e {

// A top-level window's place on the screen, and the mapped ones of a display (testkit).
using testkit::MappedWindows;
using testkit::WindowRect;
// The first of them (from the bottom) of exactly that size, in found; false when there is none.
bool MappedWindowOfSize(const std::string& display, int width, int height, WindowRect* found);
// The largest of them; zero size when there is none.
WindowRect LargestMappedWindow(const std::string& display, pid_t pid = 0);
// Writes the whole screen of `display` to a PNG file; false when the display or the file fails.
bool SaveScreenPng(const std::string& display, const std::string& path);
// Whether a client can connect to the display.
bool DisplayAnswers(const std::string& display);
// Announces the part of the screen that panels leave free, as a desktop does (_NET_WORKAREA of the root
// window, for its one desktop); false when the display cannot be opened.
bool SetWorkArea(const std::string& display, const WindowRect& area);

// A screenshot read back from its PNG file, to look at its pixels.
class ScreenImage {
public:
    explicit ScreenImage(const std::string& png);
    // The screen of display, written to png first (which stays, for the eyes).
    static ScreenImage Take(const std::string& display, const std::string& png);

    // False when the file could not be read.
    bool ok() const { return width_ > 0; }
    // The pixel at x, y as 0xFFRRGGBB; 0 outside the image.
    std::uint32_t At(int x, int y) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

// The mean colour of a screen rectangle, each channel 0-255; false when it cannot be read. Quick enough
// to poll a control's look every few milliseconds.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};
bool MeanColour(const std::string& display, const WindowRect& area, Rgb* colour);

}  // namespace e2e
