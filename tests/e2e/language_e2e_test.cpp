// The language choice as a person uses it, with real input on an X server of the test's own (xdotool), on
// the demo content, which offers English, German and Simplified Chinese: the gear opens the settings page,
// the language list picks German, OK asks whether to restart now, "restart now" ends the launcher and starts
// it again, and the new launcher runs in German (its log names the language, the settings keep it, and its
// window differs from the English one where the play button's text is); a launcher kept in German goes
// back to English the same way.
// Every step leaves a screenshot, kept under the test's build folder when the test fails (E2E_KEEP_SHOTS=1
// keeps them when it passes). Skipped when Xvfb or xdotool is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo_test.h"
#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMainWidth = 1340;
constexpr int kMainHeight = 752;
// The message box (XML_MSG_BOX) that asks whether to restart.
constexpr int kBoxWidth = 440;
constexpr int kBoxHeight = 230;

class LanguageEndToEnd : public e2e::DemoTest {
protected:
    LanguageEndToEnd() : DemoTest("language", true) {}

    void SetUp() override {
        DemoTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The restarted launcher is the old one's child; once that ends it is handed to this process, which
        // can then wait for it and end it.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        // A case that failed half-way may leave a launcher running.
        for (const pid_t pid : OwnLaunchers()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        DemoTest::TearDown();
    }

    int WindowsOfMainSize() {
        int count = 0;
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            count += w.width == kMainWidth && w.height == kMainHeight;
        }
        return count;
    }
    // The top-most mapped window of the given size; zero size when there is none.
    e2e::WindowRect WindowOfSize(int width, int height) { return DemoTest::WindowOfSize(width, height)(); }
    // The launcher's file logs, every run's.
    std::string Logs() { return e2e::FileLogs(demo_.home()); }
    // The main window once it has come to rest and the start-up checks have asked the publisher `asked`
    // times for the game manifest.
    e2e::WindowRect MainWindow(int asked) {
        e2e::WindowRect main;
        int same = 0;
        EXPECT_TRUE(Wait([&] {
            const e2e::WindowRect now = e2e::LargestMappedWindow(demo_.display());
            same = now.x == main.x && now.y == main.y && now.width == main.width ? same + 1 : 0;
            main = now;
            return main.width >= kMainWidth && main.height >= kMainHeight && same >= 3;
        })) << "no main window; "
            << Shot("main-window") << Context();
        EXPECT_TRUE(demo_.pub()->log().WaitFor("/p/pcsdk/launcher2/1001/demo/0/launcher/gamepack.json", asked,
                                               e2e::kTimeout))
            << Context();
        return main;
    }
    // The launchers that are children of this process: the one it started, or the one that started again
    // after that one ended.
    std::vector<pid_t> OwnLaunchers() {
        std::vector<pid_t> found;
        std::error_code ec;
        const fs::path exe = fs::canonical(demo_.program() / "vantorLauncher", ec);
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code link_ec;
            if (fs::read_symlink(entry.path() / "exe", link_ec) != exe || link_ec) {
                continue;
            }
            std::ifstream stat(entry.path() / "stat");
            std::string pid, comm, state;
            pid_t parent = 0;
            stat >> pid >> comm >> state >> parent;
            if (parent == ::getpid()) {
                found.push_back(std::stoi(name));
            }
        }
        return found;
    }
    // The launcher that the one that just ended started: a child of this process now.
    pid_t RestartedLauncher() {
        pid_t found = -1;
        Wait([&] {
            const std::vector<pid_t> own = OwnLaunchers();
            found = own.empty() ? -1 : own.front();
            return found > 0;
        });
        return found;
    }
    // On the settings page over the main window: choose the language at `index` of the list, OK, and "restart
    // now" in the box that asks. The launcher `launcher` ends with 0; answers the one it started.
    pid_t SwitchLanguage(pid_t launcher, int index, const std::string& name) {
        EXPECT_TRUE(Click({.what = "the gear",
                           .ready = Drawn(LauncherWindow(launcher), L"XML_LAUNCHER", L"setbtn"),
                           .done = [&] { return WindowsOfMainSize() >= 2; }}))
            << "no settings page; " << name;
        Shot(name + "-settings");
        const e2e::Box combo = SkinBox(L"XML_SET", L"langChageCombox");
        // The list opens below the combo, as wide as it, one 40-pixel row a language in the order of init.dat
        // and no higher than its three rows.
        const int list_width = combo.right - combo.left;
        constexpr int kListHeight = 3 * 40;
        EXPECT_TRUE(Click({.what = "the language list",
                           .ready = Drawn(LauncherWindow(launcher), L"XML_SET", L"langChageCombox"),
                           .done = [&] { return WindowOfSize(list_width, kListHeight).width > 0; }}))
            << "no language list; " << name;
        Shot(name + "-list");
        EXPECT_TRUE(
            Click({.what = "a language",
                   .ready = e2e::AreaDrawn(demo_.display(), DemoTest::WindowOfSize(list_width, kListHeight),
                                           e2e::Box{0, 40 * index, list_width, 40 * index + 40}),
                   .done = [&] { return WindowOfSize(list_width, kListHeight).width == 0; }}))
            << "the list stays; " << name;
        Shot(name + "-chosen");
        EXPECT_TRUE(Click({.what = "OK on the settings page",
                           .ready = Drawn(LauncherWindow(launcher), L"XML_SET", L"btnOk"),
                           .done = [&] { return WindowOfSize(kBoxWidth, kBoxHeight).width > 0; }}))
            << "no restart question; " << name;
        Shot(name + "-restart-question");
        // "Restart now" ends the launcher. One that is still busy (a check under way) asks once more, in a
        // box of the same size, whether to exit: its OK is the click again that a box still there gets.
        int status = 0;
        bool ended = false;
        EXPECT_TRUE(
            Click({.what = "restart now",
                   .ready = Drawn(DemoTest::WindowOfSize(kBoxWidth, kBoxHeight), L"XML_MSG_BOX", L"btnOk"),
                   .done =
                       [&] {
                           ended = ended || ::waitpid(launcher, &status, WNOHANG) == launcher;
                           return ended;
                       }}))
            << "the launcher does not end; " << name;
        if (!ended) {
            ::kill(launcher, SIGKILL);
            ::waitpid(launcher, &status, 0);
            return -1;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Context();
        const pid_t restarted = RestartedLauncher();
        EXPECT_GT(restarted, 0) << "no launcher started again; " << Shot(name + "-restart") << Context();
        return restarted;
    }
    // The stored language of setting.dat.
    std::string StoredLanguage() {
        const fs::path plain = demo_.out() / "setting.json";
        const std::string decode = "'" + std::string(DEMO_BUILD_DIR) + "/tools/datafile/datafile' decode '" +
                                   (demo_.program() / "save" / "setting.dat").string() + "' '" +
                                   plain.string() + "'";
        if (std::system(decode.c_str()) != 0) {
            return "(setting.dat cannot be decoded)";
        }
        const nlohmann::json settings = nlohmann::json::parse(testkit::ReadFile(plain), nullptr, false);
        return settings.is_object() ? settings.dump() : "(no object)";
    }
    // The mean colour of the play button, where its text is, once it has stayed the same for a second (the
    // start-up checks change the button's state and text until they are done).
    e2e::Rgb PlayButton(const e2e::WindowRect& main) {
        const e2e::Box box = SkinBox(L"XML_LAUNCHER", L"btn_play");
        const e2e::WindowRect area{main.x + box.left, main.y + box.top, box.right - box.left,
                                   box.bottom - box.top};
        e2e::Rgb colour;
        int same = 0;
        EXPECT_TRUE(Wait([&] {
            e2e::Rgb now;
            if (!e2e::MeanColour(demo_.display(), area, &now)) {
                return false;
            }
            // A window that is mapped but not painted yet is black there.
            const bool painted = now.r + now.g + now.b > 60;
            same = painted && now.r == colour.r && now.g == colour.g && now.b == colour.b ? same + 1 : 0;
            colour = now;
            return same >= 10;
        })) << "the play button does not settle";
        return colour;
    }
};

