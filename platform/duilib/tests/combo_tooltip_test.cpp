// The combo's drop-down and tooltips: pop-ups that open from a control of a window.
#include <duilib/system_message_box.h>

#include "popup_test_support.h"
#include "window_test_support.h"

namespace {

using namespace DuiLib;
using duitest::Center;
using duitest::FakeClock;
using duitest::NotifyRecorder;
using duitest::Pump;
using duitest::TestWindow;

// The combo is 30 high with a drop box of at most 100 and three entries; "tipped" has a tooltip,
// and "plain" has none.
const wchar_t* kComboSkin =
    LR"(<Window size="300,200">
  <VerticalLayout name="root">
    <Combo name="combo" height="30" dropboxsize="0,100">
      <ListLabelElement text="one"/><ListLabelElement text="two"/><ListLabelElement text="three"/>
    </Combo>
    <Button name="tipped" height="40" tooltip="Open the game folder"/>
    <Button name="plain" height="40"/>
  </VerticalLayout>
</Window>)";

// The window is created at screen position (100, 100), so a client point maps to screen by adding
// 100 to each coordinate. The clock is declared before the window so that it is built first and
// destroyed last.
class Popups : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        ASSERT_NE(w.Create(HWND{}, L"popups", WS_POPUP | WS_VISIBLE, 0, 100, 100, 10, 10), HWND{});
        // One loop turn lays the tree out; At depends on the positions it gives.
        w.GetPaintManager().RunLoopTurnWork();
        w.GetPaintManager().AddNotifier(&recorder);
        combo = dynamic_cast<CComboUI*>(w.GetPaintManager().FindControl(L"combo"));
        ASSERT_NE(combo, nullptr);
    }
    void TearDown() override {
        w.GetPaintManager().RemoveNotifier(&recorder);
        CPaintManagerUI::Term();
    }
    // Returns the centre of a named control in client coordinates of the main window.
    POINT At(const wchar_t* name) { return Center(w.GetPaintManager().FindControl(name)->GetPos()); }

    FakeClock clock;
    TestWindow w{kComboSkin};
    NotifyRecorder recorder;
    CComboUI* combo = nullptr;
};

TEST_F(Popups, TheDropDownOpensBelowTheComboAndAClickChoosesAndClosesIt) {
    ASSERT_TRUE(InjectClick(w, At(L"combo")));
    const HWND drop = combo->GetDropWindow();
    ASSERT_NE(drop, HWND{});
    RECT rc;
    ASSERT_TRUE(GetWindowRect(drop, &rc));
    // The combo's width, below it, and no taller than its three entries of 24 (the drop box allows 100:
    // the rest would be an unpainted strip).
    EXPECT_EQ(rc, (RECT{100, 130, 400, 130 + 3 * 24}));

    // In the drop window's client coordinates y = 36 lies in the second 24-px entry, which spans
    // 24 to 48.
    ASSERT_TRUE(InjectClick(drop, POINT{20, 24 + 12}));  // the second entry
    // The pump delivers the selection notification to the main window's notifiers.
    Pump({&w.GetPaintManager()});
    EXPECT_EQ(recorder.Of(DUI_MSGTYPE_ITEMSELECT), std::vector<WPARAM>{1});
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(combo->GetText(), L"two");
    EXPECT_FALSE(IsWindow(drop));
}

TEST_F(Popups, TheDropDownIsCutToTheDropBoxHeightWhenItsEntriesNeedMore) {
    combo->SetDropBoxSize(SIZE{0, 50});
    ASSERT_TRUE(InjectClick(w, At(L"combo")));
    const HWND drop = combo->GetDropWindow();
    ASSERT_NE(drop, HWND{});
    RECT rc;
    ASSERT_TRUE(GetWindowRect(drop, &rc));
    // The drop box allows 50, so the bottom is 130 + 50 = 180 rather than 130 + 72.
    EXPECT_EQ(rc, (RECT{100, 130, 400, 180}));
}

