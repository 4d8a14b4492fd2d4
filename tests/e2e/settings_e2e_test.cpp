// The settings page as a person uses it, with real input on an X server of the test's own (xdotool), on the
// demo content: the gear opens the page over the main window; the language list opens no higher than its
// rows (no unpainted strip below the last one); quit on close (by its radio box), start with the session,
// and a download limit of 2048 KB/s typed in the resources section; OK. After SIGTERM the stored settings
// hold the choices and the autostart entry exists; started again, the close button ends the launcher at once.
// Every step leaves a screenshot, kept under the test's build folder when the test fails. Skipped when Xvfb
// or xdotool is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "demo_test.h"
#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

// Narrower than a digit of the edit box's font, wider than its caret.
constexpr int kGlyph = 5;

// The right end of light text on the dark field of a screen box: its last column that holds a light pixel,
// counted from the box's left; -1 when none does. The box's one-pixel border is left out.
int TextEnd(const e2e::ScreenImage& screen, const e2e::WindowRect& box) {
    for (int x = box.width - 2; x >= 1; --x) {
        for (int y = 1; y < box.height - 1; ++y) {
            const std::uint32_t p = screen.At(box.x + x, box.y + y);
            if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 3 * 128) {
                return x;
            }
        }
    }
    return -1;
}

class SettingsEndToEnd : public e2e::DemoTest {
protected:
    SettingsEndToEnd() : DemoTest("settings") {}

    // The mapped window of that width (the last one, the topmost), or none.
    e2e::WindowRect WindowOfWidth(int width) {
        e2e::WindowRect found;
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            if (w.width == width) {
                found = w;
            }
        }
        return found;
    }
    int WindowsOfMainSize() {
        int count = 0;
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            count += w.width == e2e::kMainWidth && w.height == e2e::kMainHeight;
        }
        return count;
    }
    // The main window once it has painted itself, come to rest and the start-up checks have run: the
    // window takes input. Until its first frame a mapped window is black, and a click then waits behind the
    // start's work.
    e2e::WindowRect MainWindow() {
        e2e::WindowRect main;
        MainWindowAtRest(&main);
        EXPECT_TRUE(Wait([&] {
            const e2e::WindowRect now = e2e::LargestMappedWindow(demo_.display());
            e2e::Rgb title;
            return e2e::MeanColour(demo_.display(), e2e::WindowRect{now.x, now.y, now.width, 60}, &title) &&
                   title.r + title.g + title.b > 30;
        })) << "the main window never painted; "
            << Shot("unpainted") << Context();
        MainWindowAtRest(&main);
        EXPECT_TRUE(demo_.pub()->log().WaitFor("/p/pcsdk/launcher2/1001/demo/0/launcher/gamepack.json", 1,
                                               e2e::kTimeout))
            << Context();
        return main;
    }
};

