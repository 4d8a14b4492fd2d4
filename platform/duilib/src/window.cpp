/*
 * Provides Win32-style windows over SDL. Each window has a record in one process-wide registry
 * (screen rectangle, owner, state flags, a z-order with the topmost first) that the query
 * functions read under its mutex; most calls that change a window act only on windows of the
 * calling thread, found in a thread-local list. Each window is a winmsg target whose proc runs
 * functions sent from other threads, passes the rest to HandleMessage and, at WM_NCDESTROY, drops
 * record, surface and SDL window before OnFinalMessage. WindowAccess applies geometry and state to
 * the record, then SDL, then messages; LoopTurn paints dirty areas that Present copies to the
 * screen.
 */
#include <SDL.h>
#include <SDL_syswm.h>
#include <duilib/display.h>
#include <duilib/paint_manager.h>
#include <duilib/window.h>
#include <pulib/files.h>
#include <pulib/strings.h>
#include <pulib/untrusted_text.h>
#include <timber/timber.h>
#include <winmsg/loop.h>
#include <winmsg/registered.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "display_internal.h"
#include "image_decode.h"
#include "window_internal.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's annotation for memory that is new to the program.
extern "C" void AnnotateNewMemory(const char* file, int line, const volatile void* mem, std::size_t size);
#endif

namespace DuiLib {

namespace {

// One window's record. Visibility, enabled, minimized and maximized are kept as fields, not style
// bits; GetWindowStyle folds them into the style it reports.
struct WindowInfo {
    HWND owner{};
    // In screen coordinates, and the client area is the whole rectangle: client point (10, 5) of a
    // window at (100, 50) is screen point (110, 55).
    RECT rect;
    bool visible = false;
    bool enabled = true;
    bool minimized = false;
    bool maximized = false;
    UINT style = 0;
    UINT ex_style = 0;
    CDuiString title;
    // The X11 window id when SDL runs on X11, else 0.
    std::uint64_t native = 0;
    intptr_t user_data = 0;  // kept for PULIB's window seam
};

// Every HWND in windows is also in z and the reverse: Create adds to both and each removal erases
// from both, which lets WindowFromPoint and GetTopLevelWindows use at().
struct Registry {
    std::mutex lock;
    std::map<HWND, WindowInfo> windows;
    std::vector<HWND> z;  // the topmost first
};

// Made on first use and shared by all threads; every access takes its lock.
Registry& Reg() {
    static Registry reg;
    return reg;
}

// Runs fn on the record under the registry lock; an unknown window gives a value-initialized
// result (false, 0, an empty string, a null HWND). fn must not call back into the registry, since
// std::mutex is not recursive.
template <class Fn>
auto Read(HWND wnd, Fn fn) -> decltype(fn(std::declval<const WindowInfo&>())) {
    auto& r = Reg();
    std::lock_guard lock(r.lock);
    auto it = r.windows.find(wnd);
    if (it == r.windows.end()) {
        return decltype(fn(std::declval<const WindowInfo&>())){};
    }
    return fn(it->second);
}

// A copy of the window's record; false for an unknown window.
bool Info(HWND wnd, WindowInfo* out) {
    auto& r = Reg();
    std::lock_guard lock(r.lock);
    auto it = r.windows.find(wnd);
    if (it == r.windows.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

// Changes the record under the lock, and does nothing for an unknown window.
template <class Fn>
void Update(HWND wnd, Fn fn) {
    auto& r = Reg();
    std::lock_guard lock(r.lock);
    auto it = r.windows.find(wnd);
    if (it != r.windows.end()) {
        fn(it->second);
    }
}

// Whether wnd is owned by owner, directly or through the windows between them.
bool OwnedBy(const Registry& r, HWND wnd, HWND owner) {
    // A chain is never longer than the windows there are (a loop of owners cannot arise, but costs nothing).
    for (std::size_t steps = 0; steps < r.windows.size(); ++steps) {
        // Example: for a box B owned by dialog D owned by main window M, B's owner D is not M, so
        // the walk moves to D, whose owner is M: B is owned by M.
        const auto it = r.windows.find(wnd);
        if (it == r.windows.end() || it->second.owner == HWND{}) {
            return false;
        }
        if (it->second.owner == owner) {
            return true;
        }
        wnd = it->second.owner;
    }
    return false;
}

// To the top of the z-order, and the windows it owns with it above it, in the order they stood: as on
// Windows, a window brought to the front never covers a dialog or box it owns. Returns those windows, the
// topmost first.
std::vector<HWND> RaiseInZOrder(HWND wnd) {
    auto& r = Reg();
    std::lock_guard lock(r.lock);
    // Taken out first so it is put back exactly once, after its owned windows.
    std::erase(r.z, wnd);
    const auto owned_end =
        std::stable_partition(r.z.begin(), r.z.end(), [&](HWND h) { return OwnedBy(r, h, wnd); });
    std::vector<HWND> owned(r.z.begin(), owned_end);
    r.z.insert(owned_end, wnd);
    return owned;
}

// This thread's window objects in creation order, added at Create and removed at WM_NCDESTROY; a
// window of another thread is never in it.
thread_local std::vector<CWindowWnd*> t_windows;

// A window's SDL window, none once the display is lost: SDL's calls would wait for a server that is gone
// (a show or a hide waits for the server's notification), and with none they do nothing.
SDL_Window* Sdl(void* p) {
    return DisplayLost() ? nullptr : static_cast<SDL_Window*>(p);
}

// Raises window on screen with the focus, then the shown windows of owned (as RaiseInZOrder returns them)
// above it again, the lowest first, without the focus. Without a window manager nothing else keeps them
// there: a dialog open over the main window went behind it when a message box brought the main window to the
// front, and the person saw a window that took no click.
void RaiseOnScreen(SDL_Window* window, const std::vector<HWND>& owned) {
    SDL_RaiseWindow(window);
    // Reverse order raises the lowest owned window first, so the topmost one ends on top, as in
    // the registry.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
        CWindowWnd* w = detail::FindThreadWindow(*it);
        // Hidden or minimized owned windows are left where they are.
        if (w && IsWindowVisible(*it) && !IsIconic(*it)) {
            if (SDL_Window* sdl = Sdl(WindowAccess::SdlWindow(*w))) {
                detail::RaiseWithoutFocus(sdl);
            }
        }
    }
}

// Set only on WS_POPUP windows, which are borderless. It asks the window's own WM_NCHITTEST at the
// screen point (window origin plus SDL's offset) and maps the answer to SDL's drag and resize
// areas. A disabled or unknown window, or any other answer, gets normal input.
SDL_HitTestResult HitTest(SDL_Window*, const SDL_Point* area, void* data) {
    auto* w = static_cast<CWindowWnd*>(data);
    RECT rc;
    if (!GetWindowRect(w->GetHWND(), &rc) || !IsWindowEnabled(w->GetHWND())) {
        return SDL_HITTEST_NORMAL;
    }
    switch (w->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(rc.left + area->x, rc.top + area->y))) {
        case HTCAPTION:
            return SDL_HITTEST_DRAGGABLE;
        case HTLEFT:
            return SDL_HITTEST_RESIZE_LEFT;
        case HTRIGHT:
            return SDL_HITTEST_RESIZE_RIGHT;
        case HTTOP:
            return SDL_HITTEST_RESIZE_TOP;
        case HTBOTTOM:
            return SDL_HITTEST_RESIZE_BOTTOM;
        case HTTOPLEFT:
            return SDL_HITTEST_RESIZE_TOPLEFT;
        case HTTOPRIGHT:
            return SDL_HITTEST_RESIZE_TOPRIGHT;
        case HTBOTTOMLEFT:
            return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case HTBOTTOMRIGHT:
            return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        default:
            return SDL_HITTEST_NORMAL;
    }
}

// 0 when SDL cannot report its window-manager information or does not use X11.
std::uint64_t NativeId(SDL_Window* win) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info)) {
        return 0;
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        return static_cast<std::uint64_t>(info.info.x11.window);
    }
