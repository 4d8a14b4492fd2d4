// The first install as a person does it, with real input on an X server of the test's own (xdotool), against
// the local publisher serving the content scripts/demo lays out (the game folder outside the program
// folder, the package slowed as the demo slows it): a fresh program folder, a click on play, OK in the
// install-folder dialog, the demo game downloaded (progress) and installed (the installing state), play,
// the game's own window up and the launcher hidden while the game runs, the launcher back when it ends; the
// healthy first start writes no error line but those its steps always write on a new machine; a second
// start of the launcher shows "Play now" and plays at once, with no download. And a download cut off by
// killing the launcher shows "Resume download" at the next start and goes on from where it stopped. A game
// whose program was deleted is repaired from the settings page and then starts. Every
// step leaves a screenshot; they are kept under the test's build folder when the test fails, or always
// with E2E_KEEP_SHOTS=1 (to look at them). Skipped when Xvfb or xdotool is not installed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_test.h"
#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "pulib/md5.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "testkit/xvfb.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

// The install-folder dialog's size in the skin, and the demo game's window.
constexpr int kDialogWidth = 520;
constexpr int kDialogHeight = 240;
constexpr int kGameWidth = 800;
// The launcher's message box (XML_MSG_BOX).
constexpr int kMsgBoxWidth = 440;
constexpr int kMsgBoxHeight = 230;
constexpr int kGameHeight = 450;
// The demo's package speed (scripts/demo's VANTOR_DEMO_THROTTLE), so that progress and install show.
constexpr std::int64_t kDemoThrottle = 2 << 20;
const std::string kPackage = "/game/1.0.0/gamepack.zip";
// How the file log marks the levels error, fatal and assert.
constexpr const char* kErrorMarks[] = {" [E] ", " [F] ", " [A] "};
// Error lines a new machine always gets, at the level their steps fix: no ver.dat before the first install.
// Lines whose error level the launcher keeps on purpose: each names a cache or file a new machine has not
// made yet (the home page's toolbar, links and announcements among them). What is only absent and optional
// (the crash-report library, gid.txt, a tray on the desktop) and what went well (the home page's
// configuration fetched) is no error.
constexpr const char* kFirstStartErrors[] = {
    "ver.dat data is empty", "[toolbar]: file path is empty.path: ",
    "[navigationlink]: file path is empty.path: ", "anninfo.dat data is empty."};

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

// The installed game folder below root (the folder holding the game's program whose files are exactly
// the published ones), or empty.
fs::path InstalledGame(const fs::path& root, const std::map<std::string, std::string>& published) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == "starfall" && it->is_regular_file() &&
            FileDigests(it->path().parent_path()) == published) {
            return it->path().parent_path();
        }
    }
    return {};
}

// The error-level lines of the launcher's file logs below home (<home>/.vantor/launcher/<env>/main_log-*);
// lines counts every line read.
std::vector<std::string> ErrorLines(const fs::path& home, std::size_t* lines_read) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home / ".vantor", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->path().filename().string().rfind("main_log-", 0) != 0) {
            continue;
        }
        std::istringstream text(testkit::ReadFile(it->path()));
        for (std::string line; std::getline(text, line);) {
            ++*lines_read;
            for (const char* mark : kErrorMarks) {
                if (line.find(mark) != std::string::npos) {
                    lines.push_back(line);
                    break;
                }
            }
        }
    }
    return lines;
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

