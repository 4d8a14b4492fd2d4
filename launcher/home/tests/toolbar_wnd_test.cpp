// The toolbar and navigation-link controls in the real main window, headless, over the shipped skin with the
// real content controller as its home page: buttons, URLs, clicks through command 7, the pop-up menu with
// injected mouse moves, and golden images at 100 % and 150 %.
#include <cairo.h>
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/launcher_option.h"
#include "duilib/testing/golden.h"
#include "home/launcher_wnd_ctrl.h"
#include "home/navigation_link_mgr.h"
#include "home/navigation_link_wnd.h"
#include "home/toolbar_mgr.h"
#include "home/toolbar_wnd.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "store/store_host.h"
#include "testkit/temp_dir.h"
#include "tqn/conf.h"
#include "ui/launcher_wnd.h"
#include "winmsg/loop.h"

namespace toolbar_wnd_test {

using namespace DuiLib;
namespace fs = std::filesystem;

// Reports the language en, so the cached files and image folders used by the tests are the en
// ones.
class EnglishStoreHost : public lau::IStoreHost {
public:
    std::string CurrentLanguage() override { return "en"; }
    void SaveLastLangName(const std::string&) override {}
    bool HasUpgradeCtrl() override { return false; }
};

// Pixels closer than 14 px to (25, 25) get 0xFFFFFFFF and the rest get the template's colour, so a
// 50 x 50 icon shows a centred disc and larger pictures show it only near their top-left corner.
template <std::uint32_t Colour>
std::uint32_t Tile(int x, int y) {
    const int dx = x - 25;
    const int dy = y - 25;
    if (dx * dx + dy * dy < 14 * 14)
        return 0xFFFFFFFF;
    return Colour;
}

// SetUp writes this into the configuration as idfa; the expected type 3 URLs end with it as
// visitor_uid.
constexpr const char* kGuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

class HomeLinkControls : public ::testing::Test {
protected:
    // Runs headless with a fake tray and the shipped resources and English texts, then writes the
    // test icons into the image folders the cached records name. dir_ and env_ are members, so the
    // program folder already exists when SetUp writes into it.
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        SetTrayHost(std::make_shared<FakeTrayHost>());
        CResourceManager::GetInstance()->ResetResourceMap();
        CPaintManagerUI::SetResourcePath(L"" VANTOR_RESOURCE_DIR "/");
        CPaintManagerUI::RemoveAllSharedImages();
        ASSERT_NE(CResourceManager::GetInstance()->LoadResource(L"res.xml"), 0);
        const std::string texts = testkit::ReadFile(VANTOR_RESOURCE_DIR "/lang/en.json");
        CResourceManager::GetInstance()->LoadLanguage(texts.c_str());
        lau::SetStoreHost(std::make_shared<EnglishStoreHost>());
        options_->SetLanguage("en");
        tqn::Conf::Instance()->Update([](tqn::Conf& conf) { conf.idfa = kGuid; });
        duitest::WritePng(Icon("red.png"), 50, 50, Tile<0xFFC03030>);
        duitest::WritePng(Icon("red_hover.png"), 50, 50, Tile<0xFFFF6060>);
        duitest::WritePng(Icon("blue.png"), 50, 50, Tile<0xFF3050C0>);
        duitest::WritePng(Icon("green.png"), 50, 50, Tile<0xFF30A050>);
        duitest::WritePng(Icon("picture.png"), 200, 200, Tile<0xFF806020>);
        duitest::WritePng(LinkIcon("left.png"), 80, 80, Tile<0xFF9040B0>);
        duitest::WritePng(LinkIcon("right.png"), 80, 80, Tile<0xFF40A0B0>);
    }
    // painter_ is built over the window's paint manager, so it goes before the window. The
    // singletons, records and global hosts are reset so nothing carries into the next test.
    void TearDown() override {
        painter_.reset();
        Destroy();
        CSettingMgr::GetInstance().RemoveToolbarNode("en");
        CSettingMgr::GetInstance().RemoveNavigationLinkNode("en");
        CToolbarMgr::GetInstance().Parse("{}");
        NavigationLinkMgr::GetInstance().Parse("{}");
        CResourceManager::GetInstance()->ResetResourceMap();
        CPaintManagerUI::RemoveAllSharedImages();
        SetTrayHost(nullptr);
        CPaintManagerUI::Term();
        SetFakeMonitors({});
        lau::SetStoreHost(nullptr);
    }

