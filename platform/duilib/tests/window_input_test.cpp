// Input through the one path SDL events take, hit tests, DPI and monitors, and a worker's message box.
#include <tqn/device_info.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "window_test_support.h"

namespace {

using namespace DuiLib;
using duitest::RunLoopUntil;
using duitest::TestWindow;

// A 400 by 300 window whose top 40 px are caption and whose 4 px border is the size box. Down the
// vertical layout, the 40 px title bar holds a 200 wide label and a 40 wide close button at x
// 200–240. Below it "ok" takes y 40–90 and "edit" takes y 90–120.
const wchar_t* kInputSkin =
    LR"(<Window size="400,300" caption="0,0,0,40" sizebox="4,4,4,4">
  <VerticalLayout name="root">
    <HorizontalLayout name="titlebar" height="40">
      <Label name="title" width="200"/>
      <Button name="closebtn" width="40"/>
    </HorizontalLayout>
    <Button name="ok" height="50"/>
    <Edit name="edit" height="30"/>
  </VerticalLayout>
</Window>)";

// Each test gets one headless window built from kInputSkin, with its "ok" button already looked
// up. Tests inject input through it and read button states, hover, focus and the clicks the window
// recorded.
class WindowInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        ASSERT_NE(w.Create(HWND{}, L"input", WS_POPUP | WS_VISIBLE, 0, 100, 100, 10, 10), HWND{});
        // Runs one turn of pending work so the first layout has placed the controls before SetUp
        // looks up "ok" and the tests read positions.
        w.GetPaintManager().RunLoopTurnWork();
        ok = dynamic_cast<CButtonUI*>(w.GetPaintManager().FindControl(L"ok"));
        ASSERT_NE(ok, nullptr);
    }
    void TearDown() override {
        w.on_custom = nullptr;  // it may hold the test's locals
        CPaintManagerUI::Term();
    }

    // Midpoint of the control's current rectangle in client coordinates; for "ok" at {0,40,400,90}
    // it gives (200,65).
    POINT Center(CControlUI* c) {
        const RECT rc = c->GetPos();
        return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    }

    TestWindow w{kInputSkin};
    CButtonUI* ok = nullptr;
};

// The skin's size="400,300" replaces the 10 by 10 passed to Create, while the origin 100,100
// stays.
TEST_F(WindowInput, TheSkinGivesTheWindowItsSizeAndKeepsItsPosition) {
    RECT rc;
    ASSERT_TRUE(GetWindowRect(w, &rc));
    EXPECT_EQ(rc, (RECT{100, 100, 500, 400}));
    EXPECT_EQ(ok->GetPos(), (RECT{0, 40, 400, 90}));
}