#endif
    return 0;
}

// Carries a function to run on the window's thread (lParam: const WindowThreadFn*).
winmsg::MsgId RunOnThreadMessage() {
    // Registered once per process, on the first call.
    static const winmsg::MsgId id = winmsg::RegisterMessage("DuiLib.RunOnWindowThread");
    return id;
}

}  // namespace

// What an HICON points to here: LoadIconFile returns one, and WM_SETICON reads its surface. It
// cannot be copied, so the surface is freed once.
struct IconData {
    SDL_Surface* surface = nullptr;
    IconData() = default;
    IconData(const IconData&) = delete;
    IconData& operator=(const IconData&) = delete;
    // At process exit, with the cache.
    ~IconData() { SDL_FreeSurface(surface); }
};

namespace {

// Keeps an entry for each path asked for, failures included, so a file that could not be used is
// not read again.
struct IconCache {
    std::mutex lock;
    std::map<std::wstring, std::unique_ptr<IconData>> icons;
};

}  // namespace

// --- registry ----------------------------------------------------------------------------------------------

bool IsWindow(HWND wnd) {
    // False for any handle not in the registry, through Read's default.
    return Read(wnd, [](const WindowInfo&) { return true; });
}
bool IsWindowVisible(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) { return i.visible; });
}
bool IsWindowEnabled(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) { return i.enabled; });
}
bool IsIconic(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) { return i.minimized; });
}
bool IsZoomed(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) { return i.maximized; });
}
bool GetWindowRect(HWND wnd, RECT* rc) {
    WindowInfo i;
    if (!rc || !Info(wnd, &i)) {
        return false;
    }
    *rc = i.rect;
    return true;
}
bool GetClientRect(HWND wnd, RECT* rc) {
    WindowInfo i;
    if (!rc || !Info(wnd, &i)) {
        return false;
    }
    *rc = RECT{0, 0, i.rect.Width(), i.rect.Height()};
    return true;
}
HWND GetWindowOwner(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) { return i.owner; });
}
UINT GetWindowStyle(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) {
        // The stored bits are cleared and replaced from the fields, which are what the other calls
        // change.
        UINT style = i.style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
        style |= i.visible ? WS_VISIBLE : 0;
        style |= i.minimized ? WS_MINIMIZE : 0;
        style |= i.maximized ? WS_MAXIMIZE : 0;
        style |= i.enabled ? 0 : WS_DISABLED;
        return style;
    });
}
UINT GetWindowExStyle(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) { return i.ex_style; });
}
CDuiString GetWindowText(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) { return i.title; });
}
std::uint64_t GetNativeWindowId(HWND wnd) {
    return Read(wnd, [](const WindowInfo& i) { return i.native; });
}