TEST_F(LanguageEndToEnd, SettingsSwitchToGermanWithARestart) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    pid_t launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    e2e::WindowRect main = MainWindow(1);
    // The play button shows "Download game" once the checks are done; its look is the same in every
    // language but for its text.
    const e2e::Rgb english = PlayButton(main);
    Shot("english");
    EXPECT_NE(Logs().find("lang name:en."), std::string::npos) << Logs();

    launcher = SwitchLanguage(launcher, 1, "to-german");
    ASSERT_GT(launcher, 0);
    main = MainWindow(2);
    const e2e::Rgb german = PlayButton(main);
    Shot("german");
    EXPECT_NE(Logs().find("lang name:de."), std::string::npos) << Logs();
    EXPECT_NE(StoredLanguage().find(R"("cur_language_":"de")"), std::string::npos) << StoredLanguage();
    EXPECT_TRUE(german.r != english.r || german.g != english.g || german.b != english.b)
        << "the play button looks the same in German; " << Shot("german-play");

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
}

TEST_F(LanguageEndToEnd, SettingsSwitchBackToEnglishWithARestart) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    // A launcher whose settings keep German, as the case above leaves them.
    const fs::path plain = demo_.out() / "german.json";
    testkit::WriteFile(plain, R"({"cur_language_": "de"})");
    const std::string encode = "'" + std::string(DEMO_BUILD_DIR) + "/tools/datafile/datafile' encode '" +
                               plain.string() + "' '" + (demo_.program() / "save" / "setting.dat").string() +
                               "'";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    pid_t launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    e2e::WindowRect main = MainWindow(1);
    const e2e::Rgb german = PlayButton(main);
    Shot("german");
    EXPECT_NE(Logs().find("lang name:de."), std::string::npos) << Logs();

    launcher = SwitchLanguage(launcher, 0, "to-english");
    ASSERT_GT(launcher, 0);
    main = MainWindow(2);
    const e2e::Rgb english = PlayButton(main);
    Shot("english");
    EXPECT_NE(Logs().find("lang name:en."), std::string::npos) << Logs();
    EXPECT_NE(StoredLanguage().find(R"("cur_language_":"en")"), std::string::npos) << StoredLanguage();
    EXPECT_TRUE(german.r != english.r || german.g != english.g || german.b != english.b)
        << "the play button looks the same in English; " << Shot("english-play");

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
}

}  // namespace
