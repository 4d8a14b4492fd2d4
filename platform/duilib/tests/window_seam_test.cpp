// PULIB's window functions see the toolkit's windows through the seam the display installs.
#include <pulib/window_seam.h>
#include <pulib/window_utils.h>
#include <unistd.h>

#include <thread>

#include "window_test_support.h"

namespace {

using namespace duitest;

std::uint32_t OwnPid() {
    return static_cast<std::uint32_t>(::getpid());
}

class WindowSeam : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        ASSERT_TRUE(IsHeadless());
        ASSERT_NE(PULIB::GetWindowSeam(), nullptr);
        SetFakeMonitors({MonitorInfo{RECT{0, 0, 2560, 1440}, RECT{0, 0, 2560, 1400}, 144, true},
                         MonitorInfo{RECT{2560, 0, 4480, 1080}, RECT{2560, 0, 4480, 1080}, 96, false}});
    }
    void TearDown() override {
        SetFakeMonitors({});
        CPaintManagerUI::Term();
    }
};

TEST_F(WindowSeam, PulibSeesTheToolkitsWindowsTheirOwnersStateAndMonitors) {
    TestWindow main;
    const HWND wnd = main.Create(HWND{}, L"main", WS_POPUP | WS_VISIBLE, 0, 2400, 100, 400, 300);
    ASSERT_NE(wnd, HWND{});
    TestWindow box;
    const HWND owned = box.Create(wnd, L"box", WS_POPUP | WS_VISIBLE, 0, 100, 100, 200, 100);
    ASSERT_NE(owned, HWND{});
    TestWindow hidden;
    ASSERT_NE(hidden.Create(HWND{}, L"hidden", WS_POPUP, 0), HWND{});

    // Only the shown window without an owner is the process's window; other processes have none here.
    EXPECT_EQ(PULIB::FindProcessWindows(OwnPid(), nullptr), std::vector<HWND>{wnd});
    EXPECT_TRUE(PULIB::FindProcessWindows(OwnPid() + 1, nullptr).empty());
    EXPECT_TRUE(PULIB::IsUnownedVisibleWindow(wnd));
    EXPECT_FALSE(PULIB::IsUnownedVisibleWindow(owned));
    EXPECT_TRUE(IsChild(wnd, owned));
    EXPECT_EQ(PULIB::IsWindowStyleVisible(owned), 1);
    EXPECT_EQ(PULIB::IsWindowStyleVisible(hidden), 0);

    // The window straddles both monitors: its rectangle and monitors come from the registry and display.
    EXPECT_EQ(PULIB::GetMonitorRectOfWindow(wnd), (PULIB::RECT{0, 0, 2560, 1440}));
    EXPECT_EQ(PULIB::GetWindowMonitorRect(wnd), (PULIB::RECT{2160, 100, 2560, 400}));
    EXPECT_FLOAT_EQ(PULIB::GetSystemDpiScale(), 1.5f);
    EXPECT_FLOAT_EQ(PULIB::GetDpiScale(wnd), 1.5f);
    EXPECT_EQ(PULIB::GetFitWindowSize(), (PULIB::SIZE{1252, 700}));

    // Sizing goes through the window (WM_SIZE) and its new rectangle is what the registry answers.
    main.sizes_seen.clear();
    ASSERT_TRUE(PULIB::FitWindowToWorkArea(wnd));
    RECT rc;
    ASSERT_TRUE(GetWindowRect(wnd, &rc));
    EXPECT_EQ(rc, (RECT{2400, 100, 3680, 1100}));
    EXPECT_EQ(main.sizes_seen, std::vector<WPARAM>{SIZE_RESTORED});
    POINT pt{10, 20};
    ASSERT_TRUE(ClientToScreen(wnd, &pt));
    EXPECT_EQ(pt, (POINT{2410, 120}));

    EXPECT_EQ(PULIB::SetWindowUserData(wnd, 7), 0);
    EXPECT_EQ(PULIB::SetWindowUserData(wnd, 9), 7);
    EXPECT_EQ(PULIB::SetWindowUserData(owned, 1), 0);
}

TEST_F(WindowSeam, BringingToFrontRestoresShowsAndRaisesTheWindow) {
    TestWindow back;
    const HWND wnd = back.Create(HWND{}, L"back", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300);
    TestWindow front;
    const HWND other = front.Create(HWND{}, L"front", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300);
    ASSERT_NE(wnd, HWND{});
    ASSERT_NE(other, HWND{});
    ASSERT_EQ(WindowFromPoint(POINT{200, 200}), other);

    back.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    ASSERT_TRUE(IsIconic(wnd));
    PULIB::ShowWindowToFront(wnd);
    EXPECT_FALSE(IsIconic(wnd));
    EXPECT_EQ(WindowFromPoint(POINT{200, 200}), wnd);
    EXPECT_EQ(GetWindowExStyle(wnd) & WS_EX_TOPMOST, 0u);  // on top for a moment only

    PULIB::BringWindowToFront(other, true);
    EXPECT_EQ(WindowFromPoint(POINT{200, 200}), other);
    EXPECT_NE(GetWindowExStyle(other) & WS_EX_TOPMOST, 0u);

    // From another thread the actions run on the window's thread, which serves them from its loop.
    ShowWindow(wnd, false);
    ASSERT_FALSE(IsWindowVisible(wnd));
    std::atomic<bool> done{false};
    std::thread caller([&] {
        PULIB::ShowWindowToFront(wnd);
        done = true;
    });
    EXPECT_EQ(RunLoopUntil([&] { return done.load(); }), 0);
    caller.join();
    EXPECT_TRUE(IsWindowVisible(wnd));
    EXPECT_EQ(WindowFromPoint(POINT{200, 200}), wnd);
}

TEST_F(WindowSeam, AWindowThatIsGoneGetsTheNeutralAnswers) {
    HWND gone{};
    {
        TestWindow w;
        gone = w.Create(HWND{}, L"gone", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300);
        ASSERT_NE(gone, HWND{});
        EXPECT_EQ(PULIB::SetWindowUserData(gone, 5), 0);
        ASSERT_TRUE(DestroyWindow(gone));
    }
    EXPECT_FALSE(PULIB::IsUnownedVisibleWindow(gone));
    EXPECT_TRUE(PULIB::FindProcessWindows(OwnPid(), nullptr).empty());
    EXPECT_EQ(PULIB::SetWindowUserData(gone, 6), 0);
    EXPECT_FALSE(PULIB::FitWindowToWorkArea(gone));
    EXPECT_EQ(PULIB::GetWindowMonitorRect(gone), PULIB::RECT{});
    PULIB::ShowWindowToFront(gone);  // nothing to do, nothing to crash
    // A size the window cannot take is refused without reaching it.
    TestWindow w;
    const HWND wnd = w.Create(HWND{}, L"w", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300);
    EXPECT_FALSE(PULIB::GetWindowSeam()->SetWindowSize(wnd, 0, 300));
}

}  // namespace