// Follows owners up from wnd (wnd itself not counted), at most 64 steps, and is true when parent
// is any of them; a null parent or an unknown window on the way gives false.
bool IsChild(HWND parent, HWND wnd) {
    auto& r = Reg();
    std::lock_guard lock(r.lock);
    for (int depth = 0; depth < 64 && wnd != HWND{}; ++depth) {
        auto it = r.windows.find(wnd);
        if (it == r.windows.end()) {
            return false;
        }
        wnd = it->second.owner;
        if (wnd == parent && parent != HWND{}) {
            return true;
        }
    }
    return false;
}

// The first window in z-order, topmost first, that is visible, not minimized and contains the
// point.
HWND WindowFromPoint(POINT pt) {
    auto& r = Reg();
    std::lock_guard lock(r.lock);
    for (HWND wnd : r.z) {
        const WindowInfo& i = r.windows.at(wnd);
        if (i.visible && !i.minimized && i.rect.Contains(pt)) {
            return wnd;
        }
    }
    return HWND{};
}

bool ClientToScreen(HWND wnd, POINT* pt) {
    RECT rc;
    if (!pt || !GetWindowRect(wnd, &rc)) {
        return false;
    }
    pt->x += rc.left;
    pt->y += rc.top;
    return true;
}

bool ScreenToClient(HWND wnd, POINT* pt) {
    RECT rc;
    if (!pt || !GetWindowRect(wnd, &rc)) {
        return false;
    }
    pt->x -= rc.left;
    pt->y -= rc.top;
    return true;
}

bool GetCursorPos(POINT* pt) {
    if (!pt) {
        return false;
    }
    *pt = detail::CursorPos();
    return true;
}

// Unowned windows, topmost first, copied under the lock so BroadcastToTopLevelWindows posts
// without holding it.
std::vector<HWND> GetTopLevelWindows() {
    auto& r = Reg();
    std::lock_guard lock(r.lock);
    std::vector<HWND> out;
    for (HWND wnd : r.z) {
        if (r.windows.at(wnd).owner == HWND{}) {
            out.push_back(wnd);
        }
    }
    return out;
}

// Posts, so handlers run later on each window's thread; returns how many posts were accepted.
int BroadcastToTopLevelWindows(UINT msg, WPARAM wparam, LPARAM lparam) {
    int taken = 0;
    for (HWND wnd : GetTopLevelWindows()) {
        taken += winmsg::PostMessage(wnd, msg, wparam, lparam) ? 1 : 0;
    }
    return taken;
}

// --- changes on the window's thread ---------------------------------------------------------------------

bool DestroyWindow(HWND wnd) {
    return IsWindow(wnd) && winmsg::DestroyTarget(wnd);
}

// Works only for a window of the calling thread; for any other it returns false and changes
// nothing.
bool ShowWindow(HWND wnd, bool show, bool take_focus) {
    CWindowWnd* w = detail::FindThreadWindow(wnd);
    if (!w) {
        return false;
    }
    w->ShowWindow(show, take_focus);
    return true;
}

bool EnableWindow(HWND wnd, bool enable) {
    CWindowWnd* w = detail::FindThreadWindow(wnd);
    if (!w) {
        return false;
    }
    bool changed = false;
    // The record changes before the messages, so their handlers already see the new state; an
    // unchanged state sends nothing.
    Update(wnd, [&](WindowInfo& i) {
        changed = i.enabled != enable;
        i.enabled = enable;
    });
    if (changed) {
        if (!enable) {
            // A disabled window takes no input: whatever it had pressed is let go.
            w->SendMessage(WM_CAPTURECHANGED);
        }
        w->SendMessage(WM_ENABLE, enable ? 1 : 0);
    }
    return true;
}

bool SetWindowText(HWND wnd, std::wstring_view text) {
    CWindowWnd* w = detail::FindThreadWindow(wnd);
    if (!w) {
        return false;
    }
    std::wstring title(text);
    // The record's title first, then the on-screen one when there is an SDL window.
    Update(wnd, [&](WindowInfo& i) { i.title = title; });
    WindowAccess::ApplyTitle(*w, title);
    return true;
}

bool SetWindowStyle(HWND wnd, UINT style) {
    if (!detail::FindThreadWindow(wnd)) {
        return false;
    }
    // Stored only: the SDL window keeps the flags chosen at Create, and visible, minimized,
    // maximized and disabled still come from the record's fields.
    Update(wnd, [&](WindowInfo& i) { i.style = style; });
    return true;
}

