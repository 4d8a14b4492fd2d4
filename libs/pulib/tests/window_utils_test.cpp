/*
 * Tests the window helpers through IWindowSeam, the interface they use to reach real windows. Pure
 * rule functions for monitor placement and window sizes are checked on plain values.
 * SetWindowSeam(nullptr) shows that every call gives a neutral answer with no seam. A FakeSeam
 * then stands in: it answers from a table of windows and monitors and records each action, so
 * tests can check results and the order of calls. Each fixture test installs a fresh fake and puts
 * the previous seam back afterwards.
 */
#include "pulib/window_utils.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace PULIB {
namespace {

using winmsg::Handle;

// Distinct handles that key the fake's window table.
constexpr Handle kMain{1};
constexpr Handle kOwned{2};
constexpr Handle kHidden{3};

// When no work area is given (all zero), it defaults to the whole monitor rectangle.
MonitorEntry Monitor(RECT rect, bool primary = false, RECT work = {}) {
    MonitorEntry m;
    m.rect = rect;
    m.work_area = work == RECT{} ? rect : work;
    m.primary = primary;
    return m;
}

// Records what is done to windows, answers from a small table.
class FakeSeam : public IWindowSeam {
public:
    // The state the fake reports for one window. Owner is null unless set, and a window is visible
    // and not minimized by default.
    struct Window {
        RECT rect;
        Handle owner{};
        bool visible = true;
        bool minimized = false;
        intptr_t user_data = 0;
    };
    std::map<Handle, Window> windows;
    std::vector<MonitorEntry> monitors;
    int system_dpi = 96;
    bool per_monitor = false;
    int window_dpi = 0;
    std::vector<std::string> calls;

    bool GetWindowRect(Handle window, RECT& out) override {
        auto it = windows.find(window);
        if (it == windows.end())
            return false;
        out = it->second.rect;
        return true;
    }
    // count() is checked before operator[], so asking about an unknown handle does not add it to
    // the map.
    Handle GetOwner(Handle window) override {
        return windows.count(window) ? windows[window].owner : Handle{};
    }
    bool IsVisible(Handle window) override { return windows.count(window) && windows[window].visible; }
    bool IsMinimized(Handle window) override { return windows.count(window) && windows[window].minimized; }
    void Restore(Handle) override { calls.push_back("restore"); }
    void Show(Handle) override { calls.push_back("show"); }
    void Raise(Handle) override { calls.push_back("raise"); }
    void SetTopmost(Handle, bool topmost) override { calls.push_back(topmost ? "topmost" : "not-topmost"); }
    // Keeps left and top and moves right and bottom, so a test can read the new size from the
    // rect.
    bool SetWindowSize(Handle window, int width, int height) override {
        auto it = windows.find(window);
        if (it == windows.end())
            return false;
        it->second.rect.right = it->second.rect.left + width;
        it->second.rect.bottom = it->second.rect.top + height;
        return true;
    }
    // Stores the new value and returns the old one by swapping, or 0 for an unknown window.
    intptr_t SetUserData(Handle window, intptr_t value) override {
        auto it = windows.find(window);
        if (it == windows.end())
            return 0;
        std::swap(it->second.user_data, value);
        return value;
    }
    std::vector<Handle> GetProcessWindows(uint32_t process_id) override {
        // Only pid 42 has windows. The owned and hidden windows come before kMain, so the search
        // must skip both to find it.
        return process_id == 42 ? std::vector<Handle>{kOwned, kHidden, kMain} : std::vector<Handle>{};
    }
    std::vector<MonitorEntry> GetMonitors() override { return monitors; }
    int GetSystemDpi() override { return system_dpi; }
    bool IsPerMonitorDpiAware() override { return per_monitor; }
    int GetWindowDpi(Handle) override { return window_dpi; }
};

class WindowSeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        seam_ = std::make_shared<FakeSeam>();
        // kMain runs from x 1800 to 3100, past the right edge of the only monitor, which is 1920
        // wide with a work area 1040 high.
        seam_->windows[kMain] = {{1800, 100, 3100, 900}};
        seam_->windows[kOwned] = {{0, 0, 10, 10}, kMain};
        seam_->windows[kHidden] = {{0, 0, 10, 10}, Handle{}, false};
        seam_->monitors = {Monitor({0, 0, 1920, 1080}, true, {0, 0, 1920, 1040})};
        // SetWindowSeam returns the seam it replaces, and TearDown reinstalls it so later tests
        // see what they had before.
        previous_ = SetWindowSeam(seam_);
    }
    void TearDown() override { SetWindowSeam(previous_); }

    std::shared_ptr<FakeSeam> seam_;
    std::shared_ptr<IWindowSeam> previous_;
};