    // Folders with the trailing slash, as the records keep them.
    std::string ImageDir() const { return dir_.Sub("temp/launcher/toolbar_image_temp/en") + "/"; }
    std::string LinkImageDir() const { return dir_.Sub("temp/launcher/navigationlink_image_temp/en") + "/"; }
    std::string Icon(const std::string& name) const {
        fs::create_directories(ImageDir());
        return ImageDir() + name;
    }
    std::string LinkIcon(const std::string& name) const {
        fs::create_directories(LinkImageDir());
        return LinkImageDir() + name;
    }
    // The cached toolbar of an earlier start: its file and its settings record.
    void CacheToolbar(const std::string& items) {
        const fs::path file = dir_.path() / "save" / "toolbar" / "en.json";
        fs::create_directories(file.parent_path());
        testkit::WriteFile(file, R"({"toolbar": )" + items + "}");
        // The record points the store at the written file and at the image folder filled in SetUp;
        // the window reads both when it is created.
        CSettingMgr::GetInstance().SaveToolbarNode("en", ImageNodeInfo{"", "", file.string(), ImageDir()});
    }
    void CacheLinks(const std::string& links) {
        const fs::path file = dir_.path() / "save" / "navigationlink" / "en.json";
        fs::create_directories(file.parent_path());
        testkit::WriteFile(file, R"({"navigationlink": )" + links + "}");
        CSettingMgr::GetInstance().SaveNavigationLinkNode(
            "en", ImageNodeInfo{"", "", file.string(), LinkImageDir()});
    }