namespace {

// The program folder can be written by its owner: the icon is read through the bounded reader, so a FIFO
// or a device there cannot hang the window's creation, and decoded from memory after the check every image
// passes, with the sides an icon may have: a window without its icon goes on.
SDL_Surface* ReadIconSurface(const std::wstring& path) {
    std::string bytes;
    const PULIB::ReadFileResult read = PULIB::ReadRegularFile(path, detail::kMaxImageFileSize, bytes);
    // A regular file that reads but holds nothing is refused too.
    if (read != PULIB::ReadFileResult::kOk || bytes.empty()) {
        TLOGW(L"window icon %s is not read: %s", path.c_str(),
              PULIB::Utf8ToWide(
                  bytes.empty() && read == PULIB::ReadFileResult::kOk ? "empty" : fileread::Describe(read))
                  .c_str());
        return nullptr;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    detail::CheckedImage image;
    std::string error;
    // CheckImage bounds the sides by kMaxIconSide before any decoding; whichever step fails fills
    // error.
    SDL_Surface* surface = detail::CheckImage(data, bytes.size(), detail::kMaxIconSide, image, error)
                               ? detail::DecodeWithSdlImage(data, bytes.size(), image, error)
                               : nullptr;
    if (!surface) {
        TLOGW(L"window icon %s is not used: %s", path.c_str(), PULIB::Utf8ToWide(error).c_str());
    }
    return surface;
}

}  // namespace

// One read per path for the life of the process: later calls return the cached icon, or null again
// for a path that failed. The lock is held through the read and decode, so loads from several
// threads go one at a time.
HICON LoadIconFile(const std::wstring& path) {
    static IconCache cache;
    std::lock_guard lock(cache.lock);
    auto it = cache.icons.find(path);
    if (it == cache.icons.end()) {
        auto icon = std::make_unique<IconData>();
        icon->surface = ReadIconSurface(path);
        it = cache.icons.emplace(path, std::move(icon)).first;
    }
    return it->second->surface ? it->second.get() : nullptr;
}

// Follows SetWindowPos's flags. A move keeps the old size, then SWP_NOSIZE decides the new one,
// with negative sides taken as 0: a window at {10, 10, 110, 60} given 200 by 100 with SWP_NOMOVE
// becomes {10, 10, 210, 110}. Geometry goes through OnNativeGeometry only when it changed.
bool SetWindowPos(HWND wnd, int x, int y, int cx, int cy, UINT flags) {
    CWindowWnd* w = detail::FindThreadWindow(wnd);
    WindowInfo info;
    if (!w || !Info(wnd, &info)) {
        return false;
    }
    RECT rc = info.rect;
    if (!(flags & SWP_NOMOVE)) {
        rc = RECT{x, y, x + rc.Width(), y + rc.Height()};
    }
    if (!(flags & SWP_NOSIZE)) {
        rc.right = rc.left + std::max(cx, 0);
        rc.bottom = rc.top + std::max(cy, 0);
    }
    if (!(flags & SWP_NOZORDER)) {
        // Only the registry's order; nothing is raised on screen here.
        RaiseInZOrder(wnd);
    }
    if (rc != info.rect) {
        WindowAccess::OnNativeGeometry(*w, rc);
    }
    // A show takes the focus unless SWP_NOACTIVATE is set; SWP_SHOWWINDOW wins when both flags are
    // given.
    if (flags & SWP_SHOWWINDOW) {
        w->ShowWindow(true, !(flags & SWP_NOACTIVATE));
    } else if (flags & SWP_HIDEWINDOW) {
        w->ShowWindow(false, false);
    }
    return true;
}

// --- CWindowWnd ------------------------------------------------------------------------------------------

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    if (wnd_ == HWND{}) {
        return;
    }
    const HWND wnd = wnd_;
    if (!winmsg::DestroyTarget(wnd)) {
        // Another thread owns it: it must not call into this object any more.
        winmsg::SetTargetProc(wnd, {});
        auto& r = Reg();
        std::lock_guard lock(r.lock);
        // Removed from both maps at once, so windows and z keep the same handles.
        r.windows.erase(wnd);
        std::erase(r.z, wnd);
    }
}

HWND CWindowWnd::Create(HWND owner, std::wstring_view name, UINT style, UINT ex_style, const RECT& rc) {
    return Create(owner, name, style, ex_style, rc.left, rc.top, rc.Width(), rc.Height());
}

