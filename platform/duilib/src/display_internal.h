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
// Shows an SDL window on screen without giving it the input focus, raises one so, hides one shown so, and
// destroys one without losing the input the server gave it before it went (x_windows.cpp).
void ShowWithoutFocus(SDL_Window* window);
void RaiseWithoutFocus(SDL_Window* window);
void HideWindow(SDL_Window* window);
void DestroyScreenWindow(SDL_Window* window);
// Keeps Xlib from ending the program (x_errors.cpp): its handlers of X errors (logged once per kind, and
// the program goes on) and of the connection's loss (NoteDisplayLost, and every call on that connection
// returns), and the hook that logs once that the server refuses this program shared memory
// (x_shared_memory.h). Before SDL's video starts: SDL keeps the handler it finds and puts it back when it
// quits.
void InstallXErrorHandlers();

// A step of the display's start that waits for the server (SDL's video start, the first window's making,
// showing and first frame; display.h): its time counts against kDisplayStartLimit, and the watchdog ends
// the process when that is spent while a step runs. Steps may nest (the outer one counts). Nothing once
// the start is over, or headless. The UI thread.
class DisplayStartStep {
public:
    DisplayStartStep();
    ~DisplayStartStep();
    DisplayStartStep(const DisplayStartStep&) = delete;
    DisplayStartStep& operator=(const DisplayStartStep&) = delete;
};
// A shown window's first frame has reached the server: the start is over, its watchdog goes. The UI
// thread.
void EndDisplayStart();
// The connection to the display was lost (Xlib's I/O error): from now on IsHeadless is true and the toolkit
// calls nothing of SDL's video. During the start the watchdog ends the process (the stall handler), and the
// calling thread waits for that end; after it the program's display-lost handler runs. Once; any thread.
void NoteDisplayLost();
// Whether the program set a display-lost handler.
bool HasDisplayLostHandler();

}  // namespace DuiLib::detail
