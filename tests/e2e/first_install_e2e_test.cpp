// The first install as a person does it, with real input on an X server of the test's own (xdotool), against
// the local publisher: a fresh program folder, a click on play, OK in the install-folder dialog, the demo
// game downloaded and installed, play, the game's own window up and the launcher hidden while the game
// runs, the launcher back when it ends; a second start of the launcher plays at once, with no download. And
// a download cut off by killing the launcher goes on from where it stopped at the next start. Every step
// leaves a screenshot; they are kept under the test's build folder when the test fails. Skipped when Xvfb
// or xdotool is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "pulib/md5.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

// The install-folder dialog's size in the skin, and the demo game's window.
constexpr int kDialogWidth = 520;
constexpr int kDialogHeight = 280;
constexpr int kGameWidth = 800;
constexpr int kGameHeight = 450;

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Relative path -> MD5 of every file under folder.
std::map<std::string, std::string> FileDigests(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            files[fs::relative(it->path(), folder).generic_string()] =
                PULIB::FileMd5Hex(it->path().wstring());
        }
    }
    return files;
}

// Pids of the processes whose program is exe.
std::vector<pid_t> ProcessesOf(const fs::path& exe) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && target == exe) {
            pids.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
        }
    }
    return pids;
}

bool HasWindowOfSize(const std::string& display, int width, int height, e2e::WindowRect* found) {
    for (const e2e::WindowRect& w : e2e::MappedWindows(display)) {
        if (w.width == width && w.height == height) {
            *found = w;
            return true;
        }
    }
    return false;
}

class FirstInstallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = testkit::FindProgram("Xvfb");
        xdotool_ = testkit::FindProgram("xdotool");
        if (xvfb_.empty() || xdotool_.empty()) {
            GTEST_SKIP() << "Xvfb or xdotool is not installed (Debian packages xvfb, xdotool)";
        }
        fs::remove_all(artifacts_);
        fs::create_directories(artifacts_);
    }
    void TearDown() override {
        if (!HasFailure()) {
            fs::remove_all(artifacts_);
        }
    }

    // A screenshot of the step; answers its path for failure messages.
    std::string Shot(const std::string& step) {
        const std::string path = (artifacts_ / (std::to_string(++shots_) + "-" + step + ".png")).string();
        if (!e2e::SaveScreenPng(demo_.display(), path)) {
            return "(no screenshot: " + path + " cannot be written)";
        }
        return path;
    }
    // A left click at a screen point through the X server, as a person's.
    bool Click(int x, int y) {
        const std::string command = "DISPLAY=" + demo_.display() + " '" + xdotool_ + "' mousemove " +
                                    std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // The screen point of a control of a skin in a window at window's place.
    bool ScreenPoint(const e2e::WindowRect& window, const wchar_t* skin, const wchar_t* control,
                     e2e::Point* at) {
        std::string error;
        if (!e2e::ControlCentre(demo_.program() / "resource", skin, control, at, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        at->x += window.x;
        at->y += window.y;
        return true;
    }
    std::string Context() {
        return "\nlauncher log:\n" + testkit::ReadFile(demo_.log()) + e2e::RequestedPaths(demo_.pub());
    }

    std::string xvfb_;
    std::string xdotool_;
    fs::path artifacts_ = fs::path(E2E_ARTIFACT_DIR) / "first_install";
    int shots_ = 0;
    e2e::DemoSetup demo_;
};

TEST_F(FirstInstallEndToEnd, PlayInstallsTheDemoGameStartsItAndTheLauncherComesBackWhenItEnds) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    // The game runs until the test ends it.
    const pid_t launcher = demo_.StartLauncher({"STARFALL_SECONDS=600"});
    ASSERT_GT(launcher, 0);
    const auto wait = [](const std::function<bool()>& done) {
        return testkit::WaitUntil(done, Pause, e2e::kTimeout);
    };

    e2e::WindowRect main;
    ASSERT_TRUE(wait([&] {
        main = e2e::LargestMappedWindow(demo_.display());
        return main.width >= 1340 && main.height >= 752;
    })) << "no main window; "
        << Shot("main-window") << Context();
    Shot("main-window");
    // The game check found no game: the button offers the download (the manifest has been read).
    ASSERT_TRUE(
        demo_.pub()->log().WaitFor("/p/pcsdk/launcher2/1001/demo/0/launcher/gamepack.json", 1, e2e::kTimeout))
        << Shot("main-window") << Context();
    e2e::Point play;
    ASSERT_TRUE(ScreenPoint(main, L"XML_LAUNCHER", L"btn_play", &play));

    // Play on a fresh program folder opens the install-folder dialog.
    e2e::WindowRect dialog;
    ASSERT_TRUE(wait([&] {
        if (HasWindowOfSize(demo_.display(), kDialogWidth, kDialogHeight, &dialog)) {
            return true;
        }
        Click(play.x, play.y);  // the first clicks may come before the check has set the button's state
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return HasWindowOfSize(demo_.display(), kDialogWidth, kDialogHeight, &dialog);
    })) << "no install-folder dialog after clicking play; "
        << Shot("install-dialog") << Context();
    const std::string dialog_shot = Shot("install-dialog");
    e2e::Point ok;
    ASSERT_TRUE(ScreenPoint(dialog, L"XML_GAMEDIR_SELECT_BOX", L"btnOk", &ok));
    ASSERT_TRUE(Click(ok.x, ok.y));
    ASSERT_TRUE(wait([&] { return !HasWindowOfSize(demo_.display(), kDialogWidth, kDialogHeight, &dialog); }))
        << "the dialog stayed open after OK; " << dialog_shot << " " << Shot("install-dialog-ok")
        << Context();

    // The install completes: the game folder holds exactly the published files.
    const std::map<std::string, std::string> published =
        FileDigests(demo_.out() / "publisher/game/1.0.0/files");
    ASSERT_FALSE(published.empty());
    fs::path game;
    ASSERT_TRUE(wait([&] {
        for (const auto& entry : fs::directory_iterator(demo_.program())) {
            if (entry.is_directory() && FileDigests(entry.path() / "game") == published) {
                game = entry.path() / "game";
                return true;
            }
        }
        return false;
    })) << "the game folder never matched the published files; "
        << Shot("installed") << Context();
    Shot("installed");

    // Play starts the game; the launcher hides while it runs.
    std::vector<pid_t> games;
    ASSERT_TRUE(wait([&] {
        games = ProcessesOf(game / "starfall");
        if (games.empty()) {
            Click(play.x, play.y);  // the install's last step may still be ending
            std::this_thread::sleep_for(std::chrono::seconds(1));
            games = ProcessesOf(game / "starfall");
        }
        return !games.empty();
    })) << "play did not start the game; "
        << Shot("play") << Context();
    e2e::WindowRect game_window;
    EXPECT_TRUE(wait([&] {
        return e2e::LargestMappedWindow(demo_.display()).width < 1340 &&
               HasWindowOfSize(demo_.display(), kGameWidth, kGameHeight, &game_window);
    })) << "the game's window is not alone on the screen while the game runs; "
        << Shot("game-running") << Context();
    Shot("game-running");

    // The game ends: the launcher comes back.
    for (const pid_t pid : games) {
        ::kill(pid, SIGTERM);
    }
    EXPECT_TRUE(wait([&] {
        const e2e::WindowRect back = e2e::LargestMappedWindow(demo_.display());
        return back.width >= 1340 && back.height >= 752;
    })) << "the launcher did not come back when the game ended; "
        << Shot("game-ended") << Context();
    Shot("game-ended");

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();

    // The next start finds the game: play starts it at once, and nothing is downloaded again.
    const std::size_t package_gets = demo_.pub()->log().Count("/game/1.0.0/gamepack.zip");
    const pid_t again = demo_.StartLauncher({"STARFALL_SECONDS=600"});
    ASSERT_GT(again, 0);
    ASSERT_TRUE(wait([&] {
        main = e2e::LargestMappedWindow(demo_.display());
        return main.width >= 1340 && main.height >= 752;
    })) << "no main window at the second start; "
        << Shot("second-start") << Context();
    Shot("second-start");
    ASSERT_TRUE(wait([&] {
        games = ProcessesOf(game / "starfall");
        if (games.empty()) {
            Click(play.x, play.y);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            games = ProcessesOf(game / "starfall");
        }
        return !games.empty() || HasWindowOfSize(demo_.display(), kDialogWidth, kDialogHeight, &dialog);
    })) << "play did not start the game at the second start; "
        << Shot("second-play") << Context();
    EXPECT_FALSE(games.empty()) << "the second start asked for an install folder again; "
                                << Shot("second-play");
    EXPECT_EQ(demo_.pub()->log().Count("/game/1.0.0/gamepack.zip"), package_gets) << Context();
    for (const pid_t pid : games) {
        ::kill(pid, SIGTERM);
    }
    ASSERT_TRUE(wait([&] { return e2e::LargestMappedWindow(demo_.display()).width >= 1340; }));
    ASSERT_EQ(::kill(again, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(again, e2e::kTimeout), 0) << Context();
}

// Body bytes [first, last) of a file that one answer carried: its range start and the bytes it sent.
struct Carried {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

std::vector<Carried> CarriedBy(const std::vector<publisher::Request>& requests) {
    std::vector<Carried> carried;
    for (const publisher::Request& r : requests) {
        if (r.method != "GET") {
            continue;
        }
        std::int64_t first = 0;
        const std::string range = r.Range();
        if (range.rfind("bytes=", 0) == 0) {
            first = std::stoll(range.substr(6));
        }
        carried.push_back({first, first + r.body_sent});
    }
    return carried;
}

// Bytes of `again` that `before` had carried already.
std::int64_t Overlap(const std::vector<Carried>& before, const std::vector<Carried>& again) {
    std::int64_t total = 0;
    for (const Carried& a : again) {
        for (const Carried& b : before) {
            total += std::max<std::int64_t>(0, std::min(a.last, b.last) - std::max(a.first, b.first));
        }
    }
    return total;
}

TEST_F(FirstInstallEndToEnd, AKilledDownloadGoesOnFromWhereItStoppedAtTheNextStart) {
    constexpr std::int64_t kIndexPeriod = 4 << 20;  // the downloader rewrites its resume index this often
    const std::string package = "/game/1.0.0/gamepack.zip";
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    // Slow enough that the launcher can be killed in the middle of the package.
    demo_.pub()->faults().Set(package, {.method = "GET", .throttle_bytes_per_second = 2 << 20});
    const auto wait = [](const std::function<bool()>& done) {
        return testkit::WaitUntil(done, Pause, e2e::kTimeout);
    };
    const auto main_window = [&](e2e::WindowRect* main) {
        return wait([&] {
            *main = e2e::LargestMappedWindow(demo_.display());
            return main->width >= 1340 && main->height >= 752;
        });
    };
    const auto sent = [&] {
        std::int64_t total = 0;
        for (const Carried& c : CarriedBy(demo_.pub()->log().ForPath(package))) {
            total += c.last - c.first;
        }
        return total;
    };

    pid_t launcher = demo_.StartLauncher();
    e2e::WindowRect main;
    ASSERT_TRUE(main_window(&main)) << Shot("main-window") << Context();
    e2e::Point play;
    ASSERT_TRUE(ScreenPoint(main, L"XML_LAUNCHER", L"btn_play", &play));
    e2e::WindowRect dialog;
    ASSERT_TRUE(wait([&] {
        Click(play.x, play.y);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return HasWindowOfSize(demo_.display(), kDialogWidth, kDialogHeight, &dialog);
    })) << Shot("install-dialog")
        << Context();
    e2e::Point ok;
    ASSERT_TRUE(ScreenPoint(dialog, L"XML_GAMEDIR_SELECT_BOX", L"btnOk", &ok));
    ASSERT_TRUE(Click(ok.x, ok.y));
    ASSERT_TRUE(wait([&] { return sent() >= (10 << 20); })) << Shot("downloading") << Context();
    Shot("downloading");
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    e2e::WaitExit(launcher, e2e::kTimeout);
    const std::vector<publisher::Request> first_run = demo_.pub()->log().ForPath(package);
    const std::vector<Carried> before = CarriedBy(first_run);

    // The next start offers to resume; play goes on with the download.
    launcher = demo_.StartLauncher();
    ASSERT_TRUE(main_window(&main)) << Shot("second-start") << Context();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Shot("resume-offered");
    ASSERT_TRUE(wait([&] {
        if (demo_.pub()->log().Count(package) > first_run.size()) {
            return true;
        }
        Click(play.x, play.y);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return demo_.pub()->log().Count(package) > first_run.size();
    })) << "play did not resume the download; "
        << Shot("resume") << Context();
    const std::map<std::string, std::string> published =
        FileDigests(demo_.out() / "publisher/game/1.0.0/files");
    ASSERT_TRUE(wait([&] {
        for (const auto& entry : fs::directory_iterator(demo_.program())) {
            if (entry.is_directory() && FileDigests(entry.path() / "game") == published) {
                return true;
            }
        }
        return false;
    })) << "the resumed install never completed; "
        << Shot("resumed") << Context();
    Shot("resumed");

    std::vector<publisher::Request> all = demo_.pub()->log().ForPath(package);
    const std::vector<publisher::Request> second_run(
        all.begin() + static_cast<std::ptrdiff_t>(first_run.size()), all.end());
    const std::vector<Carried> again = CarriedBy(second_run);
    ASSERT_FALSE(again.empty());
    const std::int64_t refetched = Overlap(before, again);
    EXPECT_LE(refetched, kIndexPeriod) << "bytes fetched again after the kill" << Context();
    EXPECT_GT(again.front().first, 0) << "the download started over";

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
}

}  // namespace