// Steps: "d" press, "u" release, "o" move outside the button, "i" move back over it, "l" capture lost.
TEST_F(WindowInput, APressReleasedOverTheButtonClicksAndOneReleasedElsewhereDoesNot) {
    // Each case is a step string plus whether exactly one click on "ok" must follow. "dou" shows a
    // release away from the button does not click, and "doiu" shows that coming back before the
    // release still does. In "dlu" and "dlou", losing focus cancels the press, so the later
    // release clicks nothing.
    struct Case {
        const char* steps;
        bool click;
    } cases[] = {
        {"du", true}, {"dou", false}, {"doiu", true}, {"dlu", false}, {"dlou", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        w.clicks.clear();
        // y = 200 lies below "edit" (90–120) in the same column, so the pointer is over no button.
        const POINT in = Center(ok);
        const POINT out{in.x, 200};
        POINT at = in;
        for (const char* s = c.steps; *s; ++s) {
            switch (*s) {
                case 'd':
                    ASSERT_TRUE(InjectMouseButton(w, at, MouseButton::Left, true));
                    EXPECT_TRUE(ok->GetButtonState() & UISTATE_PUSHED);
                    break;
                case 'u':
                    ASSERT_TRUE(InjectMouseButton(w, at, MouseButton::Left, false));
                    break;
                case 'o':
                    at = out;
                    ASSERT_TRUE(InjectMouseMove(w, at));
                    // While the button is held, leaving it clears the pushed look, and step 'i'
                    // shows that coming back restores it.
                    EXPECT_FALSE(ok->GetButtonState() & UISTATE_PUSHED);
                    break;
                case 'i':
                    at = in;
                    ASSERT_TRUE(InjectMouseMove(w, at));
                    EXPECT_TRUE(ok->GetButtonState() & UISTATE_PUSHED);
                    break;
                case 'l':
                    ASSERT_TRUE(InjectFocusLost(w));
                    // Losing focus must drop both pushed and captured bits and clear the manager's
                    // capture, so a later release has nothing to finish.
                    EXPECT_EQ(ok->GetButtonState() & (UISTATE_PUSHED | UISTATE_CAPTURED), 0u);
                    EXPECT_EQ(w.GetPaintManager().GetCaptureControl(), nullptr);
                    break;
            }
        }
        // clicks was cleared at the start of this case, so only this case's steps count.
        EXPECT_EQ(w.clicks, c.click ? std::vector<std::string>{"ok"} : std::vector<std::string>{});
        // Whatever the sequence, the button ends unpushed.
        EXPECT_EQ(ok->GetButtonState() & UISTATE_PUSHED, 0u);
    }
}

TEST_F(WindowInput, HoverFocusKeysAndTextReachTheirControls) {
    ASSERT_TRUE(InjectMouseMove(w, Center(ok)));
    EXPECT_TRUE(ok->GetButtonState() & UISTATE_HOT);
    EXPECT_EQ(w.GetPaintManager().GetHoverControl(), ok);
    ASSERT_TRUE(InjectMouseLeave(w));
    EXPECT_FALSE(ok->GetButtonState() & UISTATE_HOT);

    CControlUI* edit = w.GetPaintManager().FindControl(L"edit");
    ASSERT_TRUE(InjectClick(w, Center(edit)));
    EXPECT_EQ(w.GetPaintManager().GetFocus(), edit);
    ASSERT_TRUE(InjectText(w, L"abc"));
    ASSERT_TRUE(InjectKey(w, VK_BACK, true));
    ASSERT_TRUE(InjectText(w, L"\u00e9"));
    EXPECT_EQ(edit->GetText(), L"ab\u00e9");

    // Return on a focused button clicks it.
    ok->SetFocus();
    // Keyboard activation goes to the focused control, so Return clicks "ok" even though the
    // pointer is elsewhere.
    ASSERT_TRUE(InjectKey(w, VK_RETURN, true));
    EXPECT_EQ(w.clicks, std::vector<std::string>{"ok"});
}

// A click that runs a modal window (which disables this one while the pointer is on it) leaves nothing hot:
// the pointer went to the modal window, and the point of the release is not where it is afterwards. The
// next move makes the control under the pointer hot again.
TEST_F(WindowInput, AClickThatRunsAModalWindowLeavesNothingHot) {
    // The disable and enable pair inside the click notification is all the modal window's effect
    // this test needs.
    struct Modal : INotifyUI {
        HWND wnd{};
        void Notify(TNotifyUI& msg) override {
            if (msg.sType == DUI_MSGTYPE_CLICK) {
                EnableWindow(wnd, false);
                EnableWindow(wnd, true);
            }
        }
    } modal;
    modal.wnd = w;
    CPaintManagerUI& pm = w.GetPaintManager();
    // The manager holds this notifier's address, so it is removed at the end before the local goes
    // out of scope.
    pm.AddNotifier(&modal);
    ASSERT_TRUE(InjectMouseMove(w, Center(ok)));
    ASSERT_TRUE(ok->GetButtonState() & UISTATE_HOT);
    ASSERT_TRUE(InjectClick(w, Center(ok)));
    EXPECT_EQ(w.clicks, std::vector<std::string>{"ok"});
    // Right after the click, no control is hot even though the pointer's last point is still over
    // "ok".
    EXPECT_EQ(pm.GetHoverControl(), nullptr);
    EXPECT_FALSE(ok->GetButtonState() & UISTATE_HOT);
    ASSERT_TRUE(InjectMouseMove(w, Center(ok)));
    EXPECT_TRUE(ok->GetButtonState() & UISTATE_HOT);
    pm.RemoveNotifier(&modal);
}

// The pointer meets the controls where they are about to be drawn: a move or press that comes before a
// pending layout (a window's first, or after a control changed its size) is hit-tested against that layout,
// not the one before it.
TEST_F(WindowInput, PointerInputWaitsForAPendingLayout) {
    CPaintManagerUI& pm = w.GetPaintManager();
    CControlUI* titlebar = pm.FindControl(L"titlebar");
    ASSERT_NE(titlebar, nullptr);
    titlebar->SetFixedHeight(100);  // "ok" moves from 40-90 down to 100-150
    // y = 125 falls in the new 100–150 band of "ok". Under the old layout it fell below "edit"
    // (90–120) on nothing, so hovering "ok" proves the pending layout ran first.
    const POINT on_moved_ok{200, 125};
    ASSERT_TRUE(InjectMouseMove(w, on_moved_ok));
    EXPECT_EQ(pm.GetHoverControl(), ok);
    EXPECT_EQ(ok->GetPos(), (RECT{0, 100, 400, 150}));

    titlebar->SetFixedHeight(40);  // back: the edit box lies at 90-120, where "ok" began at 100
    // y = 105 would hit "ok" (100–150) in the layout before this one. After the title bar returns
    // to 40 px it hits "edit" (90–120), so there is no click and "edit" takes focus.
    ASSERT_TRUE(InjectClick(w, POINT{200, 105}));
    EXPECT_TRUE(w.clicks.empty());
    EXPECT_EQ(pm.GetFocus(), pm.FindControl(L"edit"));
}

TEST_F(WindowInput, TheWindowSeesRawMouseMessagesBeforeItsControls) {
    bool swallow = true;
    // Returning true consumes the press before any control sees it, so the release alone clicks
    // nothing.
    w.on_custom = [&](UINT msg, WPARAM, LPARAM, LRESULT&) { return swallow && msg == WM_LBUTTONDOWN; };
    ASSERT_TRUE(InjectClick(w, Center(ok)));
    EXPECT_TRUE(w.clicks.empty());
    swallow = false;
    ASSERT_TRUE(InjectClick(w, Center(ok)));
    EXPECT_EQ(w.clicks, std::vector<std::string>{"ok"});
}

TEST_F(WindowInput, TheCloseButtonClosesWithOneAndADisabledWindowTakesNoInput) {
    CControlUI* close = w.GetPaintManager().FindControl(L"closebtn");
    ASSERT_TRUE(EnableWindow(w, false));
    // A disabled window refuses injected input, and the injector reports that with false.
    EXPECT_FALSE(InjectClick(w, Center(close)));
    ASSERT_TRUE(EnableWindow(w, true));
    ASSERT_TRUE(InjectClick(w, Center(close)));
    const HWND wnd = w.GetHWND();
    // The window is destroyed through the loop after the close button, so the test pumps until the
    // handle is no longer valid.
    EXPECT_EQ(RunLoopUntil([&] { return !IsWindow(wnd); }), 0);
    // The close button's close reaches the window as WM_CLOSE carrying IDOK.
    EXPECT_NE(std::find(w.custom_seen.begin(), w.custom_seen.end(), std::make_pair(WM_CLOSE, WPARAM{IDOK})),
              w.custom_seen.end());
}

TEST_F(WindowInput, HitTestsFollowTheCaptionAndTheSizeBoxAtEveryScale) {
    struct Case {
        int x, y;  // client point at 100 %
        LRESULT expected;
    } cases[] = {
        {100, 20, HTCAPTION},  // the title label
        {220, 20, HTCLIENT},   // the close button in the caption
        {380, 20, HTCAPTION},  // the empty title bar
        {100, 60, HTCLIENT},   // below the caption
        {1, 100, HTLEFT},     {398, 100, HTRIGHT}, {100, 1, HTTOP},
        {100, 298, HTBOTTOM}, {1, 1, HTTOPLEFT},   {398, 298, HTBOTTOMRIGHT},
    };
    for (int scale : {100, 150}) {
        SCOPED_TRACE(scale);
        // 150 % gives 150 × 96 / 100 = 144 dpi.
        w.GetPaintManager().SetDPI(scale * 96 / 100);
        // The skin's initial size is taken at the new DPI and applied, and one turn of work lays
        // it out. At 150 % this gives a window 600 wide, as checked below.
        const SIZE size = w.GetPaintManager().GetInitSize();
        w.ResizeClient(size.cx, size.cy);
        w.GetPaintManager().RunLoopTurnWork();
        RECT rc;
        ASSERT_TRUE(GetWindowRect(w, &rc));
        EXPECT_EQ(rc.Width(), 400 * scale / 100);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
            // Points near the far edges keep their distance from the edge; the others scale.
            const int x = c.x > 390 ? rc.Width() - (400 - c.x) : c.x * scale / 100;
            const int y = c.y > 290 ? rc.Height() - (300 - c.y) : c.y * scale / 100;
            // WM_NCHITTEST takes screen coordinates, hence the window origin added to each client
            // point.
            EXPECT_EQ(w.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(rc.left + x, rc.top + y)), c.expected);
        }
    }
}

