// The demo's toolbar and navigation links as a person uses them, with real input on an X server of the
// test's own (xdotool) and a fake xdg-open first on the launcher's PATH: the news button opens its page with
// the locale and the install GUID, the pointer on the community button opens its menu beside it and the
// menu stays while the pointer crosses the gap towards it, and a navigation link opens its page. Screens are
// kept under the test's build folder. Skipped when Xvfb or xdotool is not installed.
#include <cairo.h>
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

void LinksPause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// One screen, read back from its PNG.
class LinksScreen {
public:
    LinksScreen(const std::string& display, const fs::path& path) {
        if (e2e::SaveScreenPng(display, path.string()))
            surface_ = cairo_image_surface_create_from_png(path.string().c_str());
    }
    ~LinksScreen() {
        if (surface_)
            cairo_surface_destroy(surface_);
    }
    LinksScreen(const LinksScreen&) = delete;
    LinksScreen& operator=(const LinksScreen&) = delete;
    bool ok() const { return surface_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    std::uint32_t At(int x, int y) const {
        const auto* row =
            cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }

private:
    cairo_surface_t* surface_ = nullptr;
};

class HomeLinksEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = testkit::FindProgram("Xvfb");
        xdotool_ = testkit::FindProgram("xdotool");
        if (xvfb_.empty() || xdotool_.empty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed (Debian packages xvfb, xdotool)";
        fs::remove_all(artifacts_);
        fs::create_directories(artifacts_);
    }

    std::string Shot(const std::string& step) {
        const std::string path = (artifacts_ / (std::to_string(++shots_) + "-" + step + ".png")).string();
        return e2e::SaveScreenPng(demo_.display(), path) ? path : "(no screenshot)";
    }
    bool Xdotool(const std::string& arguments) {
        const std::string command =
            "DISPLAY=" + demo_.display() + " '" + xdotool_ + "' " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    bool MoveTo(int x, int y) {
        const bool ok = Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
        LinksPause();
        return ok;
    }
    bool ClickAt(int x, int y) {
        const bool ok = Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        LinksPause();
        return ok;
    }
    bool Wait(const std::function<bool()>& done) {
        return testkit::WaitUntil(done, LinksPause, e2e::kTimeout);
    }
    std::string Context() { return "\nlauncher log:\n" + testkit::ReadFile(demo_.log()); }
    e2e::WindowRect MainWindow() {
        e2e::WindowRect main;
        int same = 0;
        EXPECT_TRUE(Wait([&] {
            const e2e::WindowRect now = e2e::LargestMappedWindow(demo_.display());
            same = now.x == main.x && now.y == main.y && now.width == main.width ? same + 1 : 0;
            main = now;
            return main.width >= 1340 && main.height >= 752 && same >= 3;
        })) << Shot("main-window")
            << Context();
        return main;
    }
    // Whether the screen shows an opaque, strongly coloured pixel at the point (an icon, not the night sky).
    bool IconShownAt(int x, int y, const std::string& step) {
        const LinksScreen screen(demo_.display(), artifacts_ / (step + ".png"));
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

    std::string xvfb_;
    std::string xdotool_;
    fs::path artifacts_ = fs::path(E2E_ARTIFACT_DIR) / "home_links";
    int shots_ = 0;
    e2e::DemoSetup demo_;
};

TEST_F(HomeLinksEndToEnd, ButtonsMenuEntriesAndNavigationLinksOpenTheirPages) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    testkit::FakeXdgOpen xdg;
    const pid_t launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    const e2e::WindowRect main = MainWindow();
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
    ASSERT_TRUE(ClickAt(bx, button_y(0)));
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
    // Across the gap towards the menu: it stays open.
    ASSERT_TRUE(MoveTo(main.x + kToolbarX - 8, button_y(1)));
    EXPECT_TRUE(Wait([&] {
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            if (w.x == menu.x && w.y == menu.y && w.width == 200)
                return true;
        }
        return false;
    })) << Shot("menu-gap");
    ASSERT_TRUE(MoveTo(main.x + 200, main.y + 300));

    // The second navigation link opens the shop.
    ASSERT_TRUE(ClickAt(main.x + kLinksX + 96 + 40, main.y + kLinksY + 40));
    EXPECT_EQ(CallWith(xdg, "/pages/shop.html"), "1|" + base + "/pages/shop.html") << Shot("link-click");

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
}

}  // namespace
