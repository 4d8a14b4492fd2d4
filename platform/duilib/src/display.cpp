#include <SDL.h>
#include <duilib/display.h>
#include <pulib/untrusted_text.h>
#include <timber/timber.h>
#include <tqn/device_info.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "display_internal.h"
#include "display_probe.h"

namespace DuiLib {

namespace {

struct DisplayState {
    std::mutex lock;
    DisplayMode asked = DisplayMode::Auto;
    bool fixed = false;
    bool headless = true;
    std::uint32_t wake_event = 0;
    std::vector<MonitorInfo> fake_monitors;
    POINT injected_cursor;
    std::string failure;  // why the screen asked for could not be had
};

DisplayState& State() {
    static DisplayState state;
    return state;
}

std::vector<MonitorInfo> DefaultMonitors() {
    MonitorInfo m;
    m.rcMonitor = RECT{0, 0, 1920, 1080};
    m.rcWork = m.rcMonitor;
    m.primary = true;
    return {m};
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Tests that run the programs without a display ask for headless by name.
bool HeadlessAskedByName() {
    const char* value = std::getenv("VANTOR_HEADLESS");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Why the SDL video that started is none this toolkit takes: empty for X11 and Wayland. When no display
// answers, SDL falls back to a driver that draws nowhere ("offscreen"): a window there is one nobody
// sees. Only a driver asked for by name (SDL_VIDEODRIVER) is taken as it is.
std::string UntakenDriver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (IsSet("SDL_VIDEODRIVER") || driver == nullptr || std::strcmp(driver, "x11") == 0 ||
        std::strcmp(driver, "wayland") == 0) {
        return {};
    }
    return std::string("no X11 or Wayland display answered; only SDL's \"") + driver + "\" driver started";
}

std::string VideoStartFailure() {
    std::string failure = SDL_GetError();
    return failure.empty() ? "the video subsystem did not start" : failure;
}

// Desktops offer scales in quarter steps; X servers report whatever the monitor's size says.
int RoundDpi(float dpi) {
    if (!(dpi > 0) || dpi > 960) {
        return 96;
    }
    const int steps = static_cast<int>(std::lround(dpi / 24.0f));
    return steps < 4 ? 96 : steps * 24;
}

int DpiOverride() {
    const char* text = std::getenv("VANTOR_DPI");
    if (!text || !*text) {
        return 0;
    }
    char* end = nullptr;
    const long dpi = std::strtol(text, &end, 10);
    return (end && *end == '\0' && dpi >= 48 && dpi <= 960) ? static_cast<int>(dpi) : 0;
}

std::atomic<DisplayStallHandler> stall_handler{nullptr};

// Ends the process on a start that did not return in time: the program's handler, else (or when it
// returns) the refusal on standard error and exit code 1, so that no program hangs for want of a handler.
[[noreturn]] void EndStalledStart(const std::string& failure) {
    if (const DisplayStallHandler handler = stall_handler.load()) {
        handler(failure);
    }
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, DisplayRefusal(failure).c_str());
    std::_Exit(1);
}

// Bounds the display's start, whose waits for a server nothing cancels (see display.h): made just before
// the start, it has a thread wait on a condition variable until the start returns (the destructor tells it
// and joins it) or the deadline passes, when it ends the process (EndStalledStart) while the start still
// waits. SDL's start may fork a helper meanwhile, and a child gets a copy of every lock as it is: the
// thread is running before the start begins, holds no lock but its own while it waits (released inside the
// wait) and allocates nothing before its deadline (the failure text is made beforehand).
class StartWatchdog {
public:
    explicit StartWatchdog(std::chrono::steady_clock::time_point deadline)
        : deadline_(deadline), failure_(detail::NoAnswerFailure()), thread_([this] { Watch(); }) {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [this] { return watching_; });
    }
    StartWatchdog(const StartWatchdog&) = delete;
    StartWatchdog& operator=(const StartWatchdog&) = delete;
    ~StartWatchdog() {
        {
            std::lock_guard lock(lock_);
            returned_ = true;
        }
        changed_.notify_all();
        // When the deadline passed first, the thread is ending the process, and this waits for that end.
        thread_.join();
    }

private:
    void Watch() {
        std::unique_lock lock(lock_);
        watching_ = true;
        changed_.notify_all();
        if (changed_.wait_until(lock, deadline_, [this] { return returned_; })) {
            return;
        }
        lock.unlock();
        EndStalledStart(failure_);
    }