    // One primary fake monitor of 2560 x 1440 at the given dpi, so 144 makes the window scale by
    // 150 %. execute_cmd records "id param1" plus " param2" when param2 is set, and reports
    // success.
    void Create(int dpi = 96) {
        MonitorInfo monitor;
        monitor.rcMonitor = RECT{0, 0, 2560, 1440};
        monitor.rcWork = monitor.rcMonitor;
        monitor.dpi = dpi;
        monitor.primary = true;
        SetFakeMonitors({monitor});
        lau::LauncherWndCtrl::Services services;
        services.options = options_;
        services.execute_cmd = [this](int id, const std::string& param1, const std::string& param2) {
            commands_.push_back(std::to_string(id) + " " + param1 + (param2.empty() ? "" : " " + param2));
            return true;
        };
        ctrl_ = std::make_shared<lau::LauncherWndCtrl>(std::move(services));
        GAMELAUNCHER::LauncherWndHost host;
        host.home_page = ctrl_;
        wnd_ = std::make_shared<GAMELAUNCHER::CLauncherWnd>(options_, std::move(host));
        // The window has no parent; Turn then drains the queue so the home page has built its
        // controls before the test looks.
        ASSERT_NE(wnd_->Create(HWND{}, L"", WS_POPUP, 0), HWND{});
        Turn();
    }
    void Destroy() {
        if (wnd_ && IsWindow(wnd_->GetHWND()))
            DestroyWindow(wnd_->GetHWND());
        wnd_.reset();
        Turn();
    }
    // One turn of the loop: dispatches every queued message, then runs the deferred work of the
    // main window and, while the toolbar's menu window is alive, of the menu.
    void Turn() {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message))
            winmsg::DispatchMessage(message);
        if (wnd_ && IsWindow(wnd_->GetHWND()))
            wnd_->GetPaintManager().RunLoopTurnWork();
        // Destroy resets wnd_ before calling Turn, so Toolbar must cope with no window.
        if (CToolbarWnd* bar = Toolbar(); bar && bar->GetMenu() && IsWindow(bar->GetMenu()->GetHWND()))
            bar->GetMenu()->GetPaintManager().RunLoopTurnWork();
    }
    CControlUI* Find(const wchar_t* name) const { return wnd_->GetPaintManager().FindControl(name); }
    // Returns nullptr when there is no window or the control is not a CToolbarWnd.
    CToolbarWnd* Toolbar() const {
        return wnd_ ? dynamic_cast<CToolbarWnd*>(Find(L"toolbar_layout")) : nullptr;
    }
    NavigationLinkWnd* Links() const {
        return dynamic_cast<NavigationLinkWnd*>(Find(L"navigationlink_layout"));
    }
    // Direct children of the container in order; empty when the container is missing.
    std::vector<std::wstring> ButtonNames(const wchar_t* container) const {
        std::vector<std::wstring> names;
        auto* inner = dynamic_cast<CContainerUI*>(Find(container));
        for (int i = 0; inner && i < inner->GetCount(); ++i)
            names.push_back(inner->GetItemAt(i)->GetName());
        return names;
    }
    POINT Centre(CControlUI* control) const {
        const RECT rc = control->GetPos();
        return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    }
    // Injects a real pointer move at client coordinates, then turns the loop so hover handling
    // runs.
    void MoveTo(POINT pt) {
        ASSERT_TRUE(InjectMouseMove(wnd_->GetHWND(), pt));
        Turn();
    }
    // A menu window that exists but is hidden counts as not shown.
    bool MenuShown() const {
        CMenuWnd* menu = Toolbar()->GetMenu();
        return menu && IsWindow(menu->GetHWND()) && IsWindowVisible(menu->GetHWND());
    }
    std::vector<int> EntryHeights() const {
        std::vector<int> heights;
        CMenuUI* menu = Toolbar()->GetMenu()->GetMenuUI();
        for (int i = 0; menu && i < menu->GetCount(); ++i)
            heights.push_back(menu->GetItemAt(i)->GetFixedHeight());
        return heights;
    }
    // The part of a painted surface (window pixels) as an image of its own, for the golden images.
    static cairo_surface_t* Crop(cairo_surface_t* source, RECT rc) {
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rc.Width(), rc.Height());
        cairo_t* cr = cairo_create(out);
        cairo_set_source_surface(cr, source, -rc.left, -rc.top);
        cairo_paint(cr);
        cairo_destroy(cr);
        return out;
    }
    // Builds a new painter each call, invalidates the whole window and paints it. The surface
    // belongs to painter_, so a surface from an earlier call is gone once the next call replaces
    // the painter.
    cairo_surface_t* PaintWindow() {
        Turn();
        painter_ = std::make_unique<CCairoPainter>(wnd_->GetPaintManager());
        wnd_->GetPaintManager().Invalidate();
        painter_->PaintDirty();
        return painter_->GetSurface();
    }

    testkit::TempDir dir_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", dir_.path().string()};
    // The same options object is shared with the controller and the window.
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_ =
        std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    std::shared_ptr<lau::LauncherWndCtrl> ctrl_;
    std::shared_ptr<GAMELAUNCHER::CLauncherWnd> wnd_;
    std::unique_ptr<CCairoPainter> painter_;
    std::vector<std::string> commands_;
};

using ToolbarWndTest = HomeLinkControls;
using NavigationLinkWndTest = HomeLinkControls;

// The second item is hidden and the fourth names an icon that SetUp never writes, so only buttons
// 0 and 2 appear. The first item is type 3 with a tip id that has text in en.json.
const char* const kThreeItems = R"([
    {"url": "https://example.test/news", "type": 3, "icon": "https://cdn.test/i/red.png?v=1",
     "icon_hover": "https://cdn.test/i/red_hover.png", "tip": "TOOLBAR_TIP_NEWS"},
    {"url": "https://example.test/hidden", "icon": "https://cdn.test/i/blue.png", "is_show": 0},
    {"url": "https://example.test/q?a=1", "icon": "https://cdn.test/i/green.png", "tip": "NO_SUCH_TEXT"},
    {"url": "https://example.test/none", "icon": "https://cdn.test/i/missing.png"}])";

