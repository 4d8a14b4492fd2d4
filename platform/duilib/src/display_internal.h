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
// quits. In a child that SDL forks for a system box (another process than the one that installed them)
// the loss of the child's connection ends the child at once, and X errors go unlogged.
void InstallXErrorHandlers();
// Looks up libxcb's calls that the program's own wrap (x_server_waits.cpp), before SDL's video starts: not
// later in a child that SDL forks.
void ResolveServerWaits();

// A step of the display's start that waits for the server: the toolkit's own (SDL's video start, the first
// window's making, showing and first frame; display.h) and every wait of libxcb, through which Xlib waits
// whoever calls it (x_server_waits.cpp). The time during which at least one step runs, on any thread,
// counts against kDisplayStartLimit, and the watchdog ends the process when that is spent while a step
// runs. Steps may nest and overlap (counted once). Nothing once the start is over, or headless. Takes no
// lock and allocates nothing (a child that SDL forks for a system box may run one). Any thread.
class DisplayStartStep {
public:
    DisplayStartStep();
    ~DisplayStartStep();
    DisplayStartStep(const DisplayStartStep&) = delete;
    DisplayStartStep& operator=(const DisplayStartStep&) = delete;

private:
    const bool counted_;
};
// Whether the display's start runs (from SDL's video start to the first frame). Any thread, no lock.
bool DisplayStartRunning();
// A round trip of the probe that watches the server while a system box of the start is up (ServerProbe):
// while it waits for the answer, the wait counts against kDisplayStartLimit, and an answer forgets it (a
// box a player reads for minutes is no wait on the server). The steps of its thread meanwhile count as
// this wait only. One at a time; the probe's thread.
class ProbeWait {
public:
    ProbeWait();
    ~ProbeWait();
    ProbeWait(const ProbeWait&) = delete;
    ProbeWait& operator=(const ProbeWait&) = delete;
};
// While the display's start runs, a system box (zenity's, an own process of this one) waits for the player
// in a process whose waits on the server this one cannot see: a probe of the
// object's own (a connection opened by XOpenDisplay on the calling thread, then a round trip a second from
// a thread of its own) waits for the server meanwhile (ProbeWait), so that a server that stops answering
// ends the start at the limit as any wait does. Nothing when no start runs. Made and destroyed on the
// thread that shows the box (x_server_waits.cpp).
class ServerProbe {
public:
    ServerProbe();
    ~ServerProbe();
    ServerProbe(const ServerProbe&) = delete;
    ServerProbe& operator=(const ServerProbe&) = delete;

private:
    struct Running;
    Running* running_ = nullptr;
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
