#pragma once
// Internals of the display shared by the window, the loop and the SDL event translation.

#include <duilib/display.h>

#include <cstdint>

namespace DuiLib::detail {

// Starts SDL video on the first call in screen mode; false when headless.
bool VideoReady();
// The SDL user event that wakes a loop waiting in SDL_WaitEventTimeout (0 when headless).
std::uint32_t WakeEventType();
// Ends SDL video (after the last window); the next use of the display starts it again.
void ShutdownVideo();
// The pointer position in screen coordinates: SDL's global state on screen, else the last injected one.
POINT CursorPos();
void SetInjectedCursorPos(POINT pt);

}  // namespace DuiLib::detail
