/*
 * Window and monitor helpers built on the installed window seam. Each call that needs the desktop
 * fetches the seam afresh and falls back to a harmless answer (false, 0, empty, scale 1.0) when no
 * seam is installed. The geometry and sizing rules live in plain functions that take rectangles
 * and monitor lists as arguments, so they can be checked without a desktop. The public wrappers
 * gather live data through Monitors and WindowRect and pass it to those functions.
 */
#include "pulib/window_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace PULIB {
namespace {

constexpr float kBaseDpi = 96.0f;

std::vector<MonitorEntry> Monitors() {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    return seam ? seam->GetMonitors() : std::vector<MonitorEntry>{};
}

bool WindowRect(winmsg::Handle window, RECT& out) {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    return seam && seam->GetWindowRect(window, out);
}

// Right and bottom edges are exclusive, so a rect from 10 to 30 is 20 wide.
int32_t Width(const RECT& rect) {
    return rect.right - rect.left;
}

int32_t Height(const RECT& rect) {
    return rect.bottom - rect.top;
}

// The primary monitor's work area; false without monitors.
bool PrimaryWorkArea(RECT& out) {
    const std::vector<MonitorEntry> monitors = Monitors();
    const MonitorEntry* primary = PrimaryMonitorOf(monitors);
    if (primary == nullptr)
        return false;
    out = primary->work_area;
    return true;
}

int PrimaryModeWidth() {
    const std::vector<MonitorEntry> monitors = Monitors();
    const MonitorEntry* primary = PrimaryMonitorOf(monitors);
    if (primary == nullptr)
        return 0;
    // A mode width of 0 falls back to the width of the monitor's rectangle.
    return primary->mode_width != 0 ? primary->mode_width : Width(primary->rect);
}

void ToFront(winmsg::Handle window, bool stay_topmost) {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    if (!seam)
        return;
    if (seam->IsMinimized(window))
        seam->Restore(window);
    if (!seam->IsVisible(window))
        seam->Show(window);
    // Topmost is always set after raising. With stay_topmost false it is cleared right away, so
    // the window ends up not topmost.
    seam->Raise(window);
    seam->SetTopmost(window, true);
    if (!stay_topmost)
        seam->SetTopmost(window, false);
}

}  // namespace

void ShowWindowToFront(winmsg::Handle window) {
    ToFront(window, false);
}

void BringWindowToFront(winmsg::Handle window, bool stay_topmost) {
    ToFront(window, stay_topmost);
}

bool FitWindowToWorkArea(winmsg::Handle window) {
    RECT work;
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    if (!seam || !PrimaryWorkArea(work))
        return false;  // a 0 x 0 window helps nobody
    // The height comes from the work area's height band, and the width is capped at 1280. For
    // example, a 1920 x 1040 work area gives 1280 x 850.
    const SIZE size = FitWindowSizeFor(Width(work), Height(work));
    return seam->SetWindowSize(window, size.cx, size.cy);
}

SIZE GetFitWindowSize() {
    RECT work;
    PrimaryWorkArea(work);
    return FitSizeFor(Width(work), Height(work));
}

SIZE GetDefaultWindowSize() {
    // With no monitors the mode width is 0, which gives a 0 x 0 size.
    return DefaultWindowSizeFor(PrimaryModeWidth());
}

std::vector<winmsg::Handle> FindProcessWindows(uint32_t process_id, const bool* stop) {
    std::vector<winmsg::Handle> found;
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    if (process_id == 0 || !seam)
        return found;
    // Only the first unowned, visible window is kept, so the result holds at most one handle. stop
    // is read before each window, so setting it ends the scan.
    for (winmsg::Handle window : seam->GetProcessWindows(process_id)) {
        if (stop != nullptr && *stop)
            break;
        if (seam->GetOwner(window) == winmsg::kNullHandle && seam->IsVisible(window)) {
            found.push_back(window);
            break;
        }
    }
    return found;
}

bool IsUnownedVisibleWindow(winmsg::Handle window) {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    return seam && seam->GetOwner(window) == winmsg::kNullHandle && seam->IsVisible(window);
}

int IsWindowStyleVisible(winmsg::Handle window) {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    return seam && seam->IsVisible(window) ? 1 : 0;
}

int32_t SetWindowUserData(winmsg::Handle window, int32_t value) {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    // The seam takes and returns intptr_t, and its previous value is narrowed to 32 bits here.
    return seam ? static_cast<int32_t>(seam->SetUserData(window, value)) : 0;
}