TEST_F(WindowInput, TheRegistryAnswersWindowUnderPointOwnershipAndCoordinates) {
    TestWindow owned;
    ASSERT_NE(owned.Create(w, L"owned", WS_POPUP | WS_VISIBLE, 0, 150, 150, 10, 10), HWND{});
    TestWindow grandchild;
    ASSERT_NE(grandchild.Create(owned, L"grand", WS_POPUP, 0, 0, 0, 10, 10), HWND{});
    // Both windows cover (160,160); the owned one is answered because it sits above its owner.
    EXPECT_EQ(WindowFromPoint(POINT{160, 160}), owned.GetHWND());  // on top of its owner
    EXPECT_EQ(WindowFromPoint(POINT{110, 110}), w.GetHWND());
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), HWND{});
    // IsChild follows ownership through "owned" down to "grand", but not upward.
    EXPECT_TRUE(IsChild(w, grandchild));
    EXPECT_FALSE(IsChild(grandchild, w));
    POINT pt{10, 20};
    ASSERT_TRUE(ClientToScreen(w, &pt));
    // w's client origin is its window origin 100,100, so (10,20) becomes (110,120).
    EXPECT_EQ(pt, (POINT{110, 120}));
    ASSERT_TRUE(ScreenToClient(owned, &pt));
    // Against owned's origin 150,150: 110 − 150 = −40 and 120 − 150 = −30.
    EXPECT_EQ(pt, (POINT{-40, -30}));
    ASSERT_TRUE(InjectMouseMove(w, POINT{7, 8}));
    ASSERT_TRUE(GetCursorPos(&pt));
    // The cursor position is reported in screen coordinates: (7,8) in w becomes (107,108).
    EXPECT_EQ(pt, (POINT{107, 108}));
    w.CenterWindow();
    RECT rc;
    ASSERT_TRUE(GetWindowRect(w, &rc));
    // (1920 − 400) / 2 = 760 and (1080 − 300) / 2 = 390.
    EXPECT_EQ(rc, (RECT{760, 390, 1160, 690}));  // on the default 1920 x 1080 monitor
    owned.CenterWindow();
    ASSERT_TRUE(GetWindowRect(owned, &rc));
    // Its horizontal middle is 960, which is the middle of both the monitor and the centred owner
    // (760–1160).
    EXPECT_EQ(rc.left + rc.Width() / 2, 960);
}

