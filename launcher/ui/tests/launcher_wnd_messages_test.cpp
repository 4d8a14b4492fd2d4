// The main window's messages headless: the progress bar on a fake clock, the idle-gated checks, the second
// start, the page-launch event, the child windows, and the tray icon with its menu.
#include <duilib/duilib.h>
#include <duilib/menu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/track_mgr_v2.h"
#include "launcher_wnd_fixture.h"
#include "store/setting_mgr.h"
#include "testkit/wait.h"
#include "ui/launcher_wnd.h"
#include "ui/testing/modal_actor.h"
#include "winmsg/loop.h"
#include "winmsg/target.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;
using namespace launcher_wnd_test;

class MessagesTest : public LauncherWndTest {
protected:
    void SetUp() override {
        LauncherWndTest::SetUp();
        winmsg::SetThreadClock([now = now_] { return std::chrono::milliseconds(now->load()); });
    }
    void TearDown() override {
        LauncherWndTest::TearDown();
        winmsg::SetThreadClock({});
    }
    // Moves the fake clock on and lets the due timers run.
    void Tick(int ms) {
        *now_ += ms;
        Pump();
    }
    double Fill() { return Find(L"lab_fg")->GetFloatPercent().right; }

    std::shared_ptr<std::atomic<long long>> now_ = std::make_shared<std::atomic<long long>>(1000);
};

TEST_F(MessagesTest, TheBarMovesByFiveEveryThirtyMillisecondsAndJumpsBackToALowerTarget) {
    Create();
    const auto steps = [&](int percent, int ticks) {
        options_->on_progress(L"step", percent);
        Pump();  // 1288 steps once and starts the timer
        std::vector<int> seen{static_cast<int>(Fill() * 100 + 0.5)};
        for (int i = 0; i < ticks; ++i) {
            Tick(CLauncherWnd::kProgressPeriodMs);
            seen.push_back(static_cast<int>(Fill() * 100 + 0.5));
        }
        return seen;
    };
    // 0 to 30 in six steps, the last one stopping the timer: more time moves nothing.
    EXPECT_EQ(steps(30, 7), (std::vector<int>{5, 10, 15, 20, 25, 30, 30, 30}));
    EXPECT_EQ(wnd_->GetShownPercent(), 30);
    // A lower target is shown at once.
    EXPECT_EQ(steps(10, 2), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(steps(100, 18).back(), 100);
    // After a bar that reached 100, the next move starts again from 0.
    EXPECT_EQ(steps(20, 5), (std::vector<int>{20, 5, 10, 15, 20, 20}));
    // Texts alone never move the bar.
    options_->on_speed_text(L"1 MB/s");
    Tick(CLauncherWnd::kProgressPeriodMs);
    EXPECT_EQ(static_cast<int>(Fill() * 100 + 0.5), 20);
}

TEST_F(MessagesTest, PeriodicChecksRunOnlyWhileIdle) {
    Create();
    wnd_->OnWindowInitDone();
    dispatched_.clear();
    options_->idle = false;  // an upgrade or the game runs
    Tick(CLauncherWnd::kCheckPeriodMs);
    EXPECT_TRUE(dispatched_.empty());
    options_->idle = true;
    Tick(CLauncherWnd::kCheckPeriodMs);
    EXPECT_EQ(dispatched_, (std::vector<std::pair<int, int>>{{0, 2}, {1, 4}}));
}

TEST_F(MessagesTest, ASecondStartRefreshesTheHomeContentOnlyWhenTheWindowWasHidden) {
    Create();
    using Posts = std::vector<std::pair<UINT, LPARAM>>;
    recording_->TakeSeen();
    wnd_->PostMessage(CLauncherWnd::kMsgActivate, 0, 0);
    Pump();
    EXPECT_EQ(recording_->TakeSeen(), (Posts{{CLauncherWnd::kMsgCarousel, 1}}));
    wnd_->HideChildWindows();
    Pump();
    EXPECT_EQ(recording_->TakeSeen(), (Posts{{CLauncherWnd::kMsgCarousel, 0}}));
    wnd_->PostMessage(CLauncherWnd::kMsgActivate, 0, 0);
    Pump();
    EXPECT_EQ(recording_->TakeSeen(),
              (Posts{{CLauncherWnd::kMsgRefreshHome, 0}, {CLauncherWnd::kMsgCarousel, 1}}));
    EXPECT_TRUE(IsWindowVisible(wnd_->GetHWND()));
}

TEST_F(MessagesTest, PageLaunchEventsReachTheHub) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> reports;
    // The program's hub, with a recording sink in place of the reporter (it starts once per process).
    CTrackMgrV2& hub = CTrackMgrV2::GetInstance();
    ASSERT_TRUE(hub.Init(
        [&](const std::string& name, const std::string& content) {
            std::lock_guard lock(mu);
            reports.push_back(name + " " + nlohmann::json::parse(content).value("action", ""));
            cv.notify_all();
        },
        "dev", "", 0, "", "", "", 0, false));
    Create();
    wnd_->PostMessage(CLauncherWnd::kMsgPageLaunch, 0, 0);
    Pump();
    ASSERT_TRUE(tray_->Send(WM_LBUTTONDOWN, POINT{1, 1}));  // the tray's "open" sends it too
    Pump();
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return reports.size() >= 2; }));
    EXPECT_EQ(reports,
              (std::vector<std::string>{"launcher_login page_launch", "launcher_login page_launch"}));
    lock.unlock();
    hub.Stop();
}

