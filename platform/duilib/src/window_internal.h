#pragma once
// What the loop, the input path and the SDL event translation need of windows: the windows of the
// calling thread, their loop-turn work, and geometry changes reported by the display.

#include <duilib/window.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace DuiLib {

struct WindowAccess {
    // Layout, queued work and one paint (with present) of the dirty region.
    static void LoopTurn(CWindowWnd& w);
    // Copies the painted dirty rectangle to the window on screen.
    static void Present(CWindowWnd& w, const RECT& dirty);
    // Work that must not wait for the next event: a layout, queued notifications or visible dirt.
    static bool HasPendingWork(CWindowWnd& w);
    static CPaintManagerUI* Manager(CWindowWnd& w) { return w.GetPaintManagerForLoop(); }
    static std::uint32_t SdlId(const CWindowWnd& w) { return w.sdl_id_; }
    static void* SdlWindow(const CWindowWnd& w) { return w.sdl_window_; }
    // The display moved or resized the window (client rectangle in screen coordinates).
    static void OnNativeGeometry(CWindowWnd& w, RECT rc);
    enum class State { Minimized, Maximized, Restored };
    static void OnNativeState(CWindowWnd& w, State state);
    static void OnExposed(CWindowWnd& w);
    static void ApplyTitle(CWindowWnd& w, const CDuiString& title);
    // To the top of the z-order, and on screen in front with the focus when it is shown; the windows it owns
    // stay above it.
    static void Raise(CWindowWnd& w);
    // Above all other windows (true) or among them again.
    static void SetTopmost(CWindowWnd& w, bool topmost);
};

namespace detail {

// The live windows of the calling thread, in creation order.
const std::vector<CWindowWnd*>& ThreadWindows();
CWindowWnd* FindThreadWindow(HWND wnd);
CWindowWnd* FindThreadWindowBySdlId(std::uint32_t id);

// Runs fn with the window on the window's thread: inline there, from another thread through a send that
// waits for it (the caller serves sends to its own thread meanwhile). false when the window is gone.
using WindowThreadFn = std::function<void(CWindowWnd&)>;
bool RunOnWindowThread(HWND wnd, const WindowThreadFn& fn);
// Stores a number with the window and returns the one stored before (0 for an unknown window). Any thread.
intptr_t ExchangeUserData(HWND wnd, intptr_t value);

// The loop of the calling thread (message_loop.cpp).
struct LoopFrame {
    HWND modal{};  // the modal window whose life the loop lasts; null for the main loop
    bool ended = false;
    UINT code = IDCANCEL;
    bool quit = false;
    int quit_code = 0;
};
int RunLoop(LoopFrame* frame);
void NoteClose(HWND wnd, WPARAM code);
void NoteDestroyed(HWND wnd);
// Asks the loop for another turn before it sleeps (queued work appeared).
void RequestTurn();
// SDL events of the calling thread (screen_events.cpp); true when there was one.
bool PumpScreenEvents();

}  // namespace detail

}  // namespace DuiLib