TEST(WindowDisplay, FakeMonitorsTheDpiOverrideAndCoresScreenSize) {
    ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
    // The left monitor is the one flagged true and runs at 144 dpi; the right one runs at 96 dpi.
    MonitorInfo left{RECT{0, 0, 2560, 1440}, RECT{0, 0, 2560, 1400}, 144, true};
    MonitorInfo right{RECT{2560, 0, 4480, 1080}, RECT{2560, 0, 4480, 1080}, 96, false};
    SetFakeMonitors({left, right});
    EXPECT_EQ(GetMainMonitorDPI(), 144);
    EXPECT_EQ(CDPI::GetMainMonitorDPI(), 144);
    // The rectangle 2400–3000 overlaps the left monitor by 160 px and the right one by 440 px, so
    // the right one is answered.
    EXPECT_EQ(MonitorFromRect(RECT{2400, 0, 3000, 100}).rcMonitor, right.rcMonitor);
    // x = 5000 lies past both monitors; the nearest is the right one, which ends at 4480.
    EXPECT_EQ(MonitorFromPoint(POINT{5000, 50}).rcMonitor, right.rcMonitor);
    EXPECT_EQ(tqn::DeviceInfo::ScreenSize(), "2560*1440");
    ::setenv("VANTOR_DPI", "120", 1);
    EXPECT_EQ(GetMainMonitorDPI(), 120);
    ::setenv("VANTOR_DPI", "bad", 1);
    EXPECT_EQ(GetMainMonitorDPI(), 144);
    ::unsetenv("VANTOR_DPI");
    SetFakeMonitors({});
    // An empty list brings back the single default 1920 by 1080 monitor.
    EXPECT_EQ(GetMonitors().front().rcMonitor, (RECT{0, 0, 1920, 1080}));
}