HWND CWindowWnd::Create(HWND owner, std::wstring_view name, UINT style, UINT ex_style, int x, int y, int cx,
                        int cy) {
    // A second Create returns the window already made and changes nothing.
    if (wnd_ != HWND{}) {
        return wnd_;
    }
    const bool screen = detail::VideoReady();
    const MonitorInfo monitor = GetMonitors().front();
    // Either side defaulted gives 640 by 480; either coordinate defaulted places the window 40
    // pixels in from the first monitor's work area.
    if (cx == CW_USEDEFAULT || cy == CW_USEDEFAULT) {
        cx = 640;
        cy = 480;
    }
    if (x == CW_USEDEFAULT || y == CW_USEDEFAULT) {
        x = monitor.rcWork.left + 40;
        y = monitor.rcWork.top + 40;
    }
    const winmsg::MsgId run_message = RunOnThreadMessage();
    // The proc for every message: a run_message carrying a function runs it on this thread and
    // returns 1, which RunOnWindowThread checks; WM_CLOSE is noted with its WPARAM before
    // HandleMessage sees it.
    wnd_ = winmsg::CreateTarget([this, run_message](HWND h, winmsg::MsgId id, WPARAM w, LPARAM l) -> LRESULT {
        if (id == run_message && l != 0) {
            (*reinterpret_cast<const detail::WindowThreadFn*>(l))(*this);
            return 1;
        }
        if (id == WM_CLOSE) {
            detail::NoteClose(h, w);
        }
        if (id != WM_NCDESTROY) {
            return HandleMessage(id, w, l);
        }
        // HandleMessage sees WM_NCDESTROY while the record, surface and SDL window still exist;
        // they go after it, in this order.
        HandleMessage(id, w, l);
        detail::NoteDestroyed(h);
        {
            auto& r = Reg();
            std::lock_guard lock(r.lock);
            r.windows.erase(h);
            std::erase(r.z, h);
        }
        std::erase(t_windows, this);
        surface_.reset();
        if (sdl_window_) {
            detail::DestroyScreenWindow(Sdl(sdl_window_));
            sdl_window_ = nullptr;
        }
        wnd_ = HWND{};
        // Last, since the object may delete itself here; only the return follows.
        OnFinalMessage(h);
        return 0;
    });
    WindowInfo info;
    // An owner not in the registry is dropped, so the window is unowned.
    info.owner = IsWindow(owner) ? owner : HWND{};
    info.rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    // Visibility lives in the visible field, false until the ShowWindow below for a WS_VISIBLE
    // style.
    info.style = style & ~WS_VISIBLE;
    info.ex_style = ex_style;
    info.title = CDuiString(name);
    {
        auto& r = Reg();
        std::lock_guard lock(r.lock);
        r.windows.emplace(wnd_, info);
        // A new window starts at the top of the z-order.
        r.z.insert(r.z.begin(), wnd_);
    }
    t_windows.push_back(this);
    // The rectangle a restore from maximized returns to, until OnNativeState saves a newer one.
    restore_rect_ = info.rect;

    // Without video the window exists only in the registry: sdl_window_ stays null and the SDL
    // steps here and in the other methods are skipped.
    if (screen) {
        Uint32 flags = SDL_WINDOW_HIDDEN;
        // WS_POPUP gives a borderless window; WS_THICKFRAME gives a resizable one only when it is
        // not a popup.
        if (style & WS_POPUP) {
            flags |= SDL_WINDOW_BORDERLESS;
        } else if (style & WS_THICKFRAME) {
            flags |= SDL_WINDOW_RESIZABLE;
        }
        // Owned and tool windows stay off the taskbar.
        if (info.owner != HWND{} || (ex_style & WS_EX_TOOLWINDOW)) {
            flags |= SDL_WINDOW_SKIP_TASKBAR;
        }
        // Making a window waits for the server (SDL's round trips for its atoms and properties).
        const detail::DisplayStartStep step;
        // At least 1 by 1 on screen, even when the record holds a zero size.
        SDL_Window* win = SDL_CreateWindow(PULIB::WideToUtf8(info.title).c_str(), x, y, std::max(cx, 1),
                                           std::max(cy, 1), flags);
        if (!win) {
            TLOGE("cannot create a window on screen: %s", PULIB::EscapeForLog(SDL_GetError()).c_str());
        } else {
            sdl_window_ = win;
            sdl_id_ = SDL_GetWindowID(win);
            if (style & WS_POPUP) {
                // HitTest receives this object as its data.
                SDL_SetWindowHitTest(win, HitTest, this);
            }
            if (CWindowWnd* o = detail::FindThreadWindow(info.owner); o && o->sdl_window_) {
                // Made modal for its owner on screen only when the owner is a window of this
                // thread with an SDL window.
                SDL_SetWindowModalFor(win, Sdl(o->sdl_window_));
            }
            const std::uint64_t native = NativeId(win);
            Update(wnd_, [&](WindowInfo& i) { i.native = native; });
        }
    }

    // Kept aside: a WM_CREATE handler may destroy the window, which clears wnd_, so the later
    // checks use self.
    const HWND self = wnd_;
    // -1 from WM_CREATE cancels the creation: the window is destroyed and Create returns null.
    if (SendMessage(WM_CREATE) == -1) {
        DestroyWindow(self);
        return HWND{};
    }
    // Made now, before the first layout: the painter also measures text.
    if (CPaintManagerUI* pm = GetPaintManagerForLoop(); pm && IsWindow(self) && !surface_) {
        surface_ = CreateWindowSurface(*pm);
    }
    // A WS_VISIBLE style shows the window with the focus, only after WM_CREATE and the surface.
    if (IsWindow(self) && (style & WS_VISIBLE)) {
        ShowWindow(true, true);
    }
    return IsWindow(self) ? self : HWND{};
}

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
    WindowInfo info;
    if (!Info(wnd_, &info)) {
        return;
    }
    std::vector<HWND> owned;
    // A show with focus moves the window up in the registry even when it is already visible.
    if (show && take_focus) {
        owned = RaiseInZOrder(wnd_);
    }
    // No change of visibility: no SDL show or hide and no WM_SHOWWINDOW, only a raise on screen
    // for a show with focus.
    if (info.visible == show) {
        if (show && take_focus && sdl_window_) {
            RaiseOnScreen(Sdl(sdl_window_), owned);
        }
        return;
    }
    Update(wnd_, [&](WindowInfo& i) { i.visible = show; });
    if (sdl_window_) {
        // A show waits for the server's notification of the map.
        const detail::DisplayStartStep step;
        if (show && take_focus) {
            SDL_ShowWindow(Sdl(sdl_window_));
            RaiseOnScreen(Sdl(sdl_window_), owned);
        } else if (show) {
            detail::ShowWithoutFocus(Sdl(sdl_window_));
        } else {
            detail::HideWindow(Sdl(sdl_window_));
        }
    }
    // LoopTurn paints nothing while a window is hidden, so a window being shown is invalidated
    // whole.
    if (CPaintManagerUI* pm = GetPaintManagerForLoop(); pm && show) {
        pm->Invalidate();
    }
    // Sent after the record, the screen and the repaint request have changed.
    SendMessage(WM_SHOWWINDOW, show ? 1 : 0);
}