TEST(WindowRules, MonitorPlacementFollowsTheCornerRule) {
    const std::vector<MonitorEntry> one = {Monitor({0, 0, 1920, 1080}, true)};
    const std::vector<MonitorEntry> two = {Monitor({0, 0, 1920, 1080}, true), Monitor({1920, 0, 3840, 1080})};
    const std::vector<MonitorEntry> left_of_primary = {Monitor({0, 0, 1920, 1080}, true),
                                                       Monitor({-1280, 100, 0, 1124})};
    const struct {
        const char* what;
        RECT window;
        std::vector<MonitorEntry> monitors;
        RECT monitor;
        RECT placed;
    } cases[] = {
        {"pushed back from the right",
         {1800, 100, 3100, 900},
         one,
         {0, 0, 1920, 1080},
         {620, 100, 1920, 900}},
        {"inside stays", {100, 100, 500, 400}, one, {0, 0, 1920, 1080}, {100, 100, 500, 400}},
        {"larger, no corner inside", {-50, -50, 2050, 1250}, one, {0, 0, 0, 0}, {0, 0, 2100, 1300}},
        {"larger with a corner inside", {10, 10, 2110, 1310}, one, {0, 0, 1920, 1080}, {0, 0, 2100, 1300}},
        {"on no monitor: its size at 0,0", {5000, 5000, 5300, 5200}, one, {}, {0, 0, 300, 200}},
        {"no monitors at all", {100, 100, 400, 300}, {}, {}, {0, 0, 300, 200}},
        // The right edge on the first monitor's right edge: the right corners lie on the second monitor,
        // but the left corners come first and decide.
        {"right edge on the edge", {1620, 100, 1920, 300}, two, {0, 0, 1920, 1080}, {1620, 100, 1920, 300}},
        {"a lower corner on another monitor",
         {-1500, -50, -1000, 200},
         left_of_primary,
         {-1280, 100, 0, 1124},
         {-1280, 100, -780, 350}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MonitorRectFor(c.window, c.monitors), c.monitor) << c.what;
        EXPECT_EQ(WindowMonitorRectFor(c.window, c.monitors), c.placed) << c.what;
    }
    // The corner test itself: right and bottom are outside.
    EXPECT_TRUE(IsPointInRect({0, 0, 10, 10}, 0, 9));
    EXPECT_FALSE(IsPointInRect({0, 0, 10, 10}, 10, 0));
    EXPECT_FALSE(IsPointInRect({0, 0, 10, 10}, 0, 10));
}

TEST(WindowRules, WindowSizesForTheScreen) {
    const struct {
        int w, h;
        SIZE fit_to_work_area, fit_size;
    } cases[] = {
        {2560, 1400, {1280, 1000}, {1252, 700}}, {1366, 728, {1280, 700}, {1252, 700}},
        {1920, 1300, {1280, 850}, {1252, 700}},  {1920, 900, {1280, 850}, {1252, 700}},
        {1024, 899, {1024, 700}, {1024, 700}},   {800, 600, {800, 600}, {800, 600}},
        {1280, 699, {1280, 699}, {1252, 699}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitWindowSizeFor(c.w, c.h), c.fit_to_work_area) << c.w << "x" << c.h;
        EXPECT_EQ(FitSizeFor(c.w, c.h), c.fit_size) << c.w << "x" << c.h;
    }
    const struct {
        int width;
        SIZE size;
    } defaults[] = {{1920, {1252, 700}}, {1025, {1252, 700}}, {1024, {1024, 600}},
                    {801, {1024, 600}},  {800, {800, 447}},   {0, {0, 0}}};
    for (const auto& c : defaults)
        EXPECT_EQ(DefaultWindowSizeFor(c.width), c.size) << c.width;
    // 15 x 1.5 = 22.5 gives 22 and -3 x 1.5 = -4.5 gives -5, so both round down.
    EXPECT_EQ(ScaleByDpi(15, 1.5f), 22);
    EXPECT_EQ(ScaleByDpi(-3, 1.5f), -5);
    // The distance is the absolute difference on each axis: |5 - 2| = 3 and |10 - 30| = 20.
    EXPECT_EQ(GetPointDistance({5, 10}, {2, 30}), (SIZE{3, 20}));
}

TEST(WindowNoSeam, EveryAnswerIsNeutral) {
    // Keeps the installed seam so it can be restored at the end.
    const std::shared_ptr<IWindowSeam> previous = SetWindowSeam(nullptr);
    EXPECT_EQ(GetWindowMonitorRect(kMain), RECT{});
    EXPECT_EQ(GetMonitorRectOfWindow(kMain), RECT{});
    EXPECT_FALSE(FitWindowToWorkArea(kMain));
    EXPECT_EQ(GetFitWindowSize(), SIZE{});
    EXPECT_EQ(GetDefaultWindowSize(), SIZE{});
    EXPECT_TRUE(FindProcessWindows(42, nullptr).empty());
    EXPECT_FALSE(IsUnownedVisibleWindow(kMain));
    EXPECT_EQ(IsWindowStyleVisible(kMain), 0);
    EXPECT_EQ(SetWindowUserData(kMain, 5), 0);
    EXPECT_EQ(GetDpiScale(kMain), 1.0f);
    EXPECT_EQ(GetDisplayScale(), 1.0);
    ShowWindowToFront(kMain);  // nothing to do, nothing to crash
    SetWindowSeam(previous);
}