TEST_F(ToolbarWndTest, ButtonsForShownItemsWhoseIconIsThere) {
    CacheToolbar(kThreeItems);
    Create();
    // Buttons keep the index of their item, so the third item's button is toolbarbtn_2.
    EXPECT_EQ(ButtonNames(L"toolbar"), (std::vector<std::wstring>{L"toolbarbtn_0", L"toolbarbtn_2"}));
    CControlUI* first = Find(L"toolbarbtn_0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetToolTip(), L"News");
    EXPECT_EQ(Find(L"toolbarbtn_2")->GetToolTip(), L"NO_SUCH_TEXT") << "a tip without text shows the id";
    // The type 3 url gains locale and visitor_uid; the third item has no type and keeps its url as
    // given.
    EXPECT_EQ(first->GetUserData(),
              PULIB::Utf8ToWide(std::string("https://example.test/news?locale=en&visitor_uid=") + kGuid));
    EXPECT_EQ(Find(L"toolbarbtn_2")->GetUserData(), L"https://example.test/q?a=1");
    // The button takes the 50 px width of its icon.
    EXPECT_EQ(first->GetWidth(), 50);
    EXPECT_TRUE(Toolbar()->IsVisible());

    // A click runs command 7 with the URL; the store replaced and 1303 rebuild from scratch.
    ASSERT_TRUE(InjectClick(wnd_->GetHWND(), Centre(Find(L"toolbarbtn_2"))));
    Turn();
    EXPECT_EQ(commands_, std::vector<std::string>{"7 https://example.test/q?a=1"});

    ASSERT_TRUE(
        CToolbarMgr::GetInstance().Parse(R"({"toolbar": [{"icon": "https://cdn.test/missing.png"}]})"));
    // The new store holds one item whose icon is missing, so the rebuild leaves no buttons and
    // hides both the toolbar and its inner container.
    wnd_->PostMessage(GAMELAUNCHER::CLauncherWnd::kMsgToolbarReady);
    Turn();
    EXPECT_TRUE(ButtonNames(L"toolbar").empty());
    EXPECT_FALSE(Toolbar()->IsVisible());
    EXPECT_FALSE(Find(L"toolbar")->IsVisible());
}

TEST_F(ToolbarWndTest, TheSuffixAddsLocaleAndVisitorEncoded) {
    struct Case {
        const char* url;
        int type;
        const char* locale;
        const char* expected;
    };
    // Only type 3 gets the suffix. "&" joins it when the "?" is followed by query text without a
    // line break, while a bare trailing "?" or a query holding a newline gets a second "?". The
    // locale is percent-encoded: space, "&" and "=" become %20, %26 and %3D.
    const Case cases[] = {
        {"https://h/p", 3, "en", "https://h/p?locale=en&visitor_uid=V-1"},
        {"https://h/p?a=1", 3, "en", "https://h/p?a=1&locale=en&visitor_uid=V-1"},
        {"https://h/p?", 3, "en", "https://h/p??locale=en&visitor_uid=V-1"},
        {"https://h/p?\nx", 3, "en", "https://h/p?\nx?locale=en&visitor_uid=V-1"},
        {"https://h/p?a=1", 0, "en", "https://h/p?a=1"},
        {"https://h/p", 1, "en", "https://h/p"},
        {"", 3, "en", "?locale=en&visitor_uid=V-1"},
        {"https://h/p", 3, "zh CN&x=1", "https://h/p?locale=zh%20CN%26x%3D1&visitor_uid=V-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ApplyToolbarUrlSuffix(c.url, c.type, c.locale, "V-1"), c.expected);
    }
    // A long server text is handled without a regular expression's recursion.
    const std::string long_url = "https://h/p?" + std::string(1 << 20, 'a');
    // "&locale=en" (10) plus "&visitor_uid=v" (14) adds 24 characters to the 1 MiB query.
    EXPECT_EQ(ApplyToolbarUrlSuffix(long_url, 3, "en", "v").size(), long_url.size() + 24);
}

// The first item is a plain link and the second opens a menu of three link entries. The third has
// sub_menu_flag 2 and the fourth flag 1 with an empty menu, so only the second opens anything.
const char* const kMenuItems = R"([
    {"url": "https://example.test/a", "icon": "https://cdn.test/i/red.png"},
    {"url": "", "icon": "https://cdn.test/i/blue.png", "sub_menu_flag": 1, "sub_menu": [
        {"type": 0, "name": "Forum", "url": "https://example.test/forum"},
        {"type": 3, "name": "Guides", "url": "https://example.test/guides"},
        {"type": 0, "name": "Empty", "url": ""}]},
    {"url": "", "icon": "https://cdn.test/i/green.png", "sub_menu_flag": 2, "sub_menu": [
        {"type": 0, "name": "Never", "url": "https://example.test/never"}]},
    {"url": "", "icon": "https://cdn.test/i/red_hover.png", "sub_menu_flag": 1, "sub_menu": []}])";

TEST_F(ToolbarWndTest, HoveringAButtonWithAMenuOpensItBesideTheButton) {
    CacheToolbar(kMenuItems);
    Create();
    ASSERT_EQ(ButtonNames(L"toolbar").size(), 4u);

    // sub_menu_flag 2 and an empty menu: nothing opens.
    MoveTo(Centre(Find(L"toolbarbtn_2")));
    MoveTo(Centre(Find(L"toolbarbtn_3")));
    EXPECT_EQ(Toolbar()->GetMenu(), nullptr);

    CControlUI* button = Find(L"toolbarbtn_1");
    MoveTo(Centre(button));
    ASSERT_TRUE(MenuShown());
    // Link entries are 41 px high, the last 40 px, so 41 + 41 + 40 = 122, the menu's height.
    EXPECT_EQ(EntryHeights(), (std::vector<int>{41, 41, 40}));
    RECT menu_rect;
    ASSERT_TRUE(GetWindowRect(Toolbar()->GetMenu()->GetHWND(), &menu_rect));
    // The menu's top-left sits 215 px left of the button's left edge, level with its top, in
    // screen coordinates.
    POINT anchor{button->GetPos().left - 215, button->GetPos().top};
    ClientToScreen(wnd_->GetHWND(), &anchor);
    EXPECT_EQ(menu_rect.left, anchor.x);
    EXPECT_EQ(menu_rect.top, anchor.y);
    EXPECT_EQ(menu_rect.Height(), 122);

    // Moving left across the gap keeps the menu; the mouse on the menu too.
    MoveTo(POINT{button->GetPos().left - 10, Centre(button).y});
    EXPECT_TRUE(MenuShown());
    CMenuWnd* menu = Toolbar()->GetMenu();
    // The window under the menu hears the pointer arrive on the menu too (on X, the move that leaves it),
    // while the cursor as queried still lags behind in the gap.
    POINT on_entry{menu_rect.left + 60, menu_rect.top + 20};
    ScreenToClient(wnd_->GetHWND(), &on_entry);
    // SendMessage hands the move straight to the window without moving the injected cursor.
    wnd_->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(on_entry.x, on_entry.y));
    Turn();
    EXPECT_TRUE(MenuShown()) << "the pointer is on the menu";

    // An entry's click runs command 7 with its URL (type 3 with the suffix); an empty URL runs nothing.
    CMenuUI* entries = menu->GetMenuUI();
    auto entry_button = [&](int i) {
        return dynamic_cast<CContainerUI*>(dynamic_cast<CContainerUI*>(entries->GetItemAt(i))->GetItemAt(0))
            ->GetItemAt(0);
    };
    EXPECT_EQ(entry_button(0)->GetName(), L"tool_bar_menu");
    // Entry 2 has an empty url and runs nothing; entry 1 is type 3, so its url gets the suffix.
    // Both clicks go through the main window's paint manager.
    wnd_->GetPaintManager().SendNotify(entry_button(2), DUI_MSGTYPE_CLICK);
    wnd_->GetPaintManager().SendNotify(entry_button(1), DUI_MSGTYPE_CLICK);
    EXPECT_EQ(commands_, (std::vector<std::string>{
                             std::string("7 https://example.test/guides?locale=en&visitor_uid=") + kGuid}));

    // Elsewhere in the window: hidden, the window lives on, and no second menu opens while it lives.
    MoveTo(POINT{200, 300});
    EXPECT_FALSE(MenuShown());
    EXPECT_TRUE(IsWindow(menu->GetHWND()));
    MoveTo(Centre(button));
    // While its window exists the same menu object is kept, and hovering the button again does not
    // show it.
    EXPECT_EQ(Toolbar()->GetMenu(), menu);
    EXPECT_FALSE(MenuShown());

    // Once that window is gone, the next hover opens a new one; leaving it for another window (1029
    // with the pointer outside the main window) hides it, leaving it for the main window does not.
    DestroyWindow(menu->GetHWND());
    Turn();
    MoveTo(POINT{200, 300});
    MoveTo(Centre(button));
    ASSERT_TRUE(MenuShown());
    // With the pointer still over the main window, the leave message keeps the menu.
    wnd_->PostMessage(kMenuMouseLeaveMessage);
    Turn();
    EXPECT_TRUE(MenuShown()) << "the pointer is over the main window";
    RECT main_rect;
    GetWindowRect(wnd_->GetHWND(), &main_rect);
    // x = -100 lies left of the main window, so the same message now hides the menu.
    MoveTo(POINT{-100, Centre(button).y});
    wnd_->PostMessage(kMenuMouseLeaveMessage);
    Turn();
    EXPECT_FALSE(MenuShown());
}

TEST_F(ToolbarWndTest, PicturesAndTheBottomFlipAndLongNames) {
    // Link names 164 and 165 pixels wide in the menu's font: only the wider one gets a tooltip.
    CacheToolbar(R"([{"icon": "https://cdn.test/i/red.png", "sub_menu_flag": 1,
                      "sub_menu": [{"type": 0, "name": "x", "url": "https://h/x"}]}])");
    Create();
    MoveTo(Centre(Find(L"toolbarbtn_0")));
    ASSERT_TRUE(MenuShown());
    CPaintManagerUI& menu_pm = Toolbar()->GetMenu()->GetPaintManager();
    std::string narrow;
    std::string wide;
    // Runs of up to 39 of one glyph and 5 of another are measured in the menu's default font to
    // find the first texts exactly 164 and 165 px wide, so the test does not rest on one font's
    // metrics.
    const std::string glyphs = "Wmaeil.1 r";
    for (char a : glyphs) {
        for (char b : glyphs) {
            for (int x = 0; x < 40; ++x) {
                for (int y = 0; y < 6; ++y) {
                    const std::string text = std::string(x, a) + std::string(y, b);
                    const int cx = menu_pm.MeasureText(0, PULIB::Utf8ToWide(text), 0).cx;
                    if (cx == 164 && narrow.empty())
                        narrow = text;
                    if (cx == 165 && wide.empty())
                        wide = text;
                }
            }
        }
    }
    ASSERT_FALSE(narrow.empty());
    ASSERT_FALSE(wide.empty());
    // The first window only served to measure; it is destroyed before the real layout is built.
    Destroy();

    // Five pictures reach below the window: the menu's bottom-left corner sits 75 px above its lower edge.
    std::string pictures;
    // Three picture entries plus the narrow and wide link entries make five entries.
    for (int i = 0; i < 3; ++i)
        pictures += R"({"type": 1, "url": "https://cdn.test/i/picture.png"},)";
    CacheToolbar(R"([{"icon": "https://cdn.test/i/red.png"}, {"icon": "https://cdn.test/i/blue.png"},
        {"icon": "https://cdn.test/i/green.png", "sub_menu_flag": 1, "sub_menu": [)" +
                 pictures + R"({"type": 0, "name": ")" + narrow + R"(", "url": "https://h/n"},
        {"type": 0, "name": ")" +
                 wide + R"(", "url": "https://h/w"}]}])");
    Create();
    CControlUI* button = Find(L"toolbarbtn_2");
    MoveTo(Centre(button));
    ASSERT_TRUE(MenuShown());
    // Picture entries match the 200 x 200 picture.png, and link entries are 41 px with 40 for the
    // last: 3 * 200 + 41 + 40 = 681 px.
    EXPECT_EQ(EntryHeights(), (std::vector<int>{200, 200, 200, 41, 40}));
    CMenuUI* entries = Toolbar()->GetMenu()->GetMenuUI();
    EXPECT_FALSE(entries->GetItemAt(0)->IsEnabled()) << "a picture takes no click";
    auto tooltip = [&](int i) {
        return dynamic_cast<CContainerUI*>(dynamic_cast<CContainerUI*>(entries->GetItemAt(i))->GetItemAt(0))
            ->GetItemAt(0)
            ->GetToolTip();
    };
    EXPECT_EQ(tooltip(3), L"");
    EXPECT_EQ(tooltip(4), PULIB::Utf8ToWide(wide));
    RECT menu_rect;
    RECT main_rect;
    ASSERT_TRUE(GetWindowRect(Toolbar()->GetMenu()->GetHWND(), &menu_rect));
    ASSERT_TRUE(GetWindowRect(wnd_->GetHWND(), &main_rect));
    // The menu would reach below the window, so it is raised until its bottom sits 75 px above the
    // window's bottom; its left edge still follows the button.
    EXPECT_EQ(menu_rect.bottom, main_rect.bottom - 75);
    // Only x is compared, so the anchor's y of 0 does not matter.
    POINT anchor{button->GetPos().left - 215, 0};
    ClientToScreen(wnd_->GetHWND(), &anchor);
    EXPECT_EQ(menu_rect.left, anchor.x);
}