SIZE GetPointDistance(POINT a, POINT b) {
    return {std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

RECT GetMonitorRectOfWindow(winmsg::Handle window) {
    RECT rect;
    if (!WindowRect(window, rect))
        return {};
    return MonitorRectFor(rect, Monitors());
}

RECT GetWindowMonitorRect(winmsg::Handle window) {
    RECT rect;
    if (!WindowRect(window, rect))
        return {};
    return WindowMonitorRectFor(rect, Monitors());
}

double GetDisplayScale() {
    const std::vector<MonitorEntry> monitors = Monitors();
    const MonitorEntry* primary = PrimaryMonitorOf(monitors);
    // The scale is the mode width over the rectangle's width. For example, a 2560 mode on a
    // 1280-wide rectangle gives 2.0.
    if (primary == nullptr || primary->mode_width == 0 || Width(primary->rect) <= 0)
        return 1.0;
    return static_cast<double>(primary->mode_width) / Width(primary->rect);
}

float GetSystemDpiScale() {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    const int dpi = seam ? seam->GetSystemDpi() : 0;
    // A seam reporting 144 dpi gives 1.5. No seam, or a dpi of 0 or less, gives 1.0.
    return dpi > 0 ? static_cast<float>(dpi) / kBaseDpi : 1.0f;
}

bool IsPerMonitorDpiAware() {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    return seam && seam->IsPerMonitorDpiAware();
}

float GetDpiScale(winmsg::Handle window) {
    const std::shared_ptr<IWindowSeam> seam = GetWindowSeam();
    // Per-monitor DPI is asked only for a real window, and only when the seam claims per-monitor
    // awareness. Every other case falls through to the system scale.
    if (seam && window != winmsg::kNullHandle && seam->IsPerMonitorDpiAware()) {
        // A window the desktop cannot place answers 0: a scale of 0 would shrink everything to nothing.
        const int dpi = seam->GetWindowDpi(window);
        if (dpi > 0)
            return static_cast<float>(dpi) / kBaseDpi;
    }
    return GetSystemDpiScale();
}

int ScaleByDpi(int value, float scale) {
    // The result is rounded down: 15 at scale 1.5 gives 22, and -15 gives -23.
    return static_cast<int>(std::floor(static_cast<float>(value) * scale));
}

bool IsPointInRect(const RECT& rect, int32_t x, int32_t y) {
    return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
}

RECT MonitorRectFor(const RECT& window, const std::vector<MonitorEntry>& monitors) {
    // Monitors are tried in list order, and the first one holding any of the four corners wins.
    // Because edges are exclusive, a right or bottom corner only matches a monitor that extends
    // past it. An empty rect comes back when none matches.
    const POINT corners[] = {{window.left, window.top},
                             {window.left, window.bottom},
                             {window.right, window.top},
                             {window.right, window.bottom}};
    for (const MonitorEntry& monitor : monitors) {
        for (const POINT& corner : corners) {
            if (IsPointInRect(monitor.rect, corner.x, corner.y))
                return monitor.rect;
        }
    }
    return {};
}

RECT WindowMonitorRectFor(const RECT& window, const std::vector<MonitorEntry>& monitors) {
    const RECT m = MonitorRectFor(window, monitors);
    const int32_t width = Width(window);
    const int32_t height = Height(window);
    // The window keeps its size and is clamped into the monitor: the left edge is pulled back so
    // the right edge fits, then pushed to the monitor's left. For example, 500 wide at 1800 on a
    // 0–1920 monitor gives 1420. With no monitor found, m is all zero and the window moves to 0,0.
    const int32_t left = std::max(m.left, std::min(m.right - width, window.left));
    const int32_t top = std::max(m.top, std::min(m.bottom - height, window.top));
    return {left, top, left + width, top + height};
}

SIZE FitWindowSizeFor(int work_width, int work_height) {
    int height;
    // Above 1300 the height is 1000, from 900 to 1300 it is 850, and a smaller work area gets at
    // most 700.
    if (work_height > 1300)
        height = 1000;
    else if (work_height >= 900)
        height = 850;
    else
        height = std::min(work_height, 700);
    return {std::min(work_width, 1280), height};
}

SIZE FitSizeFor(int work_width, int work_height) {
    // A work area narrower than 1280 is used whole, otherwise the width is 1252. The height is
    // capped at 700.
    return {work_width < 1280 ? work_width : 1252, work_height < 700 ? work_height : 700};
}

SIZE DefaultWindowSizeFor(int display_width) {
    if (display_width > 1024)
        return {1252, 700};
    if (display_width > 800)
        return {1024, 600};
    // Small displays keep the 1252:700 aspect, so 800 wide gives 800 x 447.
    return {display_width, static_cast<int32_t>(display_width / (1252.0 / 700.0))};
}

const MonitorEntry* PrimaryMonitorOf(const std::vector<MonitorEntry>& monitors) {
    for (const MonitorEntry& monitor : monitors) {
        if (monitor.primary)
            return &monitor;
    }
    // Without a monitor flagged primary, the first listed one is used, and an empty list gives
    // null. The pointer points into the caller's vector.
    return monitors.empty() ? nullptr : &monitors.front();
}

}  // namespace PULIB
