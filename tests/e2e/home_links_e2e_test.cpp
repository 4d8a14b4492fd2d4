// The demo's toolbar and navigation links as a person uses them, with real input on an X server of the
// test's own (xdotool) and a fake xdg-open first on the launcher's PATH: the news button opens its page with
// the locale and the install GUID, the pointer on the community button opens its menu beside it, the menu
// stays while the pointer crosses the gap onto an entry, whose click opens the entry's page, and a
// navigation link opens its page. Screens are kept under the test's build folder. Skipped when Xvfb or
// xdotool is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "demo_test.h"
#include "e2e_support.h"
#include "testkit/fake_xdg_open.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

// Where the shipped skin puts the controls (resource/skin/launcher.xml), in window pixels at 100 %.
constexpr int kToolbarX = 1266;
constexpr int kToolbarY = 100;
constexpr int kToolbarStep = 62;  // a 50 px button and the 12 px between them
constexpr int kLinksX = 56;
constexpr int kLinksY = 520;

class HomeLinksEndToEnd : public e2e::DemoTest {
protected:
    HomeLinksEndToEnd() : DemoTest("home_links") {}

    bool MoveTo(int x, int y) { return Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)); }
    // Whether the screen shows an opaque, strongly coloured pixel at the point (an icon, not the night sky).
    bool IconShownAt(int x, int y, const std::string& step) {
        const auto screen = e2e::ScreenImage::Take(demo_.display(), (artifacts_ / (step + ".png")).string());
        if (!screen.ok())
            return false;
        const std::uint32_t p = screen.At(x, y);
        const int r = (p >> 16) & 0xFF;
        const int g = (p >> 8) & 0xFF;
        const int b = p & 0xFF;
        return std::max({r, g, b}) - std::min({r, g, b}) > 80;
    }
    // The call of the fake xdg-open that contains text, or "".
    std::string CallWith(const testkit::FakeXdgOpen& xdg, const std::string& text) {
        std::string found;
        Wait([&] {
            const std::string log = xdg.Log();
            const auto at = log.find(text);
            if (at == std::string::npos)
                return false;
            const auto start = log.rfind('\n', at);
            found = log.substr(start == std::string::npos ? 0 : start + 1,
                               log.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
            return true;
        });
        return found;
    }
};

