#pragma once
// The window seam: how PULIB's window, monitor and DPI functions (window_utils.h) reach the windows of the
// window toolkit, which sits above this library.
//
// PULIB knows windows only by their winmsg::Handle. Whatever it needs to know or do to a window, or to
// learn about the screens, it asks the seam installed with SetWindowSeam. The toolkit installs one
// implementation when it starts and removes it (SetWindowSeam(nullptr)) when it shuts down; tests
// install fakes. With no seam installed every question gets the neutral answer documented beside the
// method below, which is also what the base class answers, so an implementation overrides only what it
// can tell.
//
// Threads: PULIB calls the seam on whatever thread called PULIB, without holding any lock of its own.
// An implementation must therefore accept calls from any thread (answering from its own guarded state,
// or forwarding to its user-interface thread with a send that runs inline there). Installing and
// fetching the seam are guarded; a caller that fetched the seam keeps it alive (shared ownership) until
// its call returns, even when another thread replaces it meanwhile.
//
// Installing it (the toolkit, once its window registry exists):
//     class ToolkitWindowSeam : public PULIB::IWindowSeam { /* the overrides it can answer */ };
//     PULIB::SetWindowSeam(std::make_shared<ToolkitWindowSeam>());
//     ...
//     PULIB::SetWindowSeam(nullptr);  // at shutdown, before the windows go
//
// Who asks what (window_utils.h, folder_picker.h):
//     ShowWindowToFront, BringWindowToFront   IsMinimized, Restore, IsVisible, Show, Raise, SetTopmost
//     FitWindowToWorkArea                     GetMonitors (primary work area), SetWindowSize
//     GetWindowMonitorRect and friends        GetWindowRect, GetMonitors
//     FindProcessWindows                      GetProcessWindows, GetOwner, IsVisible
//     SetWindowUserData                       SetUserData
//     GetDpiScale, GetSystemDpiScale          IsPerMonitorDpiAware, GetWindowDpi, GetSystemDpi
//     BrowseForFolder                         GetNativeId (to make the dialog modal to its owner)
//
// Coordinates are virtual-screen pixels, as the toolkit places its windows: the primary monitor's
// top-left corner is (0, 0), other monitors may lie at negative coordinates.

#include <cstdint>
#include <memory>
#include <vector>

#include "pulib/rect.h"
#include "winmsg/message.h"

namespace PULIB {

// One monitor as the seam reports it.
struct MonitorEntry {
    // The toolkit's own number for the monitor (an SDL display index, for example); PULIB only passes it
    // back. Not a winmsg handle.
    uint64_t monitor = 0;
    RECT rect;       // the monitor's full rectangle
    RECT work_area;  // rect without panels and docks; equal to rect when the toolkit cannot tell
    bool primary = false;
    // Width in device pixels of the monitor's current display mode; 0 when it equals rect's width (no
    // scaling between device and virtual-screen pixels).
    int mode_width = 0;
};

class IWindowSeam {
public:
    virtual ~IWindowSeam() = default;

    // ---- Questions about one window. An unknown or destroyed handle gets the neutral answer. ----

    // The window's outer rectangle. false (out untouched) for an unknown window.
    virtual bool GetWindowRect(winmsg::Handle window, RECT& out);
    // The window's owner (the window it is transient for); kNullHandle when unowned or unknown.
    virtual winmsg::Handle GetOwner(winmsg::Handle window);
    // Whether the window itself is shown (what WS_VISIBLE says): false when hidden, unknown, or not yet
    // shown. A minimised window that was shown counts as shown.
    virtual bool IsVisible(winmsg::Handle window);
    // Whether the window is minimised. false when unknown.
    virtual bool IsMinimized(winmsg::Handle window);
    // The identifier the desktop knows the window by (the X11 window id), so other programs (a folder
    // dialog) can be made transient for it. 0 when there is none (headless, unknown window).
    virtual uint64_t GetNativeId(winmsg::Handle window);

    // ---- Actions on one window. They do nothing for an unknown window. ----

    // Restores a minimised window to its previous size.
    virtual void Restore(winmsg::Handle window);
    // Shows a hidden window (without changing its z-order otherwise).
    virtual void Show(winmsg::Handle window);
    // Raises the window to the top of the z-order and gives it the input focus when the desktop allows.
    virtual void Raise(winmsg::Handle window);
    // Keeps the window above all others (true) or puts it back among the others (false).
    virtual void SetTopmost(winmsg::Handle window, bool topmost);
    // Sets the window's outer size in pixels, keeping its position and z-order. false when the window is
    // unknown or refused the size.
    virtual bool SetWindowSize(winmsg::Handle window, int width, int height);
    // Stores one number with the window for its owner's use and returns the number stored before (0 at
    // first, and for an unknown window, which keeps nothing).
    virtual intptr_t SetUserData(winmsg::Handle window, intptr_t value);

    // ---- Windows of a process. ----

    // The top-level windows the toolkit knows of that belong to process_id, front to back. A toolkit
    // that knows only its own windows answers for its own process id and gives an empty list for others.
    virtual std::vector<winmsg::Handle> GetProcessWindows(uint32_t process_id);

    // ---- Screens and DPI. ----

    // Every monitor, in the order the desktop reports them; empty when there is no display.
    virtual std::vector<MonitorEntry> GetMonitors();
    // The desktop's DPI; 96 means 100 %. 96 when unknown.
    virtual int GetSystemDpi();
    // Whether windows may have a DPI of their own (per monitor) that GetWindowDpi answers. false when
    // every window uses the system DPI.
    virtual bool IsPerMonitorDpiAware();
    // The DPI of the monitor the window is on; 0 when unknown (callers then use GetSystemDpi).
    virtual int GetWindowDpi(winmsg::Handle window);
};

// Installs the process-wide seam and returns the one installed before. nullptr removes it. Any thread.
std::shared_ptr<IWindowSeam> SetWindowSeam(std::shared_ptr<IWindowSeam> seam);
// The installed seam; nullptr when none is installed. Any thread.
std::shared_ptr<IWindowSeam> GetWindowSeam();

}  // namespace PULIB