TEST_F(WindowSeamTest, PlacesAndSizesThroughTheSeam) {
    EXPECT_EQ(GetWindowMonitorRect(kMain), (RECT{620, 100, 1920, 900}));
    EXPECT_EQ(GetMonitorRectOfWindow(kMain), (RECT{0, 0, 1920, 1080}));
    EXPECT_EQ(GetWindowMonitorRect(Handle{99}), RECT{});  // unknown window

    // The work area of the primary monitor, wherever it is in the list.
    seam_->monitors.insert(seam_->monitors.begin(), Monitor({-2560, 0, 0, 1440}));
    EXPECT_TRUE(FitWindowToWorkArea(kMain));
    EXPECT_EQ(seam_->windows[kMain].rect, (RECT{1800, 100, 3080, 950}));  // 1280 x 850 for 1040 high
    EXPECT_EQ(GetFitWindowSize(), (SIZE{1252, 700}));
    EXPECT_FALSE(FitWindowToWorkArea(Handle{99}));

    seam_->monitors = {Monitor({0, 0, 800, 600}, true)};
    EXPECT_EQ(GetDefaultWindowSize(), (SIZE{800, 447}));
    // A mode width twice the monitor's width means 200 % scaling. The default size then follows
    // the 1600 physical width, and the display scale reads 2.0.
    seam_->monitors[0].mode_width = 1600;  // scaled 200 %
    EXPECT_EQ(GetDefaultWindowSize(), (SIZE{1252, 700}));
    EXPECT_EQ(GetDisplayScale(), 2.0);
    seam_->monitors.clear();
    EXPECT_FALSE(FitWindowToWorkArea(kMain));
}

TEST_F(WindowSeamTest, BringsToFrontAndFindsTheProcessWindow) {
    seam_->windows[kMain].minimized = true;
    seam_->windows[kMain].visible = false;
    ShowWindowToFront(kMain);
    // A minimized, hidden window is restored and shown before being raised. Topmost is set and
    // then cleared so the window comes forward without staying on top.
    EXPECT_EQ(seam_->calls, (std::vector<std::string>{"restore", "show", "raise", "topmost", "not-topmost"}));
    seam_->calls.clear();
    seam_->windows[kMain] = {{0, 0, 10, 10}};
    BringWindowToFront(kMain, true);
    // A window that is already visible and not minimized is only raised. Passing true leaves it
    // topmost.
    EXPECT_EQ(seam_->calls, (std::vector<std::string>{"raise", "topmost"}));

    // Skips the owned and the hidden window.
    EXPECT_EQ(FindProcessWindows(42, nullptr), std::vector<Handle>{kMain});
    const bool stop = true;
    // A stop flag that is already set ends the search with no result. Pid 0 and a pid without
    // windows also give none.
    EXPECT_TRUE(FindProcessWindows(42, &stop).empty());
    EXPECT_TRUE(FindProcessWindows(0, nullptr).empty());
    EXPECT_TRUE(FindProcessWindows(7, nullptr).empty());
    EXPECT_TRUE(IsUnownedVisibleWindow(kMain));
    EXPECT_FALSE(IsUnownedVisibleWindow(kOwned));
    EXPECT_EQ(IsWindowStyleVisible(kHidden), 0);

    // Each call returns the value stored before it: 0 at first, then 7.
    EXPECT_EQ(SetWindowUserData(kMain, 7), 0);
    EXPECT_EQ(SetWindowUserData(kMain, -1), 7);
}

TEST_F(WindowSeamTest, DpiScaleOfAWindow) {
    seam_->system_dpi = 120;
    seam_->window_dpi = 192;
    // 120 / 96 = 1.25 is the system scale. The window's 192 counts only when per-monitor awareness
    // is on, giving 2.0.
    EXPECT_EQ(GetDpiScale(kMain), 1.25f);  // not per-monitor aware: the system's
    seam_->per_monitor = true;
    EXPECT_EQ(GetDpiScale(kMain), 2.0f);
    // A null handle, or a window DPI of 0, falls back to the system scale.
    EXPECT_EQ(GetDpiScale(winmsg::kNullHandle), 1.25f);
    seam_->window_dpi = 0;  // unknown: not a scale of 0
    EXPECT_EQ(GetDpiScale(kMain), 1.25f);
    EXPECT_TRUE(IsPerMonitorDpiAware());
    EXPECT_EQ(GetSystemDpiScale(), 1.25f);
}

}  // namespace
}  // namespace PULIB