// The play button's look, read beside its text: grey while disabled (checking, installing), blue for
// "Pause", orange for "Play now", "Download game" and "Resume download".
e2e::WindowRect PlayButtonEdge(const e2e::Point& play) {
    return {play.x - 125, play.y - 25, 40, 50};
}
bool IsGrey(const e2e::Rgb& c) {
    return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) < 40;
}
bool IsOrange(const e2e::Rgb& c) {
    return c.r > c.b + 80;
}
// Calls `look` once for every frame a program puts on the screen through it, from Watch() on, before the
// program can put the next: a relay in front of the X server holds a connection's first request after a
// frame's put (PutImage, or MIT-SHM's) and the round trip SDL makes after it (XSync), by when the server
// has drawn the frame, until the look is done. The install of the demo game lasts a few frames only, which
// a look every few milliseconds missed on a busy machine.
class EveryFrame {
public:
    bool Start(const std::string& display, std::function<void()> look, std::string* error) {
        const int shm = testkit::ExtensionMajor(display, "MIT-SHM");
        return relay_.Start(
            display,
            {.request =
                 [this, shm, look = std::move(look)](const testkit::XRequest& r) {
                     if (!watching_.load()) {
                         return testkit::XRequestFate::kForward;
                     }
                     Connection& c = connections_[r.connection];
                     if (c.drawn) {
                         c.drawn = false;
                         look();
                     }
                     if (r.major == kPutImage || (shm >= 128 && r.major == shm && r.minor == kShmPutImage)) {
                         c.put = true;
                     } else if (r.major == kGetInputFocus && c.put) {
                         c.put = false;
                         c.drawn = true;
                     }
                     return testkit::XRequestFate::kForward;
                 }},
            error);
    }
    void Watch() { watching_.store(true); }
    // Where the program is to draw.
    const std::string& display() const { return relay_.display(); }

private:
    static constexpr int kPutImage = 72;
    static constexpr int kGetInputFocus = 43;  // XSync's round trip
    static constexpr int kShmPutImage = 3;
    struct Connection {
        bool put = false;    // a frame was put since the last look
        bool drawn = false;  // and the round trip after it came back
    };
    std::map<int, Connection> connections_;  // the relay's thread only
    std::atomic<bool> watching_{false};
    testkit::XRelay relay_;  // last: its thread ends before the rest goes
};

// Pixels of the play button that another text changes at least (a few letters' strokes).
constexpr int kTextPixels = 150;

class FirstInstallEndToEnd : public e2e::DemoTest {
protected:
    FirstInstallEndToEnd() : DemoTest("first_install", true) {}

    std::string Context() override { return DemoTest::Context() + e2e::RequestedPaths(demo_.pub()); }

    // The play button of the launcher pid's main window, read where that window is now (it may still move
    // while it comes up) with the pointer away from the button; false while the window is not shown. The
    // screen is kept as <step>.png.
    struct PlayButton {
        e2e::Point centre;
        e2e::Rgb edge;  // the mean colour beside its text (PlayButtonEdge)
        std::vector<std::uint32_t> pixels;
        int text_width = 0;  // from the first to the last column with a white pixel (the text's)
    };
    bool ReadPlayButton(pid_t pid, const std::string& step, PlayButton* button) {
        const e2e::WindowRect main = e2e::LargestMappedWindow(demo_.display(), pid);
        e2e::Box box;
        std::string error;
        if (main.width < e2e::kMainWidth ||
            !e2e::ControlBox(demo_.program() / "resource", L"XML_LAUNCHER", L"btn_play", &box, &error) ||
            !Xdotool("mousemove 0 0")) {
            return false;
        }
        const auto screen = e2e::ScreenImage::Take(demo_.display(), (artifacts_ / (step + ".png")).string());
        if (!screen.ok()) {
            return false;
        }
        button->centre = {main.x + (box.left + box.right) / 2, main.y + (box.top + box.bottom) / 2};
        button->pixels.clear();
        int first = -1;
        int last = -1;
        for (int y = main.y + box.top; y < main.y + box.bottom; ++y) {
            for (int x = main.x + box.left; x < main.x + box.right; ++x) {
                const std::uint32_t p = screen.At(x, y);
                button->pixels.push_back(p);
                if (std::min({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) > 200) {
                    first = first < 0 ? x : std::min(first, x);
                    last = std::max(last, x);
                }
            }
        }
        button->text_width = first < 0 ? 0 : last - first + 1;
        const e2e::WindowRect edge = PlayButtonEdge(button->centre);
        long sum[3] = {0, 0, 0};
        for (int y = edge.y; y < edge.y + edge.height; ++y) {
            for (int x = edge.x; x < edge.x + edge.width; ++x) {
                const std::uint32_t p = screen.At(x, y);
                sum[0] += (p >> 16) & 0xFF;
                sum[1] += (p >> 8) & 0xFF;
                sum[2] += p & 0xFF;
            }
        }
        const long n = static_cast<long>(edge.width) * edge.height;
        button->edge = {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
                        static_cast<int>(sum[2] / n)};
        return true;
    }

    // The click on the play button of the launcher pid's window once it shows the look offered wants
    // (orange, say), and the click's effect done. The button as it was offered goes to button; the screen
    // is kept as <step>.png.
    bool ClickPlay(pid_t launcher, const std::string& step, PlayButton* button,
                   const std::function<bool(const PlayButton&)>& offered, std::function<bool()> done) {
        return Click({.what = "play (" + step + ")",
                      .ready =
                          [=, this](e2e::Point* at) {
                              if (!ReadPlayButton(launcher, step, button) || !offered(*button)) {
                                  return false;
                              }
                              *at = button->centre;
                              return true;
                          },
                      .done = std::move(done)});
    }
    bool DialogShown() {
        e2e::WindowRect dialog;
        return e2e::MappedWindowOfSize(demo_.display(), kDialogWidth, kDialogHeight, &dialog);
    }

    // "Download game" taken once the check has offered it (orange): the install-folder dialog opens. The
    // button as it was offered goes to offered.
    void OpenTheInstallDialog(pid_t launcher, PlayButton* offered) {
        // Play takes a click once the check has set it ("Download game", orange); it is disabled (grey)
        // before.
        ASSERT_TRUE(ClickPlay(
            launcher, "download-offered", offered, [](const PlayButton& b) { return IsOrange(b.edge); },
            [this] { return DialogShown(); }))
            << "no install-folder dialog after clicking play";
        Shot("install-dialog");
    }

    // "Download game" and OK in the install-folder dialog that it opens: the download of the demo game
    // begins.
    void AcceptTheOfferedInstall(pid_t launcher, PlayButton* offered) {
        OpenTheInstallDialog(launcher, offered);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(Click(
            {.what = "OK in the install-folder dialog",
             .ready = Drawn(WindowOfSize(kDialogWidth, kDialogHeight), L"XML_GAMEDIR_SELECT_BOX", L"btnOk"),
             .done = [this] { return !DialogShown(); }}))
            << "the dialog stayed open after OK";
    }
};

// The zenity that the launcher `parent` runs, or -1.
pid_t ZenityOf(pid_t parent) {
    const std::string zenity = testkit::FindProgram("zenity");
    for (const pid_t pid : ProcessesOf(fs::canonical(zenity))) {
        const std::string stat = testkit::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        pid_t of = 0;
        if (fields >> state >> of && of == parent) {
            return pid;
        }
    }
    return -1;
}

// How many pixels of two looks of one button differ clearly (a channel by more than 64).
int DifferingPixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    int count = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        for (const int shift : {0, 8, 16}) {
            if (std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) > 64) {
                ++count;
                break;
            }
        }
    }
    return count + static_cast<int>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

