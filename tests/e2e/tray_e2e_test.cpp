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
constexpr int kMenuEntryWidth = 200;  // at most: the entries are as wide as their texts
constexpr int kMenuEntryHeight = 36;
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

    // The close-choice box, once one click on the close button of the main window has opened it; false
    // when it never opens. The click waits for the window to come to rest: it is centred once its skin has
    // laid out.
    bool OpenCloseChoice(e2e::WindowRect* main, e2e::WindowRect* box) {
        return MainWindowAtRest(main) && ClickControl(*main, L"XML_LAUNCHER", L"closebtn") && Wait([&] {
                   return e2e::MappedWindowOfSize(demo_.display(), kCloseChoiceWidth, kCloseChoiceHeight,
                                                  box);
               });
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
    ASSERT_TRUE(ClickControl(box, L"XML_CHECK_BOX", L"btnOk"));
    EXPECT_TRUE(Wait([&] { return !MainMapped(demo_.display()); }))
        << "the window stayed after OK; " << Shot("after-ok") << Context();
    Shot("hidden");

    // The tray icon's click brings it back.
    ASSERT_TRUE(watcher.CallItem(item, "Activate", 10, 10));
    EXPECT_TRUE(Wait([&] { return MainMapped(demo_.display(), &main); }))
        << "Activate did not bring the window back; " << Shot("activate") << Context();

    // Its context menu opens upwards from the point; "Exit" ends the launcher.
    const int px = 900;
    const int py = 860;
    ASSERT_TRUE(watcher.CallItem(item, "ContextMenu", px, py));
    // The menu is as wide as its entries' texts: it is the window that opens with its bottom left corner at
    // the point, holding two entries.
    e2e::WindowRect menu;
    ASSERT_TRUE(Wait([&] {
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            if (w.x == px && w.y + w.height == py && w.height == 2 * kMenuEntryHeight + 2 * kMenuInset &&
                w.width < 2 * kMenuEntryWidth) {
                menu = w;
                return true;
            }
        }
        return false;
    })) << "no tray menu opening upwards from the point; "
        << Shot("menu") << Context();
    Shot("menu");
    // "Exit" is the lower of the two entries. The pointer arrives first, as a person's does: the menu takes
    // the click on the entry it has seen the pointer enter.
    const int exit_x = menu.x + menu.width / 2;
    const int exit_y = menu.y + menu.height - kMenuInset - kMenuEntryHeight / 2;
    // The X server hands the motions to the menu before the click, in the order they were made.
    ASSERT_TRUE(Xdotool("mousemove " + std::to_string(exit_x - 4) + " " + std::to_string(exit_y) +
                        " mousemove " + std::to_string(exit_x) + " " + std::to_string(exit_y) + " click 1"));
    // An idle launcher ends at once; a busy one asks first (one click on OK ends it).
    int code = -1;
    bool answered = false;
    ASSERT_TRUE(Wait([&] {
        code = Ended(launcher_);
        if (code != -1) {
            return true;
        }
        e2e::WindowRect warning;
        if (!answered && e2e::MappedWindowOfSize(demo_.display(), kMsgBoxWidth, kMsgBoxHeight, &warning)) {
            Shot("exit-warning");
            answered = ClickControl(warning, L"XML_MSG_BOX", L"btnOk");
        }
        return false;
    })) << "the launcher did not end after Exit; "
        << Shot("after-exit") << Context();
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
    ASSERT_TRUE(ClickControl(box, L"XML_CHECK_BOX", L"btnOk"));
    ASSERT_TRUE(Wait([&] {
        return !e2e::MappedWindowOfSize(demo_.display(), kCloseChoiceWidth, kCloseChoiceHeight, &box);
    }));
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