TEST_F(Popups, ArrowKeysChooseInTheOpenDropDownAndOnTheClosedComboAndFocusLossCloses) {
    ASSERT_TRUE(InjectClick(w, At(L"combo")));
    HWND drop = combo->GetDropWindow();
    ASSERT_NE(drop, HWND{});
    // From no selection, the first press selects entry 0 and the next two entries 1 and 2.
    for (int i = 0; i < 4; ++i) {  // the fourth goes past the last item: nothing
        ASSERT_TRUE(InjectKey(drop, VK_DOWN, true));
    }
    EXPECT_TRUE(IsWindow(drop));
    ASSERT_TRUE(InjectFocusLost(drop));
    Pump({&w.GetPaintManager()});
    EXPECT_FALSE(IsWindow(drop));
    EXPECT_EQ(combo->GetDropWindow(), HWND{});

    // After the drop window closes the combo keeps the focus, so an arrow key on the main window
    // still chooses, here going from 2 up to 1.
    ASSERT_TRUE(combo->IsFocused());
    ASSERT_TRUE(InjectKey(w, VK_UP, true));
    EXPECT_EQ(recorder.Of(DUI_MSGTYPE_ITEMSELECT), (std::vector<WPARAM>{0, 1, 2, 1}));
}

TEST_F(Popups, RemovingTheComboWhileItsDropDownIsOpenClosesIt) {
    ASSERT_TRUE(InjectClick(w, At(L"combo")));
    const HWND drop = combo->GetDropWindow();
    ASSERT_NE(drop, HWND{});
    auto* root = static_cast<CContainerUI*>(w.GetPaintManager().FindControl(L"root"));
    // Removing the combo from its parent while the drop window is open must close that window.
    ASSERT_TRUE(root->Remove(combo));
    Pump({&w.GetPaintManager()});
    EXPECT_FALSE(IsWindow(drop));
}

TEST_F(Popups, ATooltipShowsAfterTheDelayAndHidesOnLeaveAndOnPress) {
    CPaintManagerUI& pm = w.GetPaintManager();
    ASSERT_TRUE(InjectMouseMove(w, At(L"tipped")));
    // At 499 ms the delay of 500 has not elapsed yet; one more millisecond shows the tip.
    clock.Advance(499);
    Pump();
    EXPECT_EQ(pm.GetToolTipWindow(), HWND{});
    clock.Advance(1);
    Pump();
    const HWND tip = pm.GetToolTipWindow();
    ASSERT_NE(tip, HWND{});
    EXPECT_EQ(pm.GetToolTipText(), L"Open the game folder");
    RECT rc;
    ASSERT_TRUE(GetWindowRect(tip, &rc));
    POINT cursor = At(L"tipped");
    // GetWindowRect gives screen coordinates, so the cursor is converted before the tip is checked
    // to lie below it.
    ClientToScreen(w, &cursor);
    EXPECT_GT(rc.top, cursor.y);
    EXPECT_GT(rc.Width(), 0);

    // Moving onto a control without a tooltip hides the tip at once, and no tip comes later.
    ASSERT_TRUE(InjectMouseMove(w, At(L"plain")));  // a control without a tooltip
    EXPECT_EQ(pm.GetToolTipWindow(), HWND{});
    clock.Advance(1000);
    Pump();
    EXPECT_EQ(pm.GetToolTipWindow(), HWND{});

    ASSERT_TRUE(InjectMouseMove(w, At(L"tipped")));
    clock.Advance(500);
    Pump();
    ASSERT_NE(pm.GetToolTipWindow(), HWND{});
    // A press hides the tip at once; waiting afterwards does not bring it back while the pointer
    // stays there.
    ASSERT_TRUE(InjectMouseButton(w, At(L"tipped"), MouseButton::Left, true));
    EXPECT_EQ(pm.GetToolTipWindow(), HWND{});
    ASSERT_TRUE(InjectMouseButton(w, At(L"tipped"), MouseButton::Left, false));
    clock.Advance(1000);
    Pump();
    EXPECT_EQ(pm.GetToolTipWindow(), HWND{});  // a press ends it until the pointer comes back
}