// A child window of the test: a plain toolkit window.
class Child : public WindowImplBase {
public:
    std::wstring_view GetWindowClassName() const override { return L"Child"; }

protected:
    CDuiString GetSkinFile() override { return L"<Window size=\"100,80\"><VerticalLayout/></Window>"; }
};

TEST_F(MessagesTest, ChildWindowsHideAndShowWithTheWindowInOrderWhileRegistered) {
    Create();
    const ChildWindowKind kinds[] = {ChildWindowKind::kSettings,   ChildWindowKind::kCloseChoice,
                                     ChildWindowKind::kMsgBox,     ChildWindowKind::kVerBox,
                                     ChildWindowKind::kInstallDir, ChildWindowKind::kUpdateBox};
    std::vector<std::unique_ptr<Child>> children;
    std::vector<ChildWindows::Registration> registrations;
    std::vector<std::string> order;
    std::vector<bool> idles;
    for (const ChildWindowKind kind : kinds) {
        auto child = std::make_unique<Child>();
        ASSERT_NE(child->Create(wnd_->GetHWND(), L"child", WS_POPUP | WS_VISIBLE, 0), HWND{});
        const HWND handle = child->GetHWND();
        ChildWindowHooks hooks;
        hooks.show = [&order, handle, kind](bool show) {
            order.push_back((show ? "show " : "hide ") + std::to_string(static_cast<int>(kind)));
            ShowWindow(handle, show, false);
        };
        if (kind == ChildWindowKind::kSettings) {
            hooks.idle_changed = [&idles](bool idle) { idles.push_back(idle); };
        }
        registrations.push_back(wnd_->RegisterChildWindow(kind, handle, std::move(hooks)));
        EXPECT_EQ(wnd_->GetChildWindow(kind), handle);
        children.push_back(std::move(child));
    }
    wnd_->HideChildWindows();
    EXPECT_FALSE(IsWindowVisible(wnd_->GetHWND()));
    for (const auto& child : children) {
        EXPECT_FALSE(IsWindowVisible(child->GetHWND()));
    }
    wnd_->ShowChildWindows();
    EXPECT_TRUE(IsWindowVisible(wnd_->GetHWND()));
    EXPECT_EQ(order, (std::vector<std::string>{"hide 0", "hide 1", "hide 2", "hide 3", "hide 4", "hide 5",
                                               "show 0", "show 4", "show 1", "show 2", "show 3", "show 5"}));
    // 1287 hands the idle flag to the settings window, whoever changed it.
    SetOptionIdle(options_.get(), false);
    Pump();
    SetOptionIdle(options_.get(), true);
    Pump();
    EXPECT_EQ(idles, (std::vector<bool>{false, true}));

    // A registration that ends takes its window out: the window stays as it is.
    registrations[0].Reset();
    EXPECT_EQ(wnd_->GetChildWindow(ChildWindowKind::kSettings), HWND{});
    order.clear();
    wnd_->HideChildWindows();
    EXPECT_TRUE(IsWindowVisible(children[0]->GetHWND()));
    EXPECT_EQ(order.front(), "hide 1");
    registrations.clear();
    for (const ChildWindowKind kind : kinds) {
        EXPECT_EQ(wnd_->GetChildWindow(kind), HWND{});
    }
}