// Returns IDCANCEL for a window that does not exist; otherwise the code the nested loop leaves in
// frame.
UINT CWindowWnd::ShowModal() {
    const HWND self = wnd_;
    if (!IsWindow(self)) {
        return IDCANCEL;
    }
    const HWND owner = GetWindowOwner(self);
    // The owner is disabled only when it is enabled and on this thread, so one already disabled
    // stays disabled afterwards.
    const bool disable_owner = owner != HWND{} && IsWindowEnabled(owner) && detail::FindThreadWindow(owner);
    if (disable_owner) {
        EnableWindow(owner, false);
    }
    ShowWindow(true, true);
    detail::LoopFrame frame;
    frame.modal = self;
    detail::RunLoop(&frame);
    // `this` may be gone now (a window may delete itself when destroyed).
    if (disable_owner && IsWindow(owner)) {
        EnableWindow(owner, true);
        // The owner is enabled again and raised in the registry's z-order, below the windows it
        // owns; nothing is raised on screen.
        RaiseInZOrder(owner);
    }
    if (frame.quit) {
        // A quit seen inside the modal loop is posted again, so the loop outside ends as well.
        winmsg::PostQuitMessage(frame.quit_code);
    }
    return frame.code;
}

void CWindowWnd::Close(UINT code) {
    // Posted, so the window closes later; code travels as the WM_CLOSE's WPARAM, which the proc
    // hands to detail::NoteClose.
    PostMessage(WM_CLOSE, code, 0);
}