TEST_F(ToolbarWndTest, GoldenToolbarAndOpenMenu) {
    CacheToolbar(R"([
        {"icon": "https://cdn.test/i/red.png", "icon_hover": "https://cdn.test/i/red_hover.png"},
        {"icon": "https://cdn.test/i/blue.png", "sub_menu_flag": 1, "sub_menu": [
            {"type": 1, "url": "https://cdn.test/i/picture.png"},
            {"type": 0, "name": "Forum", "url": "https://h/f"},
            {"type": 0, "name": "Patch notes and known issues of the season", "url": "https://h/p"},
            {"type": 3, "name": "Guides", "url": "https://h/g"}]},
        {"icon": "https://cdn.test/i/green.png"}])");
    for (const auto& [dpi, suffix] : {std::pair{96, ""}, std::pair{144, "_150"}}) {
        SCOPED_TRACE(dpi);
        Create(dpi);
        // At 144 dpi the scale is 150, so s turns 100 % coordinates into window pixels, e.g.
        // s(1240) = 1860.
        const int scale = wnd_->GetPaintManager().GetScale();
        const auto s = [scale](int v) { return MulDiv(v, scale, 100); };
        // PaintWindow runs twice and only the second surface is cropped; the first is freed when
        // the second call replaces painter_.
        PaintWindow();
        cairo_surface_t* bar = Crop(PaintWindow(), RECT{s(1240), s(80), s(1340), s(360)});
        EXPECT_GOLDEN(bar, std::string("toolbar") + suffix);
        cairo_surface_destroy(bar);

        MoveTo(Centre(Find(L"toolbarbtn_1")));
        ASSERT_TRUE(MenuShown());
        {
            CMenuWnd* menu = Toolbar()->GetMenu();
            // The menu gets a painter of its own after one turn of its deferred work; the block
            // ends that painter before painter_ is reset and the window destroyed.
            menu->GetPaintManager().RunLoopTurnWork();
            CCairoPainter menu_painter(menu->GetPaintManager());
            menu->GetPaintManager().Invalidate();
            menu_painter.PaintDirty();
            EXPECT_GOLDEN(menu_painter.GetSurface(), std::string("toolbar_menu") + suffix);
        }
        painter_.reset();
        Destroy();
    }
}