TEST_F(MessagesTest, TheTrayIconOpensTheWindowAndItsMenuOpensUpwardsFromTheClick) {
    Create();
    ASSERT_EQ(tray_->icons.size(), 1u);
    EXPECT_EQ(tray_->icons[0].window, wnd_->GetHWND());
    EXPECT_EQ(tray_->icons[0].callback_message, 1281u);
    wnd_->HideChildWindows();
    ASSERT_TRUE(tray_->Send(WM_LBUTTONDOWN, POINT{10, 10}));
    Pump();
    EXPECT_TRUE(IsWindowVisible(wnd_->GetHWND()));

    ASSERT_TRUE(tray_->Send(WM_RBUTTONUP, POINT{700, 880}));
    Pump();
    const std::shared_ptr<CMenuWnd> menu = wnd_->GetTrayMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(IsWindowVisible(menu->GetHWND()));
    RECT rc{};
    ASSERT_TRUE(GetWindowRect(menu->GetHWND(), &rc));
    EXPECT_EQ(rc.left, 700);
    EXPECT_EQ(rc.bottom, 880);
    EXPECT_GT(rc.bottom - rc.top, 0);
    CPaintManagerUI& pm = menu->GetPaintManager();
    ASSERT_NE(pm.FindControl(L"menu_open"), nullptr);
    ASSERT_NE(pm.FindControl(L"menu_exit"), nullptr);
    // A second right click replaces the menu.
    ASSERT_TRUE(tray_->Send(WM_RBUTTONUP, POINT{300, 500}));
    Pump();
    EXPECT_NE(wnd_->GetTrayMenu(), menu);

    // The window's end takes the icon away.
    DestroyWindow(wnd_->GetHWND());
    Pump();
    EXPECT_TRUE(tray_->icons.empty());
}

