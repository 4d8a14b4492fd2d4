#pragma once
// Reads an X server's windows and screen (kept apart: Xlib's macros clash with GoogleTest's names).

#include <string>
#include <vector>

namespace e2e {

// A top-level window's place on the screen.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The top-level windows that are mapped (viewable) on `display`, bottom to top; empty when there is none
// or the display cannot be opened.
std::vector<WindowRect> MappedWindows(const std::string& display);
// The largest of them; zero size when there is none.
WindowRect LargestMappedWindow(const std::string& display);
// Writes the whole screen of `display` to a PNG file; false when the display or the file fails.
bool SaveScreenPng(const std::string& display, const std::string& path);

// The mean colour of a screen rectangle, each channel 0-255; false when it cannot be read. Quick enough
// to poll a control's look every few milliseconds.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};
bool MeanColour(const std::string& display, const WindowRect& area, Rgb* colour);

}  // namespace e2e
