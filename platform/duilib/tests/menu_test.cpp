// Menus opened from a window and from its tray icon: placement, forwarded clicks, leave and focus loss.
#include <duilib/fake_tray_host.h>
#include <duilib/menu.h>

#include "popup_test_support.h"
#include "window_test_support.h"

namespace {

using namespace DuiLib;
using duitest::Center;
using duitest::Pump;
using duitest::TestWindow;

// Three 120 x 30 entries stack to a 120 x 90 menu at 96 DPI, or 180 x 135 at 144 DPI (150 %); the
// disabled entry still takes its 30 pixels.
const wchar_t* kMenuSkin =
    LR"(<Window><Menu name="menu">
  <MenuElement name="menu_open" text="Open" width="120" height="30"/>
  <MenuElement name="menu_exit" text="Exit" width="120" height="30"/>
  <MenuElement name="menu_off" text="Off" width="120" height="30" enabled="false"/>
</Menu></Window>)";

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        ASSERT_NE(main.Create(HWND{}, L"main", WS_POPUP | WS_VISIBLE, 0, 100, 100, 10, 10), HWND{});
        main.GetPaintManager().RunLoopTurnWork();
    }
    // The handler is dropped first because its captures can refer to locals of the test that just
    // ended; the tray host and monitors are reset so the next test starts from none.
    void TearDown() override {
        main.on_custom = nullptr;
        SetTrayHost(nullptr);
        SetFakeMonitors({});
        CPaintManagerUI::Term();
    }

    // GetWindowRect gives screen coordinates, so the result compares directly with the expected
    // placements.
    RECT MenuRect(const CMenuWnd& menu) {
        RECT rc;
        EXPECT_TRUE(GetWindowRect(menu.GetHWND(), &rc));
        return rc;
    }
    // The element's centre in the menu's client coordinates.
    POINT ElementAt(CMenuWnd& menu, const wchar_t* name) {
        // A loop turn runs first so the element has been laid out before its rectangle is read.
        menu.GetPaintManager().RunLoopTurnWork();
        CControlUI* c = menu.GetPaintManager().FindControl(name);
        EXPECT_NE(c, nullptr);
        // A missing element has already failed the test above; the empty point only lets the
        // caller continue.
        return c ? Center(c->GetPos()) : POINT{};
    }
    bool SawCustom(UINT msg) {
        for (const auto& [m, w] : main.custom_seen) {
            if (m == msg) {
                return true;
            }
        }
        return false;
    }

    TestWindow main;
};

