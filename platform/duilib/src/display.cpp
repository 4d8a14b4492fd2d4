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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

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
std::atomic<DisplayLostHandler> lost_handler{nullptr};
std::atomic<bool> display_lost{false};
// The SDL event that wakes the UI loop (DisplayState::wake_event), for the loss's wake-up, which must take
// no lock.
std::atomic<std::uint32_t> loss_wake_event{0};

// Ends the process on a start that did not end in time or lost its display: the program's handler, else
// (or when it returns) the refusal on standard error and exit code 1, so that no program hangs for want of
// a handler.
[[noreturn]] void EndStalledStart(const std::string& failure) {
    if (const DisplayStallHandler handler = stall_handler.load()) {
        handler(failure);
    }
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, DisplayRefusal(failure).c_str());
    std::_Exit(1);
}

// Bounds the display's start, whose waits for a server are calls nothing cancels (see display.h): from just
// before SDL's video start until the first frame of a shown window, the time during which at least one wait
// runs (a DisplayStartStep on any thread: the toolkit's steps, and every wait of libxcb, through which Xlib
// waits, x_server_waits.cpp) and the time a probe of a start's system box waits for its answer count against
// kDisplayStartLimit. A thread of its own sleeps until the earliest moment the limit could be spent (the
// time left, as waits count at most as fast as time passes) and, once it is, ends the process
// (EndStalledStart) while the wait still runs. It does the same at once when the display is lost during
// the start.
// The waits are counted without a lock (two atomics): a wait may begin on any thread, also in a child that
// SDL forks for a system box, which gets a copy of every lock as it is. SDL's start may fork a helper
// meanwhile too: the thread is running before the start begins, holds no lock but its own while it sleeps
// (released inside the wait) and allocates nothing before it ends the process (the failure texts are made
// beforehand).
class StartGuard {
public:
    StartGuard() : origin_(std::chrono::steady_clock::now()) {}

    // Starts the watchdog for a new start (none runs).
    void Begin() {
        std::unique_lock lock(lock_);
        spent_.store(0);
        // A wait counted before (of an earlier start that has not returned yet) counts from now on.
        std::uint64_t busy = busy_.load();
        while (Depth(busy) > 0 && !busy_.compare_exchange_weak(busy, Pack(Depth(busy), Now()))) {
        }
        state_ = State::kRunning;
        running_.store(true);
        watching_ = false;
        thread_ = std::thread([this] { Watch(); });
        changed_.wait(lock, [this] { return watching_; });
    }
    // The start is over (its first frame, or the display's end): the thread goes. Not from the thread.
    // False when no start ran.
    bool End() {
        {
            std::lock_guard lock(lock_);
            if (state_ != State::kRunning) {
                return false;
            }
            state_ = State::kOver;
            running_.store(false);
        }
        changed_.notify_all();
        thread_.join();
        return true;
    }
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // A wait begins; false (and nothing to leave) when no start runs. No lock, no allocation.
    bool Enter() {
        if (!Running()) {
            return false;
        }
        std::uint64_t busy = busy_.load();
        std::uint64_t next = 0;
        do {
            next = Pack(Depth(busy) + 1, Depth(busy) == 0 ? Now() : Since(busy));
        } while (!busy_.compare_exchange_weak(busy, next));
        return true;
    }
    // A wait that Enter counted ends.
    void Leave() {
        std::uint64_t busy = busy_.load();
        while (!busy_.compare_exchange_weak(busy, Pack(Depth(busy) - 1, Since(busy)))) {
        }
        if (Depth(busy) == 1) {
            spent_.fetch_add(Now() - Since(busy));
        }
    }
    // A probe's round trip waits for its answer from now on, or (false) no longer.
    void Probing(bool waiting) { probe_since_.store(waiting ? Now() + 1 : 0); }
    // False when no start runs; else the watchdog ends the process.
    bool Lost() {
        {
            std::lock_guard lock(lock_);
            if (state_ != State::kRunning) {
                return false;
            }
            state_ = State::kLost;
            running_.store(false);
        }
        changed_.notify_all();
        return true;
    }

private:
    enum class State { kOver, kRunning, kLost };
    // busy_: the waits running (the top 16 bits) and, while any does, the microsecond (since origin_) the
    // first of them began.
    static constexpr int kSinceBits = 48;
    static std::uint64_t Pack(std::uint64_t depth, std::uint64_t since) {
        return depth << kSinceBits | since;
    }
    static std::uint64_t Depth(std::uint64_t busy) { return busy >> kSinceBits; }
    static std::uint64_t Since(std::uint64_t busy) { return busy & ((std::uint64_t{1} << kSinceBits) - 1); }
    std::uint64_t Now() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_)
                .count());
    }
    // The time counted so far. Read before the waits running: a wait that ends meanwhile is then counted
    // once at most (never twice, which could end a start early).
    std::chrono::microseconds Counted() const {
        const std::uint64_t now = Now();
        std::uint64_t counted = spent_.load();
        const std::uint64_t busy = busy_.load();
        if (Depth(busy) > 0 && now > Since(busy)) {
            counted += now - Since(busy);
        }
        if (const std::uint64_t probe = probe_since_.load(); probe != 0 && now + 1 > probe) {
            counted += now + 1 - probe;
        }
        return std::chrono::microseconds(counted);
    }

    void Watch() {
        std::unique_lock lock(lock_);
        watching_ = true;
        changed_.notify_all();
        for (;;) {
            if (state_ == State::kLost) {
                lock.unlock();
                EndStalledStart(lost_failure_);
            }
            if (state_ == State::kOver) {
                return;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(kDisplayStartLimit) - Counted();
            if (left <= std::chrono::microseconds::zero()) {
                lock.unlock();
                EndStalledStart(no_answer_failure_);
            }
            changed_.wait_for(lock, left);
        }
    }

    const std::string no_answer_failure_ = detail::NoAnswerFailure();
    const std::string lost_failure_ = "the connection to it was lost";
    const std::chrono::steady_clock::time_point origin_;
    std::mutex lock_;
    std::condition_variable changed_;
    State state_ = State::kOver;
    bool watching_ = false;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> busy_{0};
    std::atomic<std::uint64_t> spent_{0};
    std::atomic<std::uint64_t> probe_since_{0};
};