    const std::chrono::steady_clock::time_point deadline_;
    const std::string failure_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool watching_ = false;
    bool returned_ = false;
    std::thread thread_;  // last: it starts once the members it reads are made
};

// Headless for want of the screen asked for. The failure may hold the display's name and SDL's text, which
// come from the environment: escaped, so that neither can start a log line of its own.
void RefuseScreen(DisplayState& s, std::string failure) {
    s.failure = std::move(failure);
    TLOGW("no display for windows (%s); running headless", PULIB::EscapeForLog(s.failure).c_str());
}

// Fixes the mode; called with the lock held. Auto takes the screen of the display that is named: DISPLAY
// (X11) or WAYLAND_DISPLAY (Wayland), the servers SDL's video opens here, or the driver SDL_VIDEODRIVER
// names. Without any, there is no screen: a program that needs its window ends on the failure rather
// than run where nobody sees it, and only a test that asks for headless by name runs so.
void FixMode(DisplayState& s) {
    if (s.fixed) {
        return;
    }
    s.fixed = true;
    s.headless = true;
    if (s.asked == DisplayMode::Headless || (s.asked == DisplayMode::Auto && HeadlessAskedByName())) {
        return;
    }
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("SDL_VIDEODRIVER")) {
        RefuseScreen(s, "no display is named: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return;
    }
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Frames go to the X server as images: a GL-backed window surface costs a second to start.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A launcher does not keep the screen saver away.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Before SDL's video starts: SDL keeps the handler it finds and puts it back when it quits, just before
    // it closes its connections, and an error still on its way then would reach Xlib's default handler.
    detail::TolerateGoneWindowErrors();
    // SDL's own start opens the display first, as Xlib does, under the watchdog; only a start that found no
    // display it takes is asked why, by connections of the diagnosis's own, within the same deadline.
    const auto deadline = std::chrono::steady_clock::now() + kDisplayStartLimit;
    std::string failure;
    {
        const StartWatchdog watchdog(deadline);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            failure = VideoStartFailure();
        } else if (failure = UntakenDriver(); !failure.empty()) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        if (!failure.empty()) {
            if (std::string why = detail::DiagnoseDisplay(deadline); !why.empty()) {
                failure = std::move(why);
            }
        }
    }
    if (!failure.empty()) {
        RefuseScreen(s, std::move(failure));
        return;
    }
    s.wake_event = SDL_RegisterEvents(1);
    s.headless = false;
}

std::vector<MonitorInfo> ScreenMonitors() {
    std::vector<MonitorInfo> out;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(i, &bounds) != 0) {
            continue;
        }
        SDL_Rect usable = bounds;
        SDL_GetDisplayUsableBounds(i, &usable);
        float ddpi = 0;
        float hdpi = 0;
        float vdpi = 0;
        MonitorInfo m;
        m.rcMonitor = RECT{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
        m.rcWork = RECT{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
        m.dpi = SDL_GetDisplayDPI(i, &ddpi, &hdpi, &vdpi) == 0 ? RoundDpi(hdpi) : 96;
        m.primary = out.empty();
        out.push_back(m);
    }
    return out;
}