// Each case traces the placement: for example, at 144 DPI a Left|Bottom point (500,600) is the
// bottom-left corner of a 180 x 135 menu, giving (500,465)-(680,600).
TEST_F(Menus, TheAlignmentSaysWhichCornerThePointIsAndTheMenuOpensWhereTheWorkAreaHasRoom) {
    const MonitorInfo screen{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1080}, 96, true};
    // Work areas too small for the 90 px menu on either side of the point.
    const MonitorInfo low{RECT{0, 0, 800, 120}, RECT{0, 0, 800, 120}, 96, true};
    // The work area (y 10 to 110) is narrower than the monitor, so placement must use it rather
    // than the monitor bounds.
    const MonitorInfo panels{RECT{0, 0, 800, 120}, RECT{0, 10, 800, 110}, 96, true};
    struct Case {
        MonitorInfo monitor;
        int dpi;
        POINT pt;
        UINT align;
        RECT expected;
    } cases[] = {
        {screen, 96, {500, 600}, eMenuAlignment_Left | eMenuAlignment_Top, {500, 600, 620, 690}},
        {screen, 96, {500, 600}, eMenuAlignment_Left | eMenuAlignment_Bottom, {500, 510, 620, 600}},
        {screen, 96, {500, 600}, eMenuAlignment_Right | eMenuAlignment_Top, {380, 600, 500, 690}},
        {screen, 144, {500, 600}, eMenuAlignment_Left | eMenuAlignment_Top, {500, 600, 680, 735}},
        {screen, 144, {500, 600}, eMenuAlignment_Left | eMenuAlignment_Bottom, {500, 465, 680, 600}},
        // No room below and right of the point near the bottom-right corner: above and left of it.
        {screen, 96, {1880, 1060}, eMenuAlignment_Left | eMenuAlignment_Top, {1760, 970, 1880, 1060}},
        // No room above or left of it near the top-left corner: below and right of it.
        {screen, 144, {10, 50}, eMenuAlignment_Right | eMenuAlignment_Bottom, {10, 50, 190, 185}},
        // Room on neither side: the side with more, moved inside the work area.
        {low, 96, {400, 50}, eMenuAlignment_Left | eMenuAlignment_Bottom, {400, 30, 520, 120}},
        {low, 96, {400, 70}, eMenuAlignment_Left | eMenuAlignment_Top, {400, 0, 520, 90}},
        {panels, 96, {400, 5}, eMenuAlignment_Left | eMenuAlignment_Bottom, {400, 10, 520, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.pt.x << "," << c.pt.y << " align " << c.align << " dpi " << c.dpi);
        // Monitor and DPI are set before Init because the placement is computed there.
        SetFakeMonitors({c.monitor});
        main.GetPaintManager().SetDPI(c.dpi);
        auto menu = std::make_shared<CMenuWnd>();
        ASSERT_TRUE(menu->Init(nullptr, kMenuSkin, c.pt, &main.GetPaintManager(), nullptr, c.align));
        EXPECT_EQ(MenuRect(*menu), c.expected);
        // The initial size must follow the scaled height, not the unscaled 90 from the skin.
        EXPECT_EQ(menu->GetPaintManager().GetInitSize().cy, c.expected.Height());
        EXPECT_TRUE(IsWindowVisible(menu->GetHWND()));
    }
}

TEST_F(Menus, ElementsAddedLaterCountWhenTheMenuIsResized) {
    auto menu = std::make_shared<CMenuWnd>();
    ASSERT_TRUE(menu->Init(nullptr, kMenuSkin, POINT{300, 300}, &main.GetPaintManager()));
    ASSERT_NE(menu->GetMenuUI(), nullptr);
    auto extra = std::make_unique<CMenuElementUI>();
    extra->SetFixedWidth(200);
    extra->SetFixedHeight(41);
    // The menu takes ownership of the element; the window does not resize until ResizeMenu.
    ASSERT_TRUE(menu->GetMenuUI()->Add(std::move(extra)));
    menu->ResizeMenu();
    // The width becomes the widest element (200) and the height the sum, 90 + 41 = 131.
    EXPECT_EQ(MenuRect(*menu), (RECT{300, 300, 500, 431}));
}

TEST_F(Menus, AClickReachesTheOpenersNotifyMapAndClosesTheMenuButADisabledEntryDoesNothing) {
    // The entry starts unchecked so the test can see the click set it.
    MenuCheckInfo checks{{L"menu_exit", {L"menu_exit", false}}};
    auto menu = std::make_shared<CMenuWnd>();
    ASSERT_TRUE(menu->Init(nullptr, kMenuSkin, POINT{300, 300}, &main.GetPaintManager(), &checks));
    const HWND wnd = menu->GetHWND();

    // The disabled entry comes first: it must neither reach the opener nor close the menu.
    ASSERT_TRUE(InjectClick(wnd, ElementAt(*menu, L"menu_off")));
    Pump();
    EXPECT_TRUE(main.clicks.empty());
    EXPECT_TRUE(IsWindow(wnd));

    ASSERT_TRUE(InjectClick(wnd, ElementAt(*menu, L"menu_exit")));
    Pump();
    EXPECT_EQ(main.clicks, std::vector<std::string>{"menu_exit"});
    EXPECT_TRUE(checks[L"menu_exit"].bChecked);
    // Only the window is destroyed; the shared pointer still holds the CMenuWnd, whose menu
    // control is cleared.
    EXPECT_FALSE(IsWindow(wnd));  // closed; the object lives on with its holder
    EXPECT_EQ(menu->GetMenuUI(), nullptr);
}

