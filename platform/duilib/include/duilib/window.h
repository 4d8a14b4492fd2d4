#pragma once
// CWindowWnd: a top-level window of the toolkit, and the window registry that answers questions about
// windows by handle.
//
// A window is a platform/winmsg target (its handle, HWND) owned by the thread that created it, plus, on
// screen, an SDL window. Messages keep their Windows ids (duilib/window_messages.h) and reach
// HandleMessage on the owning thread. The geometry is the window's client area in screen coordinates
// (a decorated window's frame lies outside it).
//
// Behaviour worth knowing:
// - WM_SIZE is sent when the client size really changes, and with SIZE_MINIMIZED / SIZE_MAXIMIZED /
//   SIZE_RESTORED when the state changes; a move or a resize to the same size sends none, so a window
//   that re-applies its size from WM_SIZE cannot loop.
// - Close(code) posts WM_CLOSE with wParam = code; the default handling destroys the window. ShowModal
//   returns the wParam of the last WM_CLOSE the window received before it was destroyed (IDCANCEL when it
//   was destroyed without one). While a modal window lives, its owner is disabled: input to it is
//   dropped, but it still serves posted messages and timers. Modal loops nest.
// - A window disabled (EnableWindow false) loses the mouse capture: a pressed control is released.
// - Posting to a window that is gone fails (false, the caller keeps the payload), or, when the window
//   dies with the post queued, runs the drop callback.
//
// Threads: the registry functions (IsWindow, GetWindowRect, WindowFromPoint...) may be called from any
// thread. Changes (ShowWindow, SetWindowPos, EnableWindow, DestroyWindow...) are made on the window's
// thread; from another thread they fail with false.

#include <duilib/ui_types.h>
#include <duilib/window_messages.h>
#include <duilib/window_surface.h>
#include <winmsg/target.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace DuiLib {

class CPaintManagerUI;
class CWindowWnd;

// --- registry: any thread -------------------------------------------------------------------------------
bool IsWindow(HWND wnd);
bool IsWindowVisible(HWND wnd);
bool IsWindowEnabled(HWND wnd);
bool IsIconic(HWND wnd);  // minimised
bool IsZoomed(HWND wnd);  // maximised
// Client area in screen coordinates; false for an unknown window.
bool GetWindowRect(HWND wnd, RECT* rc);
// {0, 0, width, height}.
bool GetClientRect(HWND wnd, RECT* rc);
HWND GetWindowOwner(HWND wnd);
UINT GetWindowStyle(HWND wnd);
// WS_EX_ bits; WS_EX_TOPMOST while the window is kept above the others.
UINT GetWindowExStyle(HWND wnd);
CDuiString GetWindowText(HWND wnd);
// True when `wnd` is owned by `parent`, directly or through other owned windows.
bool IsChild(HWND parent, HWND wnd);
// The topmost visible window whose area holds the point (screen coordinates), or a null handle.
HWND WindowFromPoint(POINT pt);
bool ClientToScreen(HWND wnd, POINT* pt);
bool ScreenToClient(HWND wnd, POINT* pt);
// The pointer position in screen coordinates.
bool GetCursorPos(POINT* pt);
// Visible and hidden top-level (ownerless) windows of this process, the topmost first.
std::vector<HWND> GetTopLevelWindows();
// The native window id (an X11 window id on screen; 0 headless or unknown).
std::uint64_t GetNativeWindowId(HWND wnd);
// Posts the message to every top-level window of this process (the Windows design's broadcast to all
// applications; messages from other processes are not accepted). Returns how many took it.
int BroadcastToTopLevelWindows(UINT msg, WPARAM wparam, LPARAM lparam);

// --- changes: the window's thread -------------------------------------------------------------------------
bool DestroyWindow(HWND wnd);
bool ShowWindow(HWND wnd, bool show, bool take_focus = true);
bool EnableWindow(HWND wnd, bool enable);
// x, y, cx, cy in screen coordinates; SWP_ flags as in Windows (no z-order handle: the window goes on top
// unless SWP_NOZORDER).
bool SetWindowPos(HWND wnd, int x, int y, int cx, int cy, UINT flags);
bool SetWindowText(HWND wnd, std::wstring_view text);
// Adds and removes style bits (WS_CAPTION...); the frame follows on screen.
bool SetWindowStyle(HWND wnd, UINT style);

// A loaded window icon; shared, never freed (icons are loaded once per file).
struct IconData;
using HICON = const IconData*;
// Loads an icon file (ICO, PNG or JPEG, whatever its name) for WM_SETICON; null (logged) when it is missing,
// unreadable, of another kind, or refused by the check every image passes, with sides up to 1024 px.
HICON LoadIconFile(const std::wstring& path);

class CWindowWnd {
public:
    CWindowWnd();
    // Destroys a window still alive (on its thread).
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return wnd_; }
    operator HWND() const { return wnd_; }

    virtual std::wstring_view GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const { return 0; }

    // Creates the window on the calling thread, which then owns it. WM_CREATE runs inline; a result of -1
    // from it destroys the window again and Create returns a null handle. With WS_VISIBLE the window is
    // shown. CW_USEDEFAULT places or sizes the window by default (640 x 480, near the primary monitor's
    // top-left corner). A window with WS_POPUP has no frame on screen; one without has the desktop's.
    HWND Create(HWND owner, std::wstring_view name, UINT style, UINT ex_style, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
    HWND Create(HWND owner, std::wstring_view name, UINT style, UINT ex_style, const RECT& rc);

    void ShowWindow(bool show = true, bool take_focus = true);
    // Shows the window and runs a nested loop until it is destroyed; see above.
    UINT ShowModal();
    // Posts WM_CLOSE with wParam = code.
    void Close(UINT code = IDOK);
    // Centres the window over its owner when the owner is visible, else on its monitor's work area; it
    // stays inside that work area.
    void CenterWindow();
    // Resizes the client area; -1 keeps a dimension.
    void ResizeClient(int cx = -1, int cy = -1);

    LRESULT SendMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
    bool PostMessage(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0, winmsg::DropFn on_drop = {});

    // Frames put on screen (or, headless, painted) so far.
    std::uint64_t GetPresentedFrames() const { return frames_; }
    // What the window painted last (null before its first paint); tests read its pixels.
    IWindowSurface* GetWindowSurface() const { return surface_.get(); }

protected:
    // Every message of the window; the default answers as Windows' default procedure would.
    virtual LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
    // After WM_NCDESTROY: the handle is dead. A window made with new may delete itself here.
    virtual void OnFinalMessage(HWND wnd);
    // The window's paint manager, for the loop's turn (layout, painting) and input; null: none.
    virtual CPaintManagerUI* GetPaintManagerForLoop() { return nullptr; }

    HWND wnd_{};

private:
    friend struct WindowAccess;
    LRESULT DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam);

    void* sdl_window_ = nullptr;  // SDL_Window*, on screen
    std::uint32_t sdl_id_ = 0;
    std::unique_ptr<IWindowSurface> surface_;
    std::uint64_t frames_ = 0;
    // The window surface SDL handed out last: its pixels and size.
    const void* presented_to_ = nullptr;
    SIZE presented_size_{};
    RECT restore_rect_;  // the rectangle a maximised window returns to
};

}  // namespace DuiLib
