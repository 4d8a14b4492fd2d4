// Closing the launcher as a person does, with real input on an X server of the test's own (xdotool) and a
// session bus of its own: with a desktop tray (a stub StatusNotifierWatcher on that bus) the close button
// asks, OK hides the window to the tray, the tray's click brings it back and its menu's "Exit" ends the
// launcher; without a tray the window is never hidden and a second start brings it to the front. Every step
// leaves a screenshot, kept under the test's build folder when the test fails. Skipped when Xvfb, xdotool
// or dbus-daemon is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "demo_test.h"
#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "pulib/encrypted_file.h"
#include "testkit/session_bus.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

// Sizes in the skins (100 %).
constexpr int kCloseChoiceWidth = 420;
constexpr int kCloseChoiceHeight = 240;
constexpr int kMsgBoxWidth = 440;
constexpr int kMsgBoxHeight = 230;
// The tray menu: two entries of 200 x 36 inside a 6 px inset.
constexpr int kMenuInset = 6;
constexpr int kMenuEntryHeight = 36;
constexpr int kMenuWidth = 200 + 2 * kMenuInset;
constexpr int kMenuHeight = 2 * kMenuEntryHeight + 2 * kMenuInset;
// The code of a second start that handed over to the running launcher.
constexpr int kExitHandedOver = 152;

// The exit code once pid has ended (128 + signal when killed), -1 while it runs; never waits.
int Ended(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool MainMapped(const std::string& display, e2e::WindowRect* main = nullptr) {
    const e2e::WindowRect w = e2e::LargestMappedWindow(display);
    if (main) {
        *main = w;
    }
    return w.width >= e2e::kMainWidth;
}

// The plain text of a scrambled data file; empty when it cannot be read.
std::string DecodeDataFile(const fs::path& path) {
    const std::string raw = testkit::ReadFile(path);
    PULIB::CByteBuffer plain;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    const auto size = static_cast<std::uint32_t>(raw.size());
    if (!PULIB::IEncryptedFile::DecodeBuffer(bytes, size, plain) &&
        !PULIB::IEncryptedFile::DecodeData(bytes, size, plain)) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(plain.data), plain.size);
}

class TrayEndToEnd : public e2e::DemoTest {
protected:
    TrayEndToEnd() : DemoTest("tray", true) {}

    void SetUp() override {
        DemoTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!fs::exists("/usr/bin/dbus-daemon")) {
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus)";
        }
        std::string error;
        ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    }
    void TearDown() override {
        // A launcher the test did not end is stopped (kill is left to WaitExit's time-out).
        if (launcher_ > 0) {
            ::kill(launcher_, SIGTERM);
            e2e::WaitExit(launcher_, e2e::kTimeout);
        }
        DemoTest::TearDown();
    }

    // The close-choice box, once a click on the close button of the main window has opened it; false
    // when it never opens. The click waits for the window to come to rest: it is centred once its skin has
    // laid out.
    bool OpenCloseChoice(e2e::WindowRect* main, e2e::WindowRect* box) {
        return MainWindowAtRest(main) &&
               Click({.what = "the close button",
                      .ready = Drawn(LauncherWindow(), L"XML_LAUNCHER", L"closebtn"),
                      .done = [&] {
                          return e2e::MappedWindowOfSize(demo_.display(), kCloseChoiceWidth,
                                                         kCloseChoiceHeight, box);
                      }});
    }

    pid_t launcher_ = -1;
};

