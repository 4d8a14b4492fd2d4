#pragma once
// What the loop, the input path and the SDL event translation need of windows: the windows of the
// calling thread, their loop-turn work, and geometry changes reported by the display.

#include <duilib/window.h>

#include <vector>

namespace DuiLib {

struct WindowAccess {
    // Layout, queued work and one paint (with present) of the dirty region.
    static void LoopTurn(CWindowWnd& w);
    // Work that must not wait for the next event: a layout, queued notifications or visible dirt.
    static bool HasPendingWork(CWindowWnd& w);
    static CPaintManagerUI* Manager(CWindowWnd& w) { return w.GetPaintManagerForLoop(); }
    static std::uint32_t SdlId(const CWindowWnd& w) { return w.sdl_id_; }
    // The display moved or resized the window (client rectangle in screen coordinates).
    static void OnNativeGeometry(CWindowWnd& w, RECT rc);
    enum class State { Minimized, Maximized, Restored };
    static void OnNativeState(CWindowWnd& w, State state);
    static void OnExposed(CWindowWnd& w);
    static void ApplyTitle(CWindowWnd& w, const CDuiString& title);
};

namespace detail {

// The live windows of the calling thread, in creation order.
const std::vector<CWindowWnd*>& ThreadWindows();
CWindowWnd* FindThreadWindow(HWND wnd);
CWindowWnd* FindThreadWindowBySdlId(std::uint32_t id);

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