// Centres over a visible, not minimized owner, else over the work area of the window's monitor,
// then keeps the window inside that work area. Example: owner at {1800, 100, 2200, 500} whose
// monitor's work area is {0, 0, 1920, 1040}, window 400 by 300: x = 1800 + (400 - 400) / 2 = 1800,
// clamped to 1920 - 400 = 1520; y = 100 + 50 = 150.
void CWindowWnd::CenterWindow() {
    WindowInfo info;
    if (!Info(wnd_, &info)) {
        return;
    }
    RECT area = MonitorFromRect(info.rect).rcWork;
    WindowInfo owner;
    RECT center = area;
    if (info.owner != HWND{} && Info(info.owner, &owner) && owner.visible && !owner.minimized) {
        center = owner.rect;
        area = MonitorFromRect(owner.rect).rcWork;
    }
    const int w = info.rect.Width();
    const int h = info.rect.Height();
    int x = center.left + (center.Width() - w) / 2;
    int y = center.top + (center.Height() - h) / 2;
    // For a window larger than the area, max is applied last, so its left and top edges sit at the
    // area's.
    x = std::max(area.left, std::min(x, area.right - w));
    y = std::max(area.top, std::min(y, area.bottom - h));
    DuiLib::SetWindowPos(wnd_, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    RECT rc;
    if (!GetWindowRect(wnd_, &rc)) {
        return;
    }
    // Window and client rectangles are the same here; a negative side keeps the current one.
    DuiLib::SetWindowPos(wnd_, 0, 0, cx < 0 ? rc.Width() : cx, cy < 0 ? rc.Height() : cy,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // The result stays 0 when the message was not delivered.
    winmsg::SendMessage(wnd_, msg, wparam, lparam, &result);
    return result;
}

bool CWindowWnd::PostMessage(UINT msg, WPARAM wparam, LPARAM lparam, winmsg::DropFn on_drop) {
    return winmsg::PostMessage(wnd_, msg, wparam, lparam, std::move(on_drop));
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    return DefaultProc(msg, wparam, lparam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

// What HandleMessage falls back to. WM_CLOSE destroys the window, and HTCLIENT makes HitTest give
// SDL normal input, so a popup is draggable only where its own handler says so.
LRESULT CWindowWnd::DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_CLOSE:
            DestroyWindow(wnd_);
            return 0;
        case WM_NCHITTEST:
            return HTCLIENT;
        case WM_SETICON:
            // Only the big icon is set, and lparam must be an HICON from LoadIconFile, whose
            // surface SDL takes.
            if (sdl_window_ && lparam != 0 && wparam == ICON_BIG) {
                SDL_SetWindowIcon(Sdl(sdl_window_), reinterpret_cast<HICON>(lparam)->surface);
            }
            return 0;
        case WM_SYSCOMMAND:
            // Masked with 0xFFF0, as Win32 compares SC_ codes, leaving out the low four bits.
            switch (wparam & 0xFFF0) {
                case SC_CLOSE:
                    SendMessage(WM_CLOSE);
                    break;
                case SC_MINIMIZE:
                    if (sdl_window_) {
                        SDL_MinimizeWindow(Sdl(sdl_window_));
                    }
                    WindowAccess::OnNativeState(*this, WindowAccess::State::Minimized);
                    break;
                case SC_MAXIMIZE:
                    // No SDL maximize: OnNativeState sets the monitor's work area as the geometry.
                    WindowAccess::OnNativeState(*this, WindowAccess::State::Maximized);
                    break;
                case SC_RESTORE:
                    // SDL restores only a minimized window; a maximized one goes back through its
                    // saved rectangle.
                    if (sdl_window_ && IsIconic(wnd_)) {
                        SDL_RestoreWindow(Sdl(sdl_window_));
                    }
                    WindowAccess::OnNativeState(*this, WindowAccess::State::Restored);
                    break;
                default:
                    break;
            }
            return 0;
        default:
            return 0;
    }
}

// --- WindowAccess -----------------------------------------------------------------------------------------

void WindowAccess::OnNativeGeometry(CWindowWnd& w, RECT rc) {
    // One path for a rectangle from the screen or from SetWindowPos: the record first, then the
    // SDL window only where it differs (so a change SDL reported is not sent back), then WM_MOVE
    // for a new origin and, for a new size, the paint manager's size and WM_SIZE. An unchanged
    // rectangle does nothing.
    WindowInfo info;
    if (!Info(w.wnd_, &info) || rc == info.rect) {
        return;
    }
    Update(w.wnd_, [&](WindowInfo& i) { i.rect = rc; });
    if (w.sdl_window_) {
        int x = 0;
        int y = 0;
        int cx = 0;
        int cy = 0;
        SDL_GetWindowPosition(Sdl(w.sdl_window_), &x, &y);
        SDL_GetWindowSize(Sdl(w.sdl_window_), &cx, &cy);
        if (x != rc.left || y != rc.top) {
            SDL_SetWindowPosition(Sdl(w.sdl_window_), rc.left, rc.top);
        }
        if (cx != rc.Width() || cy != rc.Height()) {
            // SDL gets at least 1 by 1.
            SDL_SetWindowSize(Sdl(w.sdl_window_), std::max(rc.Width(), 1), std::max(rc.Height(), 1));
        }
    }
    if (rc.left != info.rect.left || rc.top != info.rect.top) {
        w.SendMessage(WM_MOVE, 0, MAKELPARAM(rc.left, rc.top));
    }
    if (rc.Width() != info.rect.Width() || rc.Height() != info.rect.Height()) {
        if (CPaintManagerUI* pm = w.GetPaintManagerForLoop()) {
            pm->SetClientSize(SIZE{rc.Width(), rc.Height()});
        }
        // The WM_MOVE handler or the resize may have destroyed the window.
        if (IsWindow(w.wnd_)) {
            // info was read after OnNativeState set the flag, so a maximize reports SIZE_MAXIMIZED
            // and a restore SIZE_RESTORED.
            w.SendMessage(WM_SIZE, info.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                          MAKELPARAM(rc.Width(), rc.Height()));
        }
    }
}

// Messages go out only on a real change of state. Restoring a minimized window keeps its maximized
// flag, so it comes back maximized; restoring a maximized one returns it to restore_rect_.
void WindowAccess::OnNativeState(CWindowWnd& w, State state) {
    WindowInfo info;
    if (!Info(w.wnd_, &info)) {
        return;
    }
    switch (state) {
        case State::Minimized:
            if (!info.minimized) {
                // The rectangle stays; WM_SIZE carries SIZE_MINIMIZED with no size.
                Update(w.wnd_, [](WindowInfo& i) { i.minimized = true; });
                w.SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
            }
            break;
        case State::Maximized:
            if (!info.maximized) {
                // Saved before the geometry changes, for the later restore.
                w.restore_rect_ = info.rect;
                Update(w.wnd_, [](WindowInfo& i) {
                    i.maximized = true;
                    i.minimized = false;
                });
                // The work area of the monitor the window is on becomes its rectangle.
                const RECT work = MonitorFromRect(info.rect).rcWork;
                if (work != info.rect) {
                    OnNativeGeometry(w, work);  // sends SIZE_MAXIMIZED
                } else {
                    w.SendMessage(WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(work.Width(), work.Height()));
                }
            }
            break;
        case State::Restored:
            if (info.minimized) {
                Update(w.wnd_, [](WindowInfo& i) { i.minimized = false; });
                if (CPaintManagerUI* pm = w.GetPaintManagerForLoop()) {
                    // Nothing was painted while minimized, so all of it is painted again.
                    pm->Invalidate();
                }
                w.SendMessage(WM_SIZE, info.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                              MAKELPARAM(info.rect.Width(), info.rect.Height()));
            } else if (info.maximized) {
                Update(w.wnd_, [](WindowInfo& i) { i.maximized = false; });
                if (w.restore_rect_ != info.rect) {
                    OnNativeGeometry(w, w.restore_rect_);  // sends SIZE_RESTORED
                } else {
                    w.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(info.rect.Width(), info.rect.Height()));
                }
            }
            break;
    }
}

// The registry order always changes; the screen only for a visible window.
void WindowAccess::Raise(CWindowWnd& w) {
    const std::vector<HWND> owned = RaiseInZOrder(w.wnd_);
    if (w.sdl_window_ && IsWindowVisible(w.wnd_)) {
        RaiseOnScreen(Sdl(w.sdl_window_), owned);
    }
}

// Only the style bit and SDL's always-on-top change; the registry's z-order stays as it is.
void WindowAccess::SetTopmost(CWindowWnd& w, bool topmost) {
    Update(w.wnd_, [&](WindowInfo& i) {
        i.ex_style = topmost ? (i.ex_style | WS_EX_TOPMOST) : (i.ex_style & ~WS_EX_TOPMOST);
    });
    if (w.sdl_window_) {
        SDL_SetWindowAlwaysOnTop(Sdl(w.sdl_window_), topmost ? SDL_TRUE : SDL_FALSE);
    }
}

void WindowAccess::ApplyTitle(CWindowWnd& w, const CDuiString& title) {
    if (w.sdl_window_) {
        SDL_SetWindowTitle(Sdl(w.sdl_window_), PULIB::WideToUtf8(title).c_str());
    }
}

void WindowAccess::OnExposed(CWindowWnd& w) {
    if (CPaintManagerUI* pm = w.GetPaintManagerForLoop()) {
        pm->Invalidate();
    }
}

// Queued notifications and pending updates count in any state; a dirty rectangle counts only where
// LoopTurn would paint it, on a visible, not minimized window.
bool WindowAccess::HasPendingWork(CWindowWnd& w) {
    CPaintManagerUI* pm = w.GetPaintManagerForLoop();
    if (!pm) {
        return false;
    }
    if (pm->HasQueuedNotify() || pm->IsUpdateNeeded()) {
        return true;
    }
    return !pm->GetDirtyRect().IsEmpty() && IsWindowVisible(w.wnd_) && !IsIconic(w.wnd_);
}

void WindowAccess::LoopTurn(CWindowWnd& w) {
    CPaintManagerUI* pm = w.GetPaintManagerForLoop();
    if (!pm) {
        return;
    }
    const HWND wnd = w.wnd_;
    // Queued work runs first and may destroy the window, so wnd is copied beforehand and IsWindow
    // checked after.
    pm->RunLoopTurnWork();
    if (!IsWindow(wnd) || !IsWindowVisible(wnd) || IsIconic(wnd) || pm->GetDirtyRect().IsEmpty()) {
        return;
    }
    const SIZE size = pm->GetClientSize();
    if (size.cx <= 0 || size.cy <= 0) {
        return;
    }
    // The surface is made on first need; a new size resizes it and invalidates everything, so the
    // whole new surface is painted.
    if (!w.surface_) {
        w.surface_ = CreateWindowSurface(*pm);
    }
    if (w.surface_->GetSize() != size) {
        w.surface_->Resize(size);
        pm->Invalidate();
    }
    // Read before Paint; Present copies just this rectangle.
    const RECT dirty = pm->GetDirtyRect();
    pm->Paint(w.surface_->Context());
    if (w.sdl_window_) {
        Present(w, dirty);
    }
    // Counted also for windows without an SDL window.
    ++w.frames_;
}

namespace {

// SDL's window surface on X is a shared memory segment it attaches with shmat, which ThreadSanitizer does not
// watch: the address may have held other memory before (written by other threads), whose history it would
// then hold against this thread's first copy. A new surface is new memory.
void ForgetEarlierUseOf([[maybe_unused]] const SDL_Surface* surface) {
#if defined(__SANITIZE_THREAD__)
    AnnotateNewMemory(__FILE__, __LINE__, surface->pixels,
                      static_cast<std::size_t>(surface->pitch) * static_cast<std::size_t>(surface->h));
#endif
}

}  // namespace

void WindowAccess::Present(CWindowWnd& w, const RECT& dirty) {
    // The window surface's making (SDL's shared-memory test and attach) and the frame's image wait for the
    // server; a shown window's first frame ends the display's start.
    const detail::DisplayStartStep step;
    const std::uint8_t* pixels = w.surface_->Pixels();
    // No painted pixels or no window surface: nothing is copied.
    SDL_Surface* target = pixels ? SDL_GetWindowSurface(Sdl(w.sdl_window_)) : nullptr;
    if (!target) {
        return;
    }
    // A window surface at a new address or of a new size counts as new memory, once.
    if (target->pixels != w.presented_to_ || target->w != w.presented_size_.cx ||
        target->h != w.presented_size_.cy) {
        w.presented_to_ = target->pixels;
        w.presented_size_ = SIZE{target->w, target->h};
        ForgetEarlierUseOf(target);
    }
    // The painted pixels are premultiplied ARGB and copied without blending, which drops the alpha: on
    // the usual XRGB window surface they are described as XRGB, so the copy is a plain row copy.
    const Uint32 format =
        target->format->format == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_ARGB8888;
    const SIZE size = w.surface_->GetSize();
    // A view of the painter's pixels without copying them, freed right after the blit.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(pixels), size.cx,
                                                             size.cy, 32, w.surface_->Stride(), format);
    if (!source) {
        return;
    }
    // No blending: the blit replaces the target's pixels.
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_Rect from{dirty.left, dirty.top, dirty.Width(), dirty.Height()};
    SDL_Rect to = from;
    SDL_BlitSurface(source, &from, target, &to);
    SDL_FreeSurface(source);
    // Only a successful update of a visible window ends the display's start.
    if (SDL_UpdateWindowSurfaceRects(Sdl(w.sdl_window_), &from, 1) == 0 && IsWindowVisible(w.wnd_)) {
        detail::EndDisplayStart();
    }
}