TEST_F(SettingsEndToEnd, ChoicesMadeOnThePageAreStoredAndTakeEffect) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    pid_t launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    MainWindow();
    Shot("main-window");

    ASSERT_TRUE(Click({.what = "the gear",
                       .ready = Drawn(LauncherWindow(launcher), L"XML_LAUNCHER", L"setbtn"),
                       .done = [&] { return WindowsOfMainSize() >= 2; }}))
        << "no settings page";
    Shot("settings-general");

    // The radio box itself, not its caption: quit is the one ticked, and the one stored. The caption of
    // "start with the session" ticks its box.
    ASSERT_TRUE(Click(NewLookStep("quit on close", LauncherWindow(launcher), L"XML_SET", L"cbQuitLauncher", 0,
                                  SkinBox(L"XML_SET", L"cbQuitLauncher"))));
    ASSERT_TRUE(Click(NewLookStep("start with the session", LauncherWindow(launcher), L"XML_SET",
                                  L"lbAutoStart", 0, SkinBox(L"XML_SET", L"cbAutoStart"))));
    Shot("settings-choices");
    // The resources tab scrolls its section to the top of the list, where the general section began. The
    // general section's look as the tab's click found it is the one its own tab brings back.
    const e2e::Box section = SkinBox(L"XML_SET", L"elGeneral");
    e2e::Rgb general;
    e2e::ClickStep to_resources =
        NewLookStep("the resources tab", LauncherWindow(launcher), L"XML_SET", L"selResource", 0, section);
    to_resources.ready = [&, ready = to_resources.ready](e2e::Point* at) {
        return ready(at) && LookOf(LauncherWindow(launcher), section, &general);
    };
    ASSERT_TRUE(Click(to_resources));
    const int scrolled = SkinBox(L"XML_SET", L"elResource").top - SkinBox(L"XML_SET", L"elGeneral").top;
    const auto scrolled_box = [&](const wchar_t* control) {
        e2e::Box box = SkinBox(L"XML_SET", control);
        box.top -= scrolled;
        box.bottom -= scrolled;
        return box;
    };
    ASSERT_TRUE(Click(NewLookStep("the speed limit", LauncherWindow(launcher), L"XML_SET", L"cbSpeedVal",
                                  scrolled, scrolled_box(L"cbSpeedVal"))));
    // The value typed over the selection: its text reaches further right than the "100" the box held, by
    // more than the caret that focus alone adds. Typing it again over the selection gives the same text.
    // xdotool types every word after "type": it comes last.
    const e2e::Box edit = scrolled_box(L"edSpeedVal");
    const auto text_end = [&] {
        const e2e::WindowRect w = LauncherWindow(launcher)();
        const e2e::ScreenImage screen =
            e2e::ScreenImage::Take(demo_.display(), (artifacts_ / "edit.png").string());
        return w.width > 0 && screen.ok() ? TextEnd(screen, {w.x + edit.left, w.y + edit.top,
                                                             edit.right - edit.left, edit.bottom - edit.top})
                                          : -1;
    };
    int typed_over = -1;
    ASSERT_TRUE(Click({.what = "the speed limit's value",
                       .ready =
                           [&, drawn = Drawn(LauncherWindow(launcher), L"XML_SET", L"edSpeedVal", scrolled)](
                               e2e::Point* at) {
                               if (!Xdotool("mousemove 0 0") || !drawn(at)) {
                                   return false;
                               }
                               typed_over = typed_over >= 0 ? typed_over : text_end();
                               return typed_over >= 0;
                           },
                       .done = [&] { return text_end() >= typed_over + kGlyph; },
                       .actions = "click 1 key ctrl+a type 2048"}));
    Shot("settings-resources");
    // Back in the general section, the language list: three rows of 40, all of it painted as rows. German is
    // chosen there, then English again, so OK asks nothing.
    // Its section is drawn again as it was: a new look alone could be the edit's caret, which blinks there
    // and goes with the focus.
    e2e::ClickStep to_general =
        NewLookStep("the general tab", LauncherWindow(launcher), L"XML_SET", L"selGeneral", 0, section);
    to_general.done = [&] {
        e2e::Rgb now;
        return LookOf(LauncherWindow(launcher), section, &now) && now == general;
    };
    ASSERT_TRUE(Click(to_general));
    const e2e::Box combo = SkinBox(L"XML_SET", L"langChageCombox");
    const int list_width = combo.right - combo.left;
    for (const int row : {1, 0}) {
        e2e::WindowRect list;
        ASSERT_TRUE(Click({.what = "the language list",
                           .ready = Drawn(LauncherWindow(launcher), L"XML_SET", L"langChageCombox"),
                           .done =
                               [&] {
                                   list = WindowOfWidth(list_width);
                                   return list.width > 0;
                               }}))
            << "no language list";
        EXPECT_EQ(list.height, 3 * 40);
        // The list's last rows get painted; an unpainted strip below the rows stays black.
        EXPECT_TRUE(Wait([&] {
            e2e::Rgb last_row;
            return e2e::MeanColour(demo_.display(),
                                   e2e::WindowRect{list.x, list.y + list.height - 10, list.width, 10},
                                   &last_row) &&
                   last_row.r + last_row.g + last_row.b > 30;
        })) << "an unpainted strip below the rows; "
            << Shot("language-list");
        ASSERT_TRUE(Click({.what = "a language",
                           .ready = e2e::AreaDrawn(
                               demo_.display(), [&] { return WindowOfWidth(list_width); },
                               e2e::Box{0, 40 * row, list_width, 40 * row + 40}),
                           .done = [&] { return WindowOfWidth(list_width).width == 0; }}))
            << "the list stays";
    }

    ASSERT_TRUE(Click({.what = "OK on the settings page",
                       .ready = Drawn(LauncherWindow(launcher), L"XML_SET", L"btnOk"),
                       .done = [&] { return WindowsOfMainSize() == 1; }}))
        << "the page stays";
    Shot("after-ok");

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    ASSERT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
    const fs::path plain = demo_.out() / "setting.json";
    const std::string decode = "'" + std::string(DEMO_BUILD_DIR) + "/tools/datafile/datafile' decode '" +
                               (demo_.program() / "save" / "setting.dat").string() + "' '" + plain.string() +
                               "'";
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    const nlohmann::json settings = nlohmann::json::parse(testkit::ReadFile(plain), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << testkit::ReadFile(plain);
    EXPECT_EQ(settings["download_spped_value_"], 2048) << settings.dump() << "\n" << Shot("stored");
    EXPECT_EQ(settings["setting_close_"], 2) << settings.dump();
    EXPECT_EQ(settings["auto_start_"], 1) << settings.dump();
    // HOME of the launcher is the demo's; its configuration folder holds the session's autostart entry.
    const fs::path autostart = demo_.out().parent_path() / "home" / ".config" / "autostart" / "demo.desktop";
    EXPECT_TRUE(fs::is_regular_file(autostart)) << autostart;

    // Quit on close: the close button ends the launcher without asking.
    launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    MainWindow();
    Shot("second-start");
    // While it has not ended, its threads say where it waits.
    EXPECT_TRUE(Click({.what = "the close button",
                       .ready = Drawn(LauncherWindow(launcher), L"XML_LAUNCHER", L"closebtn"),
                       .done = [&] { return !testkit::ChildRunning(launcher); }}));
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Shot("closed") << Context();
}

}  // namespace
