#pragma once
// Internals of the display shared by the window, the loop and the SDL event translation.

#include <duilib/display.h>

#include <cstdint>

struct SDL_Window;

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
// Installs PULIB's window seam over the window registry when the display is chosen (window_seam.cpp);
// removes it again when the display ends, unless another seam replaced it meanwhile.
void InstallWindowSeam();
void RemoveWindowSeam();
// Shows an SDL window on screen without giving it the input focus, hides one shown so, and destroys one
// without losing the input the server gave it before it went (x_windows.cpp).
void ShowWithoutFocus(SDL_Window* window);
void HideWindow(SDL_Window* window);
void DestroyScreenWindow(SDL_Window* window);
// Keeps an X error about a window that is already gone from ending the program (x_errors.cpp).
void TolerateGoneWindowErrors();

}  // namespace DuiLib::detail