TEST_F(TrayEndToEnd, CloseHidesToTheTrayWhichBringsTheWindowBackAndItsMenuExits) {
    testkit::StubWatcher watcher(demo_.bus_address());
    ASSERT_TRUE(watcher.Ok());
    launcher_ = demo_.StartLauncher();
    ASSERT_GT(launcher_, 0);
    e2e::WindowRect main;
    ASSERT_TRUE(Wait([&] { return MainMapped(demo_.display(), &main); })) << Shot("no-window") << Context();
    ASSERT_TRUE(Wait([&] { return watcher.Items().size() == 1; }))
        << "the tray icon never registered" << Context();
    const std::string item = watcher.Items()[0];
    EXPECT_EQ(watcher.ItemProperty(item, "Id"), "vantor-launcher");
    Shot("main");

    // The close button asks first: the close-choice box, with "minimise to the tray" chosen.
    e2e::WindowRect box;
    ASSERT_TRUE(OpenCloseChoice(&main, &box))
        << "no close choice after the close button; " << Shot("close-choice") << Context();
    Shot("close-choice");
    ASSERT_TRUE(Click(
        {.what = "OK in the close choice",
         .ready = Drawn(WindowOfSize(kCloseChoiceWidth, kCloseChoiceHeight), L"XML_CHECK_BOX", L"btnOk"),
         .done = [&] { return !MainMapped(demo_.display()); }}))
        << "the window stayed after OK";
    Shot("hidden");

    // The tray icon's click brings it back.
    ASSERT_TRUE(watcher.CallItem(item, "Activate", 10, 10));
    EXPECT_TRUE(Wait([&] {
        e2e::Rgb look;
        return MainMapped(demo_.display(), &main) && e2e::MeanColour(demo_.display(), main, &look) &&
               look.r + look.g + look.b > 30;
    })) << "Activate did not bring the window back; "
        << Shot("activate") << Context();

    // Its context menu opens upwards from the point where there is room above, downwards below a panel
    // along the screen's top, leftwards at the screen's right edge, always inside what the panels leave
    // free. It is found by its place: the window of its size with the corner named at the place named,
    // painted (its place no longer looks as it did before it opened, the window behind it painted).
    const auto open_menu = [&](int px, int py, bool upwards, bool leftwards, int x, int y,
                               e2e::WindowRect* menu) {
        *menu = {leftwards ? x - kMenuWidth : x, upwards ? y - kMenuHeight : y, kMenuWidth, kMenuHeight};
        e2e::Rgb before;
        if (!e2e::MeanColour(demo_.display(), *menu, &before) ||
            !watcher.CallItem(item, "ContextMenu", px, py)) {
            return false;
        }
        return Wait([&] {
            e2e::Rgb now;
            for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
                if (w.x == menu->x && w.y == menu->y && w.width == kMenuWidth && w.height == kMenuHeight) {
                    return e2e::MeanColour(demo_.display(), *menu, &now) &&
                           std::abs(now.r + now.g + now.b - before.r - before.g - before.b) > 10;
                }
            }
            return false;
        });
    };
    constexpr int kPanel = 28;
    ASSERT_TRUE(
        e2e::SetWorkArea(demo_.display(), {0, kPanel, e2e::kScreenWidth, e2e::kScreenHeight - kPanel}));
    e2e::WindowRect menu;
    ASSERT_TRUE(open_menu(e2e::kScreenWidth - 10, 5, false, true, e2e::kScreenWidth - 10, kPanel, &menu))
        << "no tray menu below the top panel, left of the point; " << Shot("menu-top-panel") << Context();
    Shot("menu-top-panel");
    ASSERT_TRUE(open_menu(e2e::kScreenWidth - 5, e2e::kScreenHeight - 5, true, true, e2e::kScreenWidth - 5,
                          e2e::kScreenHeight - 5, &menu))
        << "no tray menu above and left of the bottom-right corner; " << Shot("menu-bottom-right")
        << Context();
    Shot("menu-bottom-right");

    // Upwards from the point and rightwards where there is room; "Exit" ends the launcher.
    ASSERT_TRUE(open_menu(900, 860, true, false, 900, 860, &menu))
        << "no tray menu opening upwards from the point; " << Shot("menu") << Context();
    Shot("menu");
    // "Exit" is the lower of the two entries. The pointer arrives first, as a person's does: the menu takes
    // the click on the entry it has seen the pointer enter.
    const int exit_x = menu.x + menu.width / 2;
    const int exit_y = menu.y + menu.height - kMenuInset - kMenuEntryHeight / 2;
    // An idle launcher ends at once; a busy one asks first (its OK ends it).
    int code = -1;
    const auto ended = [&] {
        code = code == -1 ? Ended(launcher_) : code;
        return code != -1;
    };
    const auto warning = WindowOfSize(kMsgBoxWidth, kMsgBoxHeight);
    ASSERT_TRUE(Click({.what = "Exit in the tray menu",
                       .ready =
                           [&](e2e::Point* at) {
                               *at = {exit_x, exit_y};
                               for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
                                   if (w.x == menu.x && w.y == menu.y && w.width == kMenuWidth) {
                                       return true;
                                   }
                               }
                               return false;
                           },
                       .done = [&] { return ended() || warning().width > 0; },
                       .approach = true}))
        << "the launcher did not end after Exit";
    if (!ended()) {
        Shot("exit-warning");
        ASSERT_TRUE(Click({.what = "OK in the exit warning",
                           .ready = Drawn(warning, L"XML_MSG_BOX", L"btnOk"),
                           .done = ended}))
            << "the launcher did not end after Exit";
    }
    launcher_ = -1;
    EXPECT_EQ(code, 0) << Context();
    // The choice made in the box is kept: minimise to the tray.
    const std::string settings = DecodeDataFile(demo_.program() / "save" / "setting.dat");
    EXPECT_TRUE(std::regex_search(settings, std::regex(R"("setting_close_"\s*:\s*1\b)"))) << settings;
    // The item left the bus with the launcher.
    EXPECT_EQ(watcher.ItemProperty(item, "Id"), "");
}

TEST_F(TrayEndToEnd, WithoutATrayTheWindowIsNeverHiddenAndASecondStartBringsItToTheFront) {
    launcher_ = demo_.StartLauncher();
    ASSERT_GT(launcher_, 0);
    e2e::WindowRect main;
    ASSERT_TRUE(Wait([&] { return MainMapped(demo_.display(), &main); })) << Shot("no-window") << Context();
    e2e::WindowRect box;
    ASSERT_TRUE(OpenCloseChoice(&main, &box))
        << "no close choice after the close button; " << Shot("close-choice") << Context();
    ASSERT_TRUE(Click(
        {.what = "OK in the close choice",
         .ready = Drawn(WindowOfSize(kCloseChoiceWidth, kCloseChoiceHeight), L"XML_CHECK_BOX", L"btnOk"),
         .done = [&] {
             return !e2e::MappedWindowOfSize(demo_.display(), kCloseChoiceWidth, kCloseChoiceHeight, &box);
         }}));
    Shot("after-ok");

    // A second start hands over and brings the window to the top: it was never hidden.
    const pid_t second = demo_.StartLauncher();
    ASSERT_GT(second, 0);
    EXPECT_EQ(e2e::WaitExit(second, e2e::kTimeout), kExitHandedOver);
    ASSERT_TRUE(MainMapped(demo_.display())) << Shot("second-start") << Context();
    const std::vector<e2e::WindowRect> windows = e2e::MappedWindows(demo_.display());
    ASSERT_FALSE(windows.empty());
    EXPECT_GE(windows.back().width, e2e::kMainWidth) << Shot("second-start");
    Shot("second-start");

    ASSERT_EQ(::kill(launcher_, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher_, e2e::kTimeout), 0) << Context();
    launcher_ = -1;
}

}  // namespace