TEST_F(NavigationLinkWndTest, AtMostTwoButtonsAndOnePushedRight) {
    struct Case {
        const char* name;
        const char* links;
        int dpi;
        int width;  // the control's width in window pixels
        std::vector<std::wstring> buttons;
        int padding;  // the first button's left padding at 100 % (read back scaled)
    };
    // The width in window pixels becomes a fixed width at 100 % through MulDiv(width, 100, scale),
    // so 300 px at 150 % gives 200. The expected padding is scaled the other way, 120 reading back
    // as 180 at 150 %. A lone link is pushed right, at most two buttons appear, and a missing icon
    // skips its button while the other keeps its index name.
    const Case cases[] = {
        {"one link, 300 px at 150 %",
         R"([{"url": "https://h/l", "icon": "https://c/left.png"}])",
         144,
         300,
         {L"navigationlinkbtn_0"},
         120},
        {"three links: two buttons",
         R"([{"url": "https://h/l", "icon": "https://c/left.png"}, {"url": "https://h/r", "icon": "https://c/right.png"},
             {"url": "https://h/3", "icon": "https://c/left.png"}])",
         96,
         176,
         {L"navigationlinkbtn_0", L"navigationlinkbtn_1"},
         0},
        {"first icon missing: one button, no padding",
         R"([{"icon": "https://c/none.png"}, {"url": "https://h/r", "icon": "https://c/right.png"}])",
         96,
         176,
         {L"navigationlinkbtn_1"},
         0},
        {"narrower than a button",
         R"([{"icon": "https://c/left.png"}])",
         96,
         60,
         {L"navigationlinkbtn_0"},
         0},
        {"no link", "[]", 96, 176, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheLinks(c.links);
        Create(c.dpi);
        NavigationLinkWnd* links = Links();
        ASSERT_NE(links, nullptr);
        const int scale = wnd_->GetPaintManager().GetScale();
        // The fixed width, the position and a fresh InitWindow rebuild the buttons for the case's
        // width.
        links->SetFixedWidth(MulDiv(c.width, 100, scale));
        links->SetPos(RECT{0, 0, c.width, 80});
        links->InitWindow();
        Turn();
        EXPECT_EQ(ButtonNames(L"navigationlink"), c.buttons);
        EXPECT_EQ(links->IsVisible(), !c.buttons.empty());
        if (!c.buttons.empty()) {
            EXPECT_EQ(Find(c.buttons[0].c_str())->GetPadding().left, MulDiv(c.padding, scale, 100));
        }
        Destroy();
    }

    // A click opens the link's page; a link without URL does nothing; 1304 rebuilds.
    CacheLinks(R"([{"icon": "https://c/left.png"}, {"url": "https://h/r", "icon": "https://c/right.png"}])");
    Create();
    // The first link has no url, so only the second click records command 7.
    wnd_->GetPaintManager().SendNotify(Find(L"navigationlinkbtn_0"), DUI_MSGTYPE_CLICK);
    wnd_->GetPaintManager().SendNotify(Find(L"navigationlinkbtn_1"), DUI_MSGTYPE_CLICK);
    EXPECT_EQ(commands_, std::vector<std::string>{"7 https://h/r"});
    ASSERT_TRUE(NavigationLinkMgr::GetInstance().Parse("{}"));
    // The store is now empty, so the rebuild leaves no buttons and hides the control.
    wnd_->PostMessage(GAMELAUNCHER::CLauncherWnd::kMsgNavigationLinkReady);
    Turn();
    EXPECT_TRUE(ButtonNames(L"navigationlink").empty());
    EXPECT_FALSE(Links()->IsVisible());
}