TEST_F(Menus, LeavingPostsToTheParentAndLosingTheFocusClosesTheWindowOnly) {
    auto menu = std::make_shared<CMenuWnd>();
    ASSERT_TRUE(menu->Init(nullptr, kMenuSkin, POINT{300, 300}, &main.GetPaintManager()));
    const HWND wnd = menu->GetHWND();
    // A move over an entry comes before the leave, so the menu has a hover to lose.
    ASSERT_TRUE(InjectMouseMove(wnd, ElementAt(*menu, L"menu_open")));
    ASSERT_TRUE(InjectMouseLeave(wnd));
    Pump();
    EXPECT_TRUE(SawCustom(kMenuMouseLeaveMessage));
    EXPECT_TRUE(IsWindow(wnd));

    ASSERT_TRUE(InjectFocusLost(wnd));
    Pump();
    EXPECT_FALSE(IsWindow(wnd));
    // After focus loss the test's pointer is the last owner, so resetting it frees the object.
    std::weak_ptr<CMenuWnd> weak = menu;
    menu.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(Menus, AMenuWhoseOpenerIsGoneForwardsAndPostsNothing) {
    TestWindow opener;
    ASSERT_NE(opener.Create(HWND{}, L"opener", WS_POPUP | WS_VISIBLE, 0, 0, 0, 10, 10), HWND{});
    auto menu = std::make_shared<CMenuWnd>();
    ASSERT_TRUE(menu->Init(nullptr, kMenuSkin, POINT{300, 300}, &opener.GetPaintManager()));
    const POINT at = ElementAt(*menu, L"menu_open");
    // The opener goes before any input, so the menu's forwarding target no longer exists.
    ASSERT_TRUE(DestroyWindow(opener.GetHWND()));
    Pump();
    // The menu may have closed with its opener; input is injected only if it is still a window.
    if (IsWindow(menu->GetHWND())) {
        InjectMouseLeave(menu->GetHWND());
        InjectClick(menu->GetHWND(), at);
        Pump();
    }
    EXPECT_TRUE(opener.clicks.empty());
}

TEST_F(Menus, TheTrayIconsContextMenuOpensTheTrayMenuUpwardsFromItsPoint) {
    auto tray_host = std::make_shared<FakeTrayHost>();
    SetTrayHost(tray_host);
    TrayIcon tray;
    tray.Init(main.GetHWND(), std::wstring(200, L'x'), L"/icons/launcher.png");
    // A 200-character tip is cut to the maximum length.
    EXPECT_EQ(tray.Data().tip.size(), kTrayTipMaxChars);
    EXPECT_EQ(tray.Data().id, 1034u);
    ASSERT_TRUE(tray.Add());

    std::shared_ptr<CMenuWnd> tray_menu;
    main.on_custom = [&](UINT msg, WPARAM id, LPARAM l, LRESULT&) {
        // Only a right-button release on this icon opens the menu; anything else is left to other
        // handlers.
        if (msg != kTrayCallbackMessage || id != kTrayIconId || l != WM_RBUTTONUP) {
            return false;
        }
        // As the main window does: the point is the menu's bottom-left corner.
        tray_menu = std::make_shared<CMenuWnd>();
        tray_menu->Init(nullptr, kMenuSkin, GetTrayEventPoint(), &main.GetPaintManager(), nullptr,
                        eMenuAlignment_Left | eMenuAlignment_Bottom);
        return true;
    };
    ASSERT_TRUE(tray_host->Send(WM_RBUTTONUP, POINT{700, 1040}));
    Pump();
    ASSERT_NE(tray_menu, nullptr);
    // With Left|Bottom, (700,1040) is the bottom-left corner: 120 wide and 90 high upwards.
    EXPECT_EQ(MenuRect(*tray_menu), (RECT{700, 950, 820, 1040}));

    EXPECT_TRUE(tray.Remove());
    EXPECT_TRUE(tray_host->icons.empty());
    // Once the host reports no tray, adding the icon fails.
    tray_host->has_tray = false;
    EXPECT_FALSE(tray.Add());
}

}  // namespace
