#pragma once
// Reads an X server's windows (kept apart: Xlib's macros clash with GoogleTest's names).

#include <string>

namespace e2e {

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The largest top-level window that is mapped (viewable) on `display`; zero size when there is none or the
// display cannot be opened.
WindowSize LargestMappedWindow(const std::string& display);

}  // namespace e2e