TEST_F(NavigationLinkWndTest, GoldenOneAndTwoLinks) {
    for (
        const auto& [links, name] :
        {std::pair{R"([{"url": "https://h/l", "icon": "https://c/left.png"}])", "navigationlink_one"},
         std::pair{
             R"([{"url": "https://h/l", "icon": "https://c/left.png"}, {"url": "https://h/r", "icon": "https://c/right.png"}])",
             "navigationlink_two"}}) {
        // Each link set is rendered at 100 % and at 150 % to compare with its golden images.
        CacheLinks(links);
        for (const auto& [dpi, suffix] : {std::pair{96, ""}, std::pair{144, "_150"}}) {
            SCOPED_TRACE(std::string(name) + suffix);
            Create(dpi);
            const int scale = wnd_->GetPaintManager().GetScale();
            const auto s = [scale](int v) { return MulDiv(v, scale, 100); };
            PaintWindow();
            cairo_surface_t* painted = PaintWindow();
            // The links and a margin of the home page around them, wherever the skin places them.
            const RECT at = Links()->GetPos();
            // Margins of 20, 14, 14 and 11 px at 100 % are scaled like the rest, so the crop
            // follows the control wherever it lies.
            cairo_surface_t* crop =
                Crop(painted, RECT{at.left - s(20), at.top - s(14), at.right + s(14), at.bottom + s(11)});
            EXPECT_GOLDEN(crop, std::string(name) + suffix);
            cairo_surface_destroy(crop);
            painter_.reset();
            Destroy();
        }
    }
}

}  // namespace toolbar_wnd_test