namespace detail {

const std::vector<CWindowWnd*>& ThreadWindows() {
    return t_windows;
}

// A linear search of this thread's list; a null handle or a window of another thread gives null.
CWindowWnd* FindThreadWindow(HWND wnd) {
    if (wnd == HWND{}) {
        return nullptr;
    }
    for (CWindowWnd* w : t_windows) {
        if (w->GetHWND() == wnd) {
            return w;
        }
    }
    return nullptr;
}

// Passes fn's address as the lParam of a sent message; true only when the send succeeded and the
// proc answered 1, which it does after running fn. An unknown window gives false.
bool RunOnWindowThread(HWND wnd, const WindowThreadFn& fn) {
    if (!IsWindow(wnd)) {
        return false;
    }
    LRESULT ran = 0;
    return winmsg::SendMessage(wnd, RunOnThreadMessage(), 0, reinterpret_cast<LPARAM>(&fn), &ran) && ran == 1;
}

// Returns the value it replaces; for an unknown window it returns 0 and stores nothing.
intptr_t ExchangeUserData(HWND wnd, intptr_t value) {
    intptr_t before = 0;
    Update(wnd, [&](WindowInfo& i) { before = std::exchange(i.user_data, value); });
    return before;
}

// Maps an SDL event's window id to this thread's window object; null when none matches.
CWindowWnd* FindThreadWindowBySdlId(std::uint32_t id) {
    for (CWindowWnd* w : t_windows) {
        if (WindowAccess::SdlId(*w) == id) {
            return w;
        }
    }
    return nullptr;
}

}  // namespace detail

}  // namespace DuiLib