TEST(WindowCreate, ASkinThatCannotBeBuiltFailsTheCreationAndIconsLoadOncePerFile) {
    ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
    TestWindow broken(L"<Window><Unclosed></Window>");
    // An unparsable skin makes Create return a null handle, yet the window still got its final
    // message and no top-level window is left.
    EXPECT_EQ(broken.Create(HWND{}, L"broken", WS_POPUP | WS_VISIBLE, 0), HWND{});
    EXPECT_TRUE(broken.final_message);
    EXPECT_TRUE(GetTopLevelWindows().empty());

    // A 1x1 PNG.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
        0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "duilib_icon";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "icon.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    const HICON icon = LoadIconFile((dir / "icon.png").wstring());
    EXPECT_NE(icon, nullptr);
    // A second load of the same path returns the same handle, and a missing file gives nullptr.
    EXPECT_EQ(LoadIconFile((dir / "icon.png").wstring()), icon);
    EXPECT_EQ(LoadIconFile((dir / "missing.ico").wstring()), nullptr);
    TestWindow w;
    ASSERT_NE(w.Create(HWND{}, L"icon", WS_POPUP, 0), HWND{});
    // Sets the big icon to the loaded one and clears the small one with zero.
    w.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    w.SendMessage(WM_SETICON, ICON_SMALL, 0);
    std::filesystem::remove_all(dir);
    CPaintManagerUI::Term();
}

// A worker thread asks the UI thread for a message box through SendMessage and waits for the answer;
// the box runs its modal loop inside the sent message.
TEST_F(WindowInput, AWorkersBoxIsMadeOnTheUiThreadThroughSendMessage) {
    // Two private ids: one asks for the box, the other makes the box press its own close button
    // once its loop is running.
    constexpr UINT kAskBox = WM_USER + 30;
    constexpr UINT kPressOk = WM_USER + 31;
    std::thread::id box_thread;
    w.on_custom = [&](UINT msg, WPARAM, LPARAM, LRESULT& result) {
        if (msg != kAskBox) {
            return false;
        }
        box_thread = std::this_thread::get_id();
        TestWindow box(kInputSkin);
        box.Create(w, L"box", WS_POPUP, 0);
        box.on_custom = [&](UINT m, WPARAM, LPARAM, LRESULT&) {
            if (m == kPressOk) {
                // Lays out the box first so Center reads the close button's real rectangle.
                box.GetPaintManager().RunLoopTurnWork();
                InjectClick(box, Center(box.GetPaintManager().FindControl(L"closebtn")));
            }
            return false;
        };
        // Posted before ShowModal so it is delivered by the box's own modal loop, which then ends
        // with the close button's IDOK.
        box.PostMessage(kPressOk);
        // The modal result becomes the reply that the worker's SendMessage returns.
        result = static_cast<LRESULT>(box.ShowModal());
        return true;
    };
    std::atomic<bool> answered{false};
    LRESULT answer = 0;
    bool sent = false;
    std::thread worker([&] {
        // The worker blocks here until the UI thread's handler, including the nested modal loop,
        // has returned.
        sent = winmsg::SendMessage(w, kAskBox, 0, 0, &answer);
        answered = true;
    });
    // The test thread must pump its loop; the worker's SendMessage is only served from it.
    EXPECT_EQ(RunLoopUntil([&] { return answered.load(); }), 0);
    worker.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(answer, static_cast<LRESULT>(IDOK));
    EXPECT_EQ(box_thread, std::this_thread::get_id());
}

}  // namespace
