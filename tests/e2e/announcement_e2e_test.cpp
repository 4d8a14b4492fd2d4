// The demo's announcements on an X server of the test's own, with real input (xdotool) and a fake
// xdg-open first on the launcher's PATH: the banners and their thumbnails show, a click on a banner opens
// its page, a drag slides the banners and opens nothing, and a text link opens its page. Screens are kept
// in the artifact folder when a step fails. Skipped when Xvfb or xdotool is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "demo_test.h"
#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "testkit/fake_xdg_open.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

// The announcement area at the bottom of its column in thumbnail mode, and its parts (area coordinates).
constexpr int kAnnHeight = 440;
constexpr int kBannerHeight = 224;
constexpr int kThumbTop = 232, kThumbHeight = 55;
constexpr int kFirstLinkY = 287 + 8 + 36 + 6 + 14;

// The brightest channel of the screen's pixel at x, y (0 when the screen cannot be read).
int Brightness(const std::string& png, int x, int y) {
    const std::uint32_t p = e2e::ScreenImage(png).At(x, y);
    return std::max({int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)});
}

class AnnouncementEndToEnd : public e2e::DemoTest {
protected:
    AnnouncementEndToEnd() : DemoTest("announcement") {}
    static std::string Xy(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
};

TEST_F(AnnouncementEndToEnd, BannersShowAClickOpensItsPageADragDoesNotAndTextLinksOpen) {
    testkit::FakeXdgOpen xdg_open;  // first on the PATH the launcher inherits
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    e2e::Box column;
    ASSERT_TRUE(
        e2e::ControlBox(demo_.program() / "resource", L"XML_LAUNCHER", L"ann_column", &column, &error))
        << error;
    const pid_t launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);

    // The window at rest, the banners fetched and shown with their thumbnails.
    e2e::WindowRect window;
    ASSERT_TRUE(MainWindowAtRest(&window));
    ASSERT_TRUE(demo_.pub()->log().WaitFor("/ann/banner5.png", 1, e2e::kTimeout))
        << e2e::RequestedPaths(demo_.pub());
    const int left = window.x + column.left;
    const int top = window.y + column.bottom - kAnnHeight;
    std::string shown;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            shown = Shot("banners");
            return Brightness(shown, left + 4, top + 4) > 140 &&
                   Brightness(shown, left + 4, top + kThumbTop + kThumbHeight / 2) > 140;
        },
        {}, e2e::kTimeout, std::chrono::milliseconds(200)))
        << "no banners: " << shown << Context();

    // A click on the banner opens its page (the pointer over the banners holds the carousel). The banners
    // slide by themselves: the banner counts as drawn once it is shown, not at rest.
    const int bx = left + 261, by = top + kBannerHeight / 2;
    const auto banners_shown = [&](e2e::Point* at, int x) {
        *at = {x, by};
        const std::string screen = (artifacts_ / "banner-ready.png").string();
        return e2e::SaveScreenPng(demo_.display(), screen) && Brightness(screen, left + 4, top + 4) > 140;
    };
    ASSERT_TRUE(Click({.what = "a banner",
                       .ready = [&](e2e::Point* at) { return banners_shown(at, bx); },
                       .done = [&] { return xdg_open.Log().find("/ann/banner") != std::string::npos; }}));
    const std::string after_click = xdg_open.Log();
    EXPECT_EQ(std::count(after_click.begin(), after_click.end(), '\n'), 1) << after_click;

    // Press, drag 160 px to the left and release: the banners slide on, nothing opens. The banner's click
    // started the carousel again; the pointer moved over the banners holds it, so the frame that marks the
    // current banner among the thumbnails moves on only by the drag.
    std::string drag = "mousedown 1";
    for (int dx = 20; dx <= 160; dx += 20)
        drag += " mousemove " + Xy(bx + 80 - dx, by);
    const e2e::WindowRect thumbnails{left, top + kThumbTop, column.right - column.left, kThumbHeight};
    e2e::Rgb before;  // the thumbnails' look, kept once steady before the first drag
    int steady = 0;
    ASSERT_TRUE(Click({.what = "a drag over the banners",
                       .ready =
                           [&](e2e::Point* at) {
                               e2e::Rgb now;
                               if (!Xdotool("mousemove " + Xy(bx + 80, by)) || !banners_shown(at, bx + 80) ||
                                   !e2e::MeanColour(demo_.display(), thumbnails, &now)) {
                                   return false;
                               }
                               if (steady < 3) {
                                   steady = now == before ? steady + 1 : 1;
                                   before = now;
                               }
                               return steady >= 3;
                           },
                       .done =
                           [&] {
                               e2e::Rgb now;
                               return e2e::MeanColour(demo_.display(), thumbnails, &now) && now != before;
                           },
                       .actions = drag + " mouseup 1"}));
    Shot("drag");

    // The first link of the first caption opens its page, and it is the only page opened since the banner's
    // click: the drag's release came before it, so a page it had opened would show first.
    const std::string text_link = "1|" + demo_.pub().Url("/ann/text1_1.html") + "\n";
    ASSERT_TRUE(
        Click({.what = "a text link",
               .ready =
                   [&](e2e::Point* at) {
                       if (!banners_shown(at, left + 80)) {
                           return false;
                       }
                       at->y = top + kFirstLinkY;
                       return true;
                   },
               .done = [&] { return xdg_open.Log().find("/ann/text1_1.html") != std::string::npos; }}));
    EXPECT_EQ(xdg_open.WaitForCall(text_link.substr(0, text_link.size() - 1)), after_click + text_link)
        << Shot("text-link") << Context();

    Shot("end");
    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
}

}  // namespace