// The thread's waits are a probe's (ProbeWait): they count as its answer's wait, not as a start's step.
thread_local bool t_probing = false;

// Never destroyed: a program may end while its start's thread waits for a first frame that never came (a
// start-up that failed after the display's start).
StartGuard& Guard() {
    static StartGuard& guard = *new StartGuard;
    return guard;
}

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
    detail::InstallXErrorHandlers();
    detail::ResolveServerWaits();
    // SDL's own start opens the display first, as Xlib does, as the start's first step; only a start that
    // found no display it takes is asked why, by connections of the diagnosis's own, within the same limit.
    Guard().Begin();
    const auto deadline = std::chrono::steady_clock::now() + kDisplayStartLimit;
    std::string failure;
    {
        const detail::DisplayStartStep step;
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
        Guard().End();
        RefuseScreen(s, std::move(failure));
        return;
    }
    s.wake_event = SDL_RegisterEvents(1);
    loss_wake_event.store(s.wake_event);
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

void SetDisplayLostHandler(DisplayLostHandler handler) {
    lost_handler.store(handler);
}

bool DisplayLost() {
    return display_lost.load();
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
    return s.headless || DisplayLost();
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
        Guard().End();
        // Installed again with the display, when the next window comes.
        RemoveWindowSeam();
        s.headless = true;
        s.wake_event = 0;
        if (DisplayLost()) {
            // SDL's quit would wait for the server (a window's unmap): its windows and connections are left
            // to the process's end, and this process gets no other display.
            return;
        }
        SDL_Quit();
        s.fixed = false;
    }
}

DisplayStartStep::DisplayStartStep() : counted_(!t_probing && Guard().Enter()) {}

DisplayStartStep::~DisplayStartStep() {
    if (counted_) {
        Guard().Leave();
    }
}

bool DisplayStartRunning() {
    return Guard().Running();
}

ProbeWait::ProbeWait() {
    t_probing = true;
    Guard().Probing(true);
}

ProbeWait::~ProbeWait() {
    Guard().Probing(false);
    t_probing = false;
}

void EndDisplayStart() {
    if (Guard().End()) {
        TLOGI("the display's start is over: the first frame is shown");
    }
}

void NoteDisplayLost() {
    if (display_lost.exchange(true)) {
        return;
    }
    TLOGE("the connection to the display \"%s\" was lost: no window is shown from now on",
          PULIB::EscapeForLog(DisplayName()).c_str());
    if (Guard().Lost()) {
        // The watchdog ends the process; this thread, inside Xlib on a connection that is gone, goes no
        // further.
        for (;;) {
            ::pause();
        }
    }
    // A UI loop waiting in SDL's wait may meet the loss there, and SDL's wait would go on: an event of its
    // own ends it (the loop then waits on its queue alone).
    if (const std::uint32_t wake = loss_wake_event.load()) {
        SDL_Event e{};
        e.type = wake;
        SDL_PushEvent(&e);
    }
    if (const DisplayLostHandler handler = lost_handler.load()) {
        handler();
    }
}

bool HasDisplayLostHandler() {
    return lost_handler.load() != nullptr;
}

void SetInjectedCursorPos(POINT pt) {
    auto& s = State();
    std::lock_guard lock(s.lock);
    s.injected_cursor = pt;
}

}  // namespace detail

}  // namespace DuiLib