TEST_F(HomeLinksEndToEnd, ButtonsMenuEntriesAndNavigationLinksOpenTheirPages) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    testkit::FakeXdgOpen xdg;
    const pid_t launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    e2e::WindowRect main;
    MainWindowAtRest(&main);
    const std::string base = demo_.pub().Url("");

    // The packages and their images arrive, then the controls show them.
    ASSERT_TRUE(demo_.pub()->log().WaitFor("/home/img/nav_shop_hover.png", 1, e2e::kTimeout)) << Context();
    const int bx = main.x + kToolbarX + 25;
    const auto button_y = [&](int i) { return main.y + kToolbarY + i * kToolbarStep + 25; };
    ASSERT_TRUE(Wait([&] { return IconShownAt(main.x + kToolbarX + 6, button_y(0), "toolbar-wait"); }))
        << Shot("no-toolbar") << Context();
    ASSERT_TRUE(Wait([&] { return IconShownAt(main.x + kLinksX + 6, main.y + kLinksY + 40, "links-wait"); }))
        << Shot("no-links") << Context();
    Shot("home-links");

    // The news button (type 3): its page with the locale and the install GUID.
    ASSERT_TRUE(
        Click({.what = "the news button",
               .ready = e2e::AreaDrawn(demo_.display(), LauncherWindow(launcher),
                                       e2e::Box{kToolbarX, kToolbarY, kToolbarX + 50, kToolbarY + 50}),
               .done = [&] { return xdg.Log().find("/pages/news.html") != std::string::npos; }}));
    const std::string news = CallWith(xdg, "/pages/news.html");
    EXPECT_TRUE(std::regex_match(
        news, std::regex("1\\|" + std::regex_replace(base, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") +
                         "/pages/news\\.html\\?locale=en&visitor_uid=[0-9a-fA-F-]{36}")))
        << news << "\n"
        << xdg.Log();

    // The pointer on the community button opens its menu to the left; an entry's click opens its page.
    const std::size_t windows_before = e2e::MappedWindows(demo_.display()).size();
    ASSERT_TRUE(MoveTo(bx - 5, button_y(1)));
    ASSERT_TRUE(MoveTo(bx, button_y(1)));
    e2e::WindowRect menu;
    ASSERT_TRUE(Wait([&] {
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            if (w.width == 200 && w.height > 200)
                menu = w;
        }
        return menu.width == 200;
    })) << Shot("no-menu")
        << " windows before: " << windows_before << Context();
    const std::string menu_shot = Shot("menu-open");
    EXPECT_EQ(menu.x, main.x + kToolbarX - 215) << menu_shot;
    EXPECT_EQ(menu.y, main.y + kToolbarY + kToolbarStep) << menu_shot;
    const auto menu_mapped = [&] {
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            if (w.x == menu.x && w.y == menu.y && w.width == 200)
                return true;
        }
        return false;
    };
    // The pointer rests on the button: its tooltip comes up beside the open menu and leaves the menu open
    // (showing the tooltip took the focus from the menu, which closed it).
    EXPECT_TRUE(Wait([&] {
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            if (w.height > 0 && w.height < 40 && std::abs(w.y - button_y(1)) < 60)
                return true;
        }
        return false;
    })) << Shot("no-tooltip");
    ASSERT_TRUE(menu_mapped()) << Shot("menu-closed-by-tooltip") << Context();
    // Across the gap, then onto the menu's first link below the picture, which shows its hot image (an
    // orange bar at its left edge).
    ASSERT_TRUE(MoveTo(main.x + kToolbarX - 8, button_y(1)));
    EXPECT_TRUE(menu_mapped()) << Shot("menu-gap");
    ASSERT_TRUE(MoveTo(menu.x + 60, menu.y + 200 + 20));
    const e2e::WindowRect hot_bar{menu.x, menu.y + 200 + 12, 3, 20};
    EXPECT_TRUE(Wait([&] {
        e2e::Rgb bar;
        return e2e::MeanColour(demo_.display(), hot_bar, &bar) && bar.r > 150 && bar.r > bar.b + 80;
    })) << Shot("menu-entry-not-hot");
    const std::string entry_shot = Shot("menu-entry");
    ASSERT_TRUE(menu_mapped()) << entry_shot << Context();
    // The pointer is on the entry already: the click goes where it is, while the menu stays.
    ASSERT_TRUE(Click({.what = "the menu's first entry",
                       .ready =
                           [&](e2e::Point* at) {
                               *at = {menu.x + 60, menu.y + 200 + 20};
                               return menu_mapped();
                           },
                       .done = [&] { return xdg.Log().find("/pages/forum.html") != std::string::npos; }}));
    EXPECT_EQ(CallWith(xdg, "/pages/forum.html"), "1|" + base + "/pages/forum.html")
        << Shot("menu-click") << Context();
    // The click closed the menu.
    EXPECT_TRUE(Wait([&] { return !menu_mapped(); })) << Shot("menu-after-click");
    ASSERT_TRUE(MoveTo(main.x + 200, main.y + 300));

    // The second navigation link opens the shop.
    ASSERT_TRUE(
        Click({.what = "the second navigation link",
               .ready = e2e::AreaDrawn(demo_.display(), LauncherWindow(launcher),
                                       e2e::Box{kLinksX + 96, kLinksY, kLinksX + 96 + 80, kLinksY + 80}),
               .done = [&] { return xdg.Log().find("/pages/shop.html") != std::string::npos; }}));
    EXPECT_EQ(CallWith(xdg, "/pages/shop.html"), "1|" + base + "/pages/shop.html") << Shot("link-click");

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
}

}  // namespace