TEST_F(Popups, ATooltipFollowsThePointerNotTheFocus) {
    CPaintManagerUI& pm = w.GetPaintManager();
    ASSERT_TRUE(InjectMouseMove(w, At(L"tipped")));
    clock.Advance(200);
    Pump();
    // Losing focus 200 ms into the delay neither cancels nor restarts it: the tip still shows at
    // 500 ms.
    w.SendMessage(WM_KILLFOCUS);  // the pointer rests on the control while the focus goes elsewhere
    clock.Advance(300);
    Pump();
    ASSERT_NE(pm.GetToolTipWindow(), HWND{}) << "a focus change before the delay";
    w.SendMessage(WM_KILLFOCUS);
    clock.Advance(1000);
    Pump();
    EXPECT_NE(pm.GetToolTipWindow(), HWND{}) << "a focus change after the delay";
    // Another window taking the pointer takes the tooltip along.
    w.SendMessage(WM_CAPTURECHANGED);
    EXPECT_EQ(pm.GetToolTipWindow(), HWND{});
    clock.Advance(1000);
    Pump();
    EXPECT_EQ(pm.GetToolTipWindow(), HWND{});
}

}  // namespace

namespace {

TEST(SystemMessageBox, WithoutADisplayTheTextGoesToStandardError) {
    // In headless mode the call reports false and writes "title: text" plus a newline to standard
    // error.
    ASSERT_TRUE(DuiLib::SetDisplayMode(DuiLib::DisplayMode::Headless));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DuiLib::ShowSystemMessageBox("message", "ver.dat file does not exist"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "message: ver.dat file does not exist\n");
}

}  // namespace

namespace {

// Two windows of one thread: the pointer leaves the first without its leave arriving (as under a modal
// window) and rests on a control of the second; only the second window's tooltip stays up.
TEST(ToolTips, OneTooltipAtATimeAcrossWindows) {
    ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
    FakeClock clock;
    {
        TestWindow first{kComboSkin};
        TestWindow second{kComboSkin};
        ASSERT_NE(first.Create(HWND{}, L"first", WS_POPUP | WS_VISIBLE, 0, 0, 0, 10, 10), HWND{});
        // The second window sits 400 px right of the first, so the same skin's controls do not
        // overlap on screen.
        ASSERT_NE(second.Create(HWND{}, L"second", WS_POPUP | WS_VISIBLE, 0, 400, 0, 10, 10), HWND{});
        CPaintManagerUI& one = first.GetPaintManager();
        CPaintManagerUI& two = second.GetPaintManager();
        one.RunLoopTurnWork();
        two.RunLoopTurnWork();
        const POINT tipped = Center(one.FindControl(L"tipped")->GetPos());

        ASSERT_TRUE(InjectMouseMove(first, tipped));
        clock.Advance(500);
        Pump();
        ASSERT_NE(one.GetToolTipWindow(), HWND{});

        ASSERT_TRUE(InjectMouseMove(second, Center(two.FindControl(L"plain")->GetPos())));
        // A move in the second window hides the first window's tip, although the first receives no
        // leave.
        EXPECT_EQ(one.GetToolTipWindow(), HWND{}) << "the pointer is in another window";

        // Returning to the control whose tip was just hidden shows nothing new; only leaving for
        // "plain" and coming back starts the delay again.
        ASSERT_TRUE(InjectMouseMove(first, tipped));  // back: the same control, no new tooltip
        ASSERT_TRUE(InjectMouseMove(first, Center(one.FindControl(L"plain")->GetPos())));
        ASSERT_TRUE(InjectMouseMove(first, tipped));
        clock.Advance(500);
        Pump();
        ASSERT_NE(one.GetToolTipWindow(), HWND{});
        ASSERT_TRUE(InjectMouseMove(second, Center(two.FindControl(L"tipped")->GetPos())));
        clock.Advance(500);
        Pump();
        EXPECT_NE(two.GetToolTipWindow(), HWND{});
        // Once the second window shows its tip, the first window's tip is hidden, so only one is
        // up.
        EXPECT_EQ(one.GetToolTipWindow(), HWND{});

        ASSERT_TRUE(InjectMouseLeave(second));
        EXPECT_EQ(two.GetToolTipWindow(), HWND{});
    }
    CPaintManagerUI::Term();
}

}  // namespace