TEST_F(FirstInstallEndToEnd, PlayInstallsTheDemoGameStartsItAndTheLauncherComesBackWhenItEnds) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error, "", true)) << error;
    demo_.pub()->faults().Set(kPackage, {.method = "GET", .throttle_bytes_per_second = kDemoThrottle});
    const std::int64_t package_size =
        static_cast<std::int64_t>(fs::file_size(demo_.out() / "publisher/game/1.0.0/gamepack.zip"));
    // The larger demo game: the download takes seconds at the demo's speed.
    ASSERT_GE(package_size, 16 << 20);
    const auto sent = [&] {
        std::int64_t total = 0;
        for (const publisher::Request& r : demo_.pub()->log().ForPath(kPackage)) {
            total += r.body_sent;
        }
        return total;
    };
    // The home page keeps a still background: the animated one's frames, decoded on a busy machine,
    // made the launcher's turns longer than the install of the demo game, whose state the window then
    // never showed (it shows the state it finds when its turn comes).
    const fs::path res_config =
        demo_.out() / "publisher/p/pcsdk/launcher2/1001/demo/0/launcher/res_config.json";
    const std::string animated = testkit::ReadFile(res_config);
    const std::size_t bg_begin = animated.find("\"bg_img\": {");
    const std::size_t bg_end = animated.find("},", bg_begin);
    ASSERT_TRUE(bg_begin != std::string::npos && bg_end != std::string::npos) << animated;
    testkit::WriteFile(res_config, animated.substr(0, bg_begin) + animated.substr(bg_end + 2));
    // The launcher draws through a relay that lets the test look at every frame it puts.
    e2e::Point play;
    std::atomic<bool> greyed{false};
    EveryFrame frames;
    ASSERT_TRUE(frames.Start(
        demo_.display(),
        [&] {
            e2e::Rgb look;
            if (!greyed.load() && e2e::MeanColour(demo_.display(), PlayButtonEdge(play), &look) &&
                IsGrey(look)) {
                Shot("installing");
                greyed.store(true);
            }
        },
        &error))
        << error;
    // The game runs until the test ends it.
    const pid_t launcher = demo_.StartLauncher({"STARFALL_SECONDS=600", "DISPLAY=" + frames.display()});
    ASSERT_GT(launcher, 0);

    e2e::WindowRect main;
    ASSERT_TRUE(Wait([&] {
        main = e2e::LargestMappedWindow(demo_.display());
        return main.width >= 1340 && main.height >= 752;
    })) << "no main window; "
        << Shot("main-window") << Context();
    Shot("main-window");
    // The game check found no game: the button offers the download (the manifest has been read).
    ASSERT_TRUE(
        demo_.pub()->log().WaitFor("/p/pcsdk/launcher2/1001/demo/0/launcher/gamepack.json", 1, e2e::kTimeout))
        << Shot("main-window") << Context();
    ASSERT_TRUE(ControlPoint(main, L"XML_LAUNCHER", L"btn_play", &play));

    // Play on a fresh program folder opens the install-folder dialog, offering the demo's game folder; OK
    // there begins the download.
    PlayButton offered;
    ASSERT_NO_FATAL_FAILURE(AcceptTheOfferedInstall(launcher, &offered));
    play = offered.centre;

    // The download shows its progress while the package comes.
    ASSERT_TRUE(Wait([&] { return sent() >= package_size / 3; })) << Shot("downloading") << Context();
    Shot("downloading");
    EXPECT_LT(sent(), package_size) << "the package came too fast to see the progress";

    // Once the package is in, the install runs, with play greyed out ("Installing") between the blue
    // "Pause" of the download and the orange "Play now": the button's look is taken in every frame from
    // the end of the download on, and the screen while it is grey.
    ASSERT_TRUE(Wait([&] { return sent() >= package_size - (1 << 20); })) << Shot("downloaded") << Context();
    frames.Watch();
    EXPECT_TRUE(Wait([&] { return greyed.load(); }))
        << "play was never greyed out while the game installed; " << Context();
    const std::map<std::string, std::string> published =
        FileDigests(demo_.out() / "publisher/game/1.0.0/files");
    ASSERT_FALSE(published.empty());
    fs::path game;
    ASSERT_TRUE(Wait([&] {
        game = InstalledGame(demo_.games(), published);
        return !game.empty();
    })) << "the game folder never matched the published files; "
        << Shot("installed") << Context();
    // Installed where the settings pointed, outside the program folder, completed as the dialog completes
    // every folder (and as the README says the demo's dialog offers it).
    EXPECT_EQ(game, demo_.games() / "Starfall Launcher Game" / "game");
    Shot("installed");

    // Play starts the game once the install has ended ("Play now", orange again); the launcher hides while
    // it runs.
    PlayButton installed;
    std::vector<pid_t> games;
    ASSERT_TRUE(ClickPlay(
        launcher, "play-offered", &installed, [](const PlayButton& b) { return IsOrange(b.edge); },
        [&] {
            games = ProcessesOf(game / "starfall");
            return !games.empty();
        }))
        << "play did not start the game";
    e2e::WindowRect game_window;
    EXPECT_TRUE(Wait([&] {
        return e2e::LargestMappedWindow(demo_.display()).width < 1340 &&
               e2e::MappedWindowOfSize(demo_.display(), kGameWidth, kGameHeight, &game_window);
    })) << "the game's window is not alone on the screen while the game runs; "
        << Shot("game-running") << Context();
    // The game paints its title (orange on its dark sky).
    EXPECT_TRUE(Wait([&] {
        e2e::Rgb title;
        return e2e::MeanColour(demo_.display(), {game_window.x + 40, game_window.y + 50, 360, 50}, &title) &&
               title.r > title.b + 10;
    })) << "the game's window shows no title; "
        << Shot("game-running") << Context();
    Shot("game-running");

    // The game ends: the launcher comes back.
    for (const pid_t pid : games) {
        ::kill(pid, SIGTERM);
    }
    EXPECT_TRUE(Wait([&] {
        const e2e::WindowRect back = e2e::LargestMappedWindow(demo_.display());
        return back.width >= 1340 && back.height >= 752;
    })) << "the launcher did not come back when the game ended; "
        << Shot("game-ended") << Context();
    Shot("game-ended");

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();

    // A healthy first start (and install, and play) logs no error but the ones a new machine always gets.
    std::size_t lines_read = 0;
    const std::vector<std::string> error_lines = ErrorLines(demo_.home(), &lines_read);
    EXPECT_GT(lines_read, 0u) << "no file log below " << demo_.home();
    for (const std::string& line : error_lines) {
        bool expected = false;
        for (const char* allowed : kFirstStartErrors) {
            expected = expected || line.find(allowed) != std::string::npos;
        }
        EXPECT_TRUE(expected) << "error line on a healthy first start: " << line;
    }
    // Nor does it complain on its standard error stream.
    const std::string output = testkit::ReadFile(demo_.log());
    EXPECT_EQ(output.find("Get machine GUID error::"), std::string::npos) << output;

    // The next start finds the game: "Play now" starts it at once, and nothing is downloaded again.
    const std::size_t package_gets = demo_.pub()->log().Count(kPackage);
    const pid_t again = demo_.StartLauncher({"STARFALL_SECONDS=600"});
    ASSERT_GT(again, 0);
    ASSERT_TRUE(Wait([&] {
        main = e2e::LargestMappedWindow(demo_.display(), again);
        return main.width >= 1340 && main.height >= 752;
    })) << "no main window at the second start; "
        << Shot("second-start") << Context();
    ASSERT_TRUE(
        demo_.pub()->log().WaitFor("/p/pcsdk/launcher2/1001/demo/0/launcher/gamepack.json", 2, e2e::kTimeout))
        << Shot("second-start") << Context();
    // The button is read on the second launcher's own window, wherever that opens.
    PlayButton play_now;
    ASSERT_TRUE(ClickPlay(
        again, "second-start-play-now", &play_now, [](const PlayButton& b) { return IsOrange(b.edge); },
        [&] {
            games = ProcessesOf(game / "starfall");
            return !games.empty() || DialogShown();
        }))
        << "play did not start the game at the second start";
    EXPECT_FALSE(games.empty()) << "the second start asked for an install folder again; "
                                << Shot("second-play");
    EXPECT_EQ(demo_.pub()->log().Count(kPackage), package_gets) << Context();
    for (const pid_t pid : games) {
        ::kill(pid, SIGTERM);
    }
    ASSERT_TRUE(Wait([&] { return e2e::LargestMappedWindow(demo_.display()).width >= 1340; }));
    ASSERT_EQ(::kill(again, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(again, e2e::kTimeout), 0) << Context();
}

