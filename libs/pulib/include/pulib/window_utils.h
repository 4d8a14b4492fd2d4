#pragma once
// Top-level windows and the screens they are on: bringing a window to the front, finding a process's
// window, placing a window inside its monitor, window sizes fitted to the screen, and DPI scale factors.
//
// Windows are named by their winmsg::Handle; every question goes to the window seam that the window
// toolkit installs (window_seam.h). With no seam installed, or for a window the seam does not know,
// the functions give the neutral answers named below: no window state, no monitors, 96 DPI. The rules
// over rectangles and sizes are also offered as ...For functions over given inputs.
//
// The functions keep no state, may run on any thread, never log and never throw.

#include <cstdint>
#include <vector>

#include "pulib/rect.h"
#include "pulib/window_seam.h"
#include "winmsg/message.h"

namespace PULIB {

// ---- Windows ----

// Restores a minimised window, shows a hidden one, raises it, and makes it topmost and at once not
// topmost again: it comes to the top without staying there.
void ShowWindowToFront(winmsg::Handle window);
// As ShowWindowToFront; with stay_topmost the window stays topmost.
void BringWindowToFront(winmsg::Handle window, bool stay_topmost);
// Sets the window's size (position and z-order kept) to FitWindowSizeFor of the primary work area.
// false when there is no monitor or the seam refused the size.
bool FitWindowToWorkArea(winmsg::Handle window);
// FitSizeFor of the primary work area ({0, 0} without monitors).
SIZE GetFitWindowSize();
// DefaultWindowSizeFor the primary monitor's display-mode width (0 without monitors).
SIZE GetDefaultWindowSize();
// The first top-level window of process_id, front to back, that has no owner and is visible (a list
// of at most one window). Empty for process id 0, or when *stop (stop may be null) is true before a
// window is found.
std::vector<winmsg::Handle> FindProcessWindows(uint32_t process_id, const bool* stop);
// The window has no owner and is visible.
bool IsUnownedVisibleWindow(winmsg::Handle window);
// 1 when the window is shown (its WS_VISIBLE style bit), else 0.
int IsWindowStyleVisible(winmsg::Handle window);
// Stores value with the window and returns the value stored before (0 at first and without a seam).
int32_t SetWindowUserData(winmsg::Handle window, int32_t value);
// {|b.x - a.x|, |b.y - a.y|}.
SIZE GetPointDistance(POINT a, POINT b);

// ---- Monitors and DPI ----

// MonitorRectFor the window's rectangle; all 0 when the window is unknown or on no monitor.
RECT GetMonitorRectOfWindow(winmsg::Handle window);
// WindowMonitorRectFor the window's rectangle; all 0 for an unknown window. Callers move and size the
// window to the result.
RECT GetWindowMonitorRect(winmsg::Handle window);
// The primary monitor's display-mode width divided by its rectangle's width; 1.0 without monitors.
double GetDisplayScale();
// The desktop's DPI / 96; 1.0 without a seam.
float GetSystemDpiScale();
// Whether windows may have a DPI of their own; false without a seam.
bool IsPerMonitorDpiAware();
// For a window (not kNullHandle) when per-monitor DPI is in effect: the window's DPI / 96; otherwise,
// and when the window's DPI is unknown, GetSystemDpiScale.
float GetDpiScale(winmsg::Handle window);
// value * scale in single precision, rounded down.
int ScaleByDpi(int value, float scale);

// ---- The rules over given inputs ----

// left <= x < right and top <= y < bottom.
bool IsPointInRect(const RECT& rect, int32_t x, int32_t y);
// The rect of the first monitor that holds a corner of window, the corners tested in the order
// (left, top), (left, bottom), (right, top), (right, bottom); all 0 when none does. A window whose right
// edge lies on its monitor's right edge has its right corners outside it: the left corners decide.
RECT MonitorRectFor(const RECT& window, const std::vector<MonitorEntry>& monitors);
// The window's rectangle pushed inside MonitorRectFor(window): same size; a window larger than the
// monitor keeps the monitor's left or top edge. On no monitor: the window's size at (0, 0).
RECT WindowMonitorRectFor(const RECT& window, const std::vector<MonitorEntry>& monitors);
// The FitWindowToWorkArea size: width min(w, 1280); height 1000 above 1300, 850 from 900 to 1300, else
// min(h, 700).
SIZE FitWindowSizeFor(int work_width, int work_height);
// The GetFitWindowSize size: width w below 1280, else 1252; height h below 700, else 700.
SIZE FitSizeFor(int work_width, int work_height);
// The GetDefaultWindowSize size: above 1024 gives 1252 x 700, above 800 gives 1024 x 600, otherwise
// W x (W / (1252 / 700)) cut towards zero (800 gives 800 x 447).
SIZE DefaultWindowSizeFor(int display_width);
// The primary monitor of a list (the first one when none is marked primary); null for an empty list.
const MonitorEntry* PrimaryMonitorOf(const std::vector<MonitorEntry>& monitors);

}  // namespace PULIB