TEST_F(MessagesTest, TheTrayMenuOpensWhereTheClickedMonitorsWorkAreaHasRoomAndStaysInsideIt) {
    // A 1920 x 1080 monitor with a panel along its top, and right of it a 1600 x 1000 one with a panel
    // along its bottom.
    const MonitorInfo top_panel{RECT{0, 0, 1920, 1080}, RECT{0, 28, 1920, 1080}, 96, true};
    const MonitorInfo bottom_panel{RECT{1920, 0, 3520, 1000}, RECT{1920, 0, 3520, 960}, 96, false};
    SetFakeMonitors({top_panel, bottom_panel});
    struct Finally {
        ~Finally() { SetFakeMonitors({}); }
    } restore;
    Create();
    enum Opens { kUpRight, kUpLeft, kDownRight, kDownLeft };
    // Clicks on a tray icon 12 px inside each corner, each edge's middle and the centre of each monitor.
    const struct {
        POINT pt;
        Opens opens;
    } cases[] = {
        {{12, 12}, kDownRight},  {{960, 12}, kDownRight},  {{1907, 12}, kDownLeft},  {{12, 540}, kUpRight},
        {{960, 540}, kUpRight},  {{1907, 540}, kUpLeft},   {{12, 1067}, kUpRight},   {{960, 1067}, kUpRight},
        {{1907, 1067}, kUpLeft}, {{1932, 12}, kDownRight}, {{2720, 12}, kDownRight}, {{3507, 12}, kDownLeft},
        {{1932, 500}, kUpRight}, {{2720, 500}, kUpRight},  {{3507, 500}, kUpLeft},   {{1932, 987}, kUpRight},
        {{2720, 987}, kUpRight}, {{3507, 987}, kUpLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "click at " << c.pt.x << "," << c.pt.y);
        ASSERT_TRUE(tray_->Send(WM_RBUTTONUP, c.pt));
        Pump();
        ASSERT_NE(wnd_->GetTrayMenu(), nullptr);
        const HWND menu = wnd_->GetTrayMenu()->GetHWND();
        ASSERT_TRUE(IsWindowVisible(menu));
        RECT rc{};
        ASSERT_TRUE(GetWindowRect(menu, &rc));
        // The shipped menu: two 200 x 36 entries inside a 6 px inset.
        EXPECT_EQ(rc.Width(), 212);
        EXPECT_EQ(rc.Height(), 84);
        const RECT work = (c.pt.x < 1920 ? top_panel : bottom_panel).rcWork;
        EXPECT_TRUE(rc.left >= work.left && rc.top >= work.top && rc.right <= work.right &&
                    rc.bottom <= work.bottom)
            << "menu " << rc.left << "," << rc.top << " - " << rc.right << "," << rc.bottom;
        // It ends or starts at the click, or at the panel the click is in.
        if (c.opens == kUpRight || c.opens == kUpLeft) {
            EXPECT_EQ(rc.bottom, std::min(c.pt.y, work.bottom));
        } else {
            EXPECT_EQ(rc.top, std::max(c.pt.y, work.top));
        }
        if (c.opens == kUpRight || c.opens == kDownRight) {
            EXPECT_EQ(rc.left, c.pt.x);
        } else {
            EXPECT_EQ(rc.right, c.pt.x);
        }
    }
}

TEST_F(MessagesTest, TheTrayGoingAwayBringsBackAWindowTheCloseChoiceHid) {
    CSettingMgr::GetInstance().SaveSettingClose(1);
    int hides = 0;
    host_.hide_app = [&] {
        ++hides;
        wnd_->HideChildWindows();
    };
    Create();
    wnd_->PostMessage(WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(hides, 1);
    EXPECT_FALSE(IsWindowVisible(wnd_->GetHWND()));
    tray_->DropTray();
    Pump();
    EXPECT_TRUE(IsWindowVisible(wnd_->GetHWND()));
    EXPECT_TRUE(IsIconic(wnd_->GetHWND()));
    // Closing again, still without a tray: minimised, never hidden.
    wnd_->ShowChildWindows();
    EXPECT_FALSE(IsIconic(wnd_->GetHWND()));
    wnd_->PostMessage(WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(hides, 1);
    EXPECT_TRUE(IsIconic(wnd_->GetHWND()));
    // A second start brings it back.
    wnd_->PostMessage(CLauncherWnd::kMsgActivate, 0, 0);
    Pump();
    EXPECT_TRUE(IsWindowVisible(wnd_->GetHWND()));
    EXPECT_FALSE(IsIconic(wnd_->GetHWND()));

    // With the tray back, the close choice hides again; a hide while the game runs stays a hide when the
    // tray goes.
    tray_->RegainTray();
    Pump();
    wnd_->PostMessage(WM_CLOSE, 0, 0);
    Pump();
    EXPECT_EQ(hides, 2);
    EXPECT_FALSE(IsWindowVisible(wnd_->GetHWND()));
    wnd_->ShowChildWindows();
    options_->on_game_running(true);
    Pump();
    EXPECT_FALSE(IsWindowVisible(wnd_->GetHWND()));
    tray_->DropTray();
    Pump();
    EXPECT_FALSE(IsWindowVisible(wnd_->GetHWND()));
}

}  // namespace