// The demo game's program deleted from the installed game, "Repair game" on the settings page and OK in its
// question: the program comes back runnable, and "Play now" starts the game.
// The folder picker that "Change" in the install-folder dialog opens is a dialog of the launcher's own: a
// signal ends the launcher in order at once, the picker with it (the worker that waited for the picker held
// the end until the forced end, and the picker stayed on the screen, its answer going nowhere), and a kill
// of the launcher takes the picker along too.
TEST_F(FirstInstallEndToEnd, TheFolderPickerEndsWithTheLauncher) {
    if (testkit::FindProgram("zenity").empty()) {
        GTEST_SKIP() << "zenity is not installed (Debian package zenity)";
    }
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error, "", true)) << error;
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        const pid_t launcher = demo_.StartLauncher();
        ASSERT_GT(launcher, 0);
        PlayButton offered;
        OpenTheInstallDialog(launcher, &offered);
        ASSERT_FALSE(HasFatalFailure());
        pid_t picker = -1;
        ASSERT_TRUE(Click({.what = "Change in the install-folder dialog",
                           .ready = Drawn(WindowOfSize(kDialogWidth, kDialogHeight),
                                          L"XML_GAMEDIR_SELECT_BOX", L"btnSelect"),
                           .done =
                               [&] {
                                   picker = ZenityOf(launcher);
                                   return picker > 0 &&
                                          !testkit::MappedWindows(demo_.display(), picker).empty();
                               }}))
            << "no folder picker after Change";
        Shot(std::string("picker-open-") + (signal == SIGTERM ? "sigterm" : "sigkill"));
        // Pinned while the launcher, its parent, waits for it.
        const int pinned = static_cast<int>(syscall(SYS_pidfd_open, picker, 0));
        ASSERT_GE(pinned, 0);
        ASSERT_EQ(kill(launcher, signal), 0);
        EXPECT_EQ(testkit::WaitExit(launcher, e2e::kTimeout), signal == SIGTERM ? 0 : 128 + SIGKILL)
            << Context();
        pollfd ended{pinned, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(e2e::kTimeout).count())), 1)
            << "the picker outlived the launcher";
        close(pinned);
        if (signal == SIGTERM) {
            const std::string said = testkit::ReadFile(demo_.log()) + e2e::FileLogs(demo_.home());
            EXPECT_EQ(said.find("did not end within"), std::string::npos) << "the end was forced:\n" << said;
        }
    }
}