long long DistanceSquared(const RECT& rc, POINT pt) {
    const long long dx = pt.x < rc.left ? rc.left - pt.x : (pt.x >= rc.right ? pt.x - rc.right + 1 : 0);
    const long long dy = pt.y < rc.top ? rc.top - pt.y : (pt.y >= rc.bottom ? pt.y - rc.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

}  // namespace

void SetDisplayStallHandler(DisplayStallHandler handler) {
    stall_handler.store(handler);
}

bool SetDisplayMode(DisplayMode mode) {
    auto& s = State();
    std::lock_guard lock(s.lock);
    if (s.fixed) {
        return mode == s.asked;
    }
    s.asked = mode;
    return true;
}

bool IsHeadless() {
    auto& s = State();
    bool first = false;
    {
        std::lock_guard lock(s.lock);
        first = !s.fixed;
        FixMode(s);
    }
    if (first) {
        // Telemetry asks core for the screen size; the display knows it.
        tqn::DeviceInfo::SetScreenSizeProvider([](int& width, int& height) {
            const auto monitors = GetMonitors();
            width = monitors.front().rcMonitor.Width();
            height = monitors.front().rcMonitor.Height();
            return width > 0 && height > 0;
        });
        // PULIB's window functions ask the window registry.
        detail::InstallWindowSeam();
    }
    return s.headless;
}

std::string DisplayFailure() {
    IsHeadless();
    auto& s = State();
    std::lock_guard lock(s.lock);
    return s.failure;
}

std::string DisplayName() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (IsSet(name)) {
            return std::getenv(name);
        }
    }
    return {};
}

std::string DisplayRefusal(const std::string& failure) {
    return "the display \"" + PULIB::EscapeForLog(DisplayName()) + "\" cannot be opened (" +
           PULIB::EscapeForLog(failure) + ")";
}

std::vector<MonitorInfo> GetMonitors() {
    std::vector<MonitorInfo> out;
    if (!IsHeadless()) {
        out = ScreenMonitors();
    } else {
        auto& s = State();
        std::lock_guard lock(s.lock);
        out = s.fake_monitors;
    }
    if (out.empty()) {
        out = DefaultMonitors();
    }
    if (const int dpi = DpiOverride()) {
        for (auto& m : out) {
            m.dpi = dpi;
        }
    }
    return out;
}

void SetFakeMonitors(std::vector<MonitorInfo> monitors) {
    auto& s = State();
    std::lock_guard lock(s.lock);
    s.fake_monitors = std::move(monitors);
}

MonitorInfo MonitorFromPoint(POINT pt) {
    const auto monitors = GetMonitors();
    const MonitorInfo* best = &monitors.front();
    long long best_distance = DistanceSquared(best->rcMonitor, pt);
    for (const auto& m : monitors) {
        const long long d = DistanceSquared(m.rcMonitor, pt);
        if (d < best_distance) {
            best = &m;
            best_distance = d;
        }
    }
    return *best;
}

MonitorInfo MonitorFromRect(const RECT& rc) {
    const auto monitors = GetMonitors();
    const MonitorInfo* best = nullptr;
    long long best_area = 0;
    for (const auto& m : monitors) {
        const RECT common = IntersectRect(m.rcMonitor, rc);
        const long long area = static_cast<long long>(common.Width()) * common.Height();
        if (!common.IsEmpty() && area > best_area) {
            best = &m;
            best_area = area;
        }
    }
    if (best) {
        return *best;
    }
    return MonitorFromPoint(POINT{rc.left + rc.Width() / 2, rc.top + rc.Height() / 2});
}

int GetMainMonitorDPI() {
    return GetMonitors().front().dpi;
}

namespace detail {

bool VideoReady() {
    return !IsHeadless();
}

std::uint32_t WakeEventType() {
    if (IsHeadless()) {
        return 0;
    }
    auto& s = State();
    std::lock_guard lock(s.lock);
    return s.wake_event;
}

POINT CursorPos() {
    if (!IsHeadless()) {
        int x = 0;
        int y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        return POINT{x, y};
    }
    auto& s = State();
    std::lock_guard lock(s.lock);
    return s.injected_cursor;
}

void ShutdownVideo() {
    auto& s = State();
    std::lock_guard lock(s.lock);
    if (s.fixed && !s.headless) {
        // Installed again with the display, when the next window comes.
        RemoveWindowSeam();
        SDL_Quit();
        s.fixed = false;
        s.headless = true;
        s.wake_event = 0;
    }
}

void SetInjectedCursorPos(POINT pt) {
    auto& s = State();
    std::lock_guard lock(s.lock);
    s.injected_cursor = pt;
}

}  // namespace detail

}  // namespace DuiLib