TEST_F(FirstInstallEndToEnd, ARepairedGameProgramStartsTheGame) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error, "", true)) << error;
    const pid_t launcher = demo_.StartLauncher({"STARFALL_SECONDS=600"});
    ASSERT_GT(launcher, 0);
    PlayButton download;
    ASSERT_NO_FATAL_FAILURE(AcceptTheOfferedInstall(launcher, &download));
    const std::map<std::string, std::string> published =
        FileDigests(demo_.out() / "publisher/game/1.0.0/files");
    fs::path game;
    ASSERT_TRUE(Wait([&] {
        game = InstalledGame(demo_.games(), published);
        return !game.empty();
    })) << "the game was never installed; "
        << Shot("installing") << Context();
    PlayButton installed;
    ASSERT_TRUE(Wait([&] {
        return ReadPlayButton(launcher, "installed", &installed) && IsOrange(installed.edge);
    })) << "play is not offered after the install; "
        << Shot("installed") << Context();

    ASSERT_TRUE(fs::remove(game / "starfall"));
    const auto pages = [&] {
        int count = 0;
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            count += w.width == e2e::kMainWidth && w.height == e2e::kMainHeight;
        }
        return count;
    };
    ASSERT_TRUE(Click({.what = "the gear",
                       .ready = Drawn(LauncherWindow(launcher), L"XML_LAUNCHER", L"setbtn"),
                       .done = [&] { return pages() >= 2; }}))
        << "no settings page";
    // The repair button is in the downloads section, which its tab scrolls to the top of the list.
    const int scrolled = SkinBox(L"XML_SET", L"elResource").top - SkinBox(L"XML_SET", L"elGeneral").top;
    e2e::Box section = SkinBox(L"XML_SET", L"elGeneral");
    ASSERT_TRUE(Click(
        NewLookStep("the downloads tab", LauncherWindow(launcher), L"XML_SET", L"selResource", 0, section)))
        << "the downloads section never showed";
    Shot("settings-downloads");
    ASSERT_TRUE(Click({.what = "repair game",
                       .ready = Drawn(LauncherWindow(launcher), L"XML_SET", L"btnRecoverGame", scrolled),
                       .done =
                           [&] {
                               e2e::WindowRect question;
                               return e2e::MappedWindowOfSize(demo_.display(), kMsgBoxWidth, kMsgBoxHeight,
                                                              &question);
                           }}))
        << "no repair question";
    Shot("repair-question");
    // OK starts the repair, which puts the program back (and the question goes).
    ASSERT_TRUE(Click({.what = "OK in the repair question",
                       .ready = Drawn(WindowOfSize(kMsgBoxWidth, kMsgBoxHeight), L"XML_MSG_BOX", L"btnOk"),
                       .done =
                           [&] {
                               e2e::WindowRect question;
                               return !e2e::MappedWindowOfSize(demo_.display(), kMsgBoxWidth, kMsgBoxHeight,
                                                               &question);
                           }}))
        << "the repair question stayed";
    ASSERT_TRUE(Wait([&] {
        return fs::exists(game / "starfall") && access((game / "starfall").c_str(), X_OK) == 0;
    })) << "the repair did not bring back a runnable program; "
        << Shot("repairing") << Context();
    EXPECT_EQ(FileDigests(game), published);

    PlayButton repaired;
    std::vector<pid_t> games;
    ASSERT_TRUE(ClickPlay(
        launcher, "repaired", &repaired, [](const PlayButton& b) { return IsOrange(b.edge); },
        [&] {
            games = ProcessesOf(game / "starfall");
            return !games.empty();
        }))
        << "play did not start the repaired game";
    // The game's window paints its title (orange on its dark sky).
    EXPECT_TRUE(Wait([&] {
        e2e::WindowRect window;
        e2e::Rgb title;
        return e2e::MappedWindowOfSize(demo_.display(), kGameWidth, kGameHeight, &window) &&
               e2e::MeanColour(demo_.display(), {window.x + 40, window.y + 50, 360, 50}, &title) &&
               title.r > title.b + 10;
    })) << "the repaired game shows no window; "
        << Shot("game-running") << Context();
    Shot("game-running");
    for (const pid_t pid : games) {
        ::kill(pid, SIGTERM);
    }
    ASSERT_TRUE(Wait([&] { return e2e::LargestMappedWindow(demo_.display()).width >= e2e::kMainWidth; }));
    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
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
    // The downloader rewrites its resume index at least every 2 s: at the demo's speed, 4 MiB.
    constexpr std::int64_t kIndexPeriod = 2 * kDemoThrottle;
    const std::string& package = kPackage;
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error, "", true)) << error;
    // At the demo's speed the launcher can be killed in the middle of the package.
    demo_.pub()->faults().Set(package, {.method = "GET", .throttle_bytes_per_second = kDemoThrottle});
    const auto sent = [&] {
        std::int64_t total = 0;
        for (const Carried& c : CarriedBy(demo_.pub()->log().ForPath(package))) {
            total += c.last - c.first;
        }
        return total;
    };

    pid_t launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    // "Download game" once the check has set it: the look the resume offer must not have.
    PlayButton download;
    ASSERT_NO_FATAL_FAILURE(AcceptTheOfferedInstall(launcher, &download));
    ASSERT_TRUE(Wait([&] { return sent() >= (10 << 20); })) << Shot("downloading") << Context();
    Shot("downloading");
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    e2e::WaitExit(launcher, e2e::kTimeout);
    const std::vector<publisher::Request> first_run = demo_.pub()->log().ForPath(package);
    const std::vector<Carried> before = CarriedBy(first_run);

    // The next start offers to resume ("Resume download"); play goes on with the download.
    // The button is read on the second launcher's own window, wherever that opens.
    launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    ASSERT_TRUE(
        demo_.pub()->log().WaitFor("/p/pcsdk/launcher2/1001/demo/0/launcher/gamepack.json", 2, e2e::kTimeout))
        << Shot("second-start") << Context();
    // Orange like "Download game", with another text, and a longer one ("Play now" is shorter): "Resume
    // download".
    PlayButton resume;
    ASSERT_TRUE(ClickPlay(
        launcher, "resume-offered", &resume,
        [&](const PlayButton& b) {
            return IsOrange(b.edge) && DifferingPixels(b.pixels, download.pixels) > kTextPixels &&
                   b.text_width > download.text_width;
        },
        [&] { return demo_.pub()->log().Count(package) > first_run.size(); }))
        << "no resume offered at the second start, or play did not resume the download (edge "
        << resume.edge.r << "," << resume.edge.g << "," << resume.edge.b << "; "
        << DifferingPixels(resume.pixels, download.pixels) << " pixels differ from \"Download game\"; text "
        << resume.text_width << " px wide, \"Download game\" " << download.text_width << " px)";
    const std::map<std::string, std::string> published =
        FileDigests(demo_.out() / "publisher/game/1.0.0/files");
    ASSERT_TRUE(Wait([&] { return !InstalledGame(demo_.games(), published).empty(); }))
        << "the resumed install never completed; " << Shot("resumed") << Context();
    Shot("resumed");

    std::vector<publisher::Request> all = demo_.pub()->log().ForPath(package);
    const std::vector<publisher::Request> second_run(
        all.begin() + static_cast<std::ptrdiff_t>(first_run.size()), all.end());
    const std::vector<Carried> again = CarriedBy(second_run);
    ASSERT_FALSE(again.empty());
    const std::int64_t refetched = Overlap(before, again);
    RecordProperty("bytes_fetched_again", std::to_string(refetched));
    EXPECT_LE(refetched, kIndexPeriod) << "bytes fetched again after the kill" << Context();
    EXPECT_GT(again.front().first, 0) << "the download started over";

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << Context();
}

}  // namespace
