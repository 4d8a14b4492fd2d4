// The launcher update offer as a person meets it, with real input on an X server of the test's own
// (xdotool), on demo content that publishes a newer launcher (democontent --offer-launcher-update): the
// update box shows over the main window at start; Cancel ends the launcher with 0 and starts nothing;
// Update starts `Update` (the stand-in app_stub_platform, which writes down its arguments) with the nine
// options of the offered 1.1.0 (110), and the launcher ends with 0. With the real `Update`
// (LauncherSelfUpdateEndToEnd) the whole update runs: the updater's window, the install of the published
// installer, the new launcher at 1.1.0 without an offer, every program ending with 0, and the updater's
// events at the telemetry store in their order. Each step leaves a screenshot, kept under the test's build
// folder when the test fails (with E2E_KEEP_SHOTS=1 also when it passes). Skipped when Xvfb or xdotool is
// not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "input.h"
#include "pulib/encrypted_file.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "testkit/xvfb.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

// The update box's skin size (update_msg_box.xml) at 100 %.
constexpr int kOfferWidth = 440;
constexpr int kOfferHeight = 230;

class LauncherUpdateEndToEnd : public ::testing::Test {
protected:
    LauncherUpdateEndToEnd() = default;
    // real_updater: the program folder's own `Update` runs, not the stand-in.
    explicit LauncherUpdateEndToEnd(bool real_updater) : real_updater_(real_updater) {}

    void SetUp() override {
        xvfb_ = testkit::FindProgram("Xvfb");
        xdotool_ = testkit::FindProgram("xdotool");
        if (xvfb_.empty() || xdotool_.empty()) {
            GTEST_SKIP() << "Xvfb or xdotool is not installed (Debian packages xvfb, xdotool)";
        }
        artifacts_ = fs::path(E2E_ARTIFACT_DIR) / "launcher-update" /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(artifacts_);
        fs::create_directories(artifacts_);
        std::string error;
        ASSERT_TRUE(demo_.Prepare(xvfb_, &error, " --offer-launcher-update")) << error;
        if (real_updater_) {
            return;
        }
        // The updater is played by a stand-in that writes down how it was started.
        fs::copy_file(APP_STUB_PLATFORM, demo_.program() / "Update", fs::copy_options::overwrite_existing);
        fs::permissions(demo_.program() / "Update", fs::perms::owner_all);
    }
    void TearDown() override {
        // A launcher left by a failed step does not outlive its test.
        if (launcher_ > 0)
            e2e::WaitExit(launcher_, std::chrono::seconds(1));
        if (!HasFailure() && !std::getenv("E2E_KEEP_SHOTS")) {
            fs::remove_all(artifacts_);
        }
    }

    std::string Shot(const std::string& step) {
        const std::string path = (artifacts_ / (std::to_string(++shots_) + "-" + step + ".png")).string();
        return e2e::SaveScreenPng(demo_.display(), path) ? path : "(no screenshot: " + path + ")";
    }
    std::string Context() {
        // Whether the launcher is still there tells a crash from a slow start.
        int status = 0;
        const pid_t ended = launcher_ > 0 ? ::waitpid(launcher_, &status, WNOHANG) : 0;
        std::string state = ended == launcher_
                                ? "the launcher has ended (status " + std::to_string(status) + ")"
                                : "the launcher runs";
        if (ended == launcher_)
            launcher_ = -1;
        return "\n" + state + "\nlauncher log:\n" + testkit::ReadFile(demo_.log()) +
               e2e::RequestedPaths(demo_.pub());
    }

    // Starts the launcher (extra entries first in its environment) and waits for the update box over its
    // main window; the box's place.
    e2e::WindowRect StartAndWaitForOffer(const std::vector<std::string>& extra = {}) {
        launcher_ = demo_.StartLauncher(extra);
        EXPECT_GT(launcher_, 0);
        e2e::WindowRect box;
        bool main = false;
        int same = 0;
        EXPECT_TRUE(testkit::WaitUntil(
            [&] {
                main = false;
                e2e::WindowRect found;
                for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
                    main = main || (w.width >= 1340 && w.height >= 752);
                    if (w.width == kOfferWidth && w.height == kOfferHeight)
                        found = w;
                }
                same = found.width > 0 && found.x == box.x && found.y == box.y ? same + 1 : 0;
                box = found;
                return main && same >= 3;  // the box has come to rest over the shown main window
            },
            {}, e2e::kTimeout, std::chrono::milliseconds(100)))
            << "no update box over the main window; " << Shot("no-offer") << Context();
        Shot("offer");
        return box;
    }
    // A click on a control of the update box, which ends the launcher (it is waited for by LauncherExit).
    void ClickInBox(const e2e::WindowRect& box, const wchar_t* control) {
        e2e::Box at;
        std::string error;
        ASSERT_TRUE(
            e2e::ControlBox(demo_.program() / "resource", L"XML_UPDATE_MSG_BOX", control, &at, &error))
            << error;
        const auto offer = [display = demo_.display(), box] {
            for (const e2e::WindowRect& w : e2e::MappedWindows(display))
                if (w.x == box.x && w.y == box.y && w.width == box.width && w.height == box.height)
                    return w;
            return e2e::WindowRect{};
        };
        EXPECT_TRUE(e2e::Input(demo_.display(), xdotool_)
                        .Click({.what = "a button of the update box",
                                .ready = e2e::AreaDrawn(demo_.display(), offer, at),
                                .done = [this] { return !testkit::ChildRunning(launcher_); }},
                               &error))
            << error << "; " << Shot("click") << Context();
    }
    // The launcher's exit code once it has ended (see e2e::WaitExit).
    int LauncherExit() {
        const int code = e2e::WaitExit(launcher_, e2e::kTimeout);
        launcher_ = -1;
        return code;
    }
    fs::path UpdaterReport() const { return demo_.program() / "stub_platform_args"; }

    const bool real_updater_ = false;
    std::string xvfb_;
    std::string xdotool_;
    fs::path artifacts_;
    int shots_ = 0;
    pid_t launcher_ = -1;
    e2e::DemoSetup demo_;
};

TEST_F(LauncherUpdateEndToEnd, CancelEndsTheLauncherAndStartsNothing) {
    const e2e::WindowRect box = StartAndWaitForOffer();
    ASSERT_GT(box.width, 0);
    ClickInBox(box, L"btnCancel");
    EXPECT_EQ(LauncherExit(), 0) << Shot("after-cancel") << Context();
    EXPECT_FALSE(fs::exists(UpdaterReport()));
}

// The check runs beside the main window's making and may answer before the window exists: a relay in front
// of the X server holds the launcher's start right after the window has sent the home content's and so the
// check's requests off (at the round trip of its screen query, the second GetProperty after the window's
// CreateWindow: SDL's own comes first), until the launcher has logged what it did with the answer. The
// box then shows once the window shows, and answers.
TEST_F(LauncherUpdateEndToEnd, AnAnswerBeforeTheMainWindowIsMadeShowsTheBoxOnceTheWindowShows) {
    constexpr int kCreateWindow = 1;
    constexpr int kGetProperty = 20;
    const auto answered = [this] {
        const std::string log = e2e::FileLogs(demo_.home());
        return log.find("launcher update offer 1.1.0 kept") != std::string::npos ||
               log.find("post launcher update offer failed") != std::string::npos;
    };
    struct Connection {
        bool made = false;   // the window's CreateWindow has come
        int properties = 0;  // GetProperty requests since
    };
    std::map<int, Connection> connections;  // the relay's thread only
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    testkit::XRelay relay;
    std::string error;
    ASSERT_TRUE(relay.Start(
        demo_.display(),
        {.request =
             [&](const testkit::XRequest& r) {
                 Connection& c = connections[r.connection];
                 c.made = c.made || r.major == kCreateWindow;
                 if (c.made && r.major == kGetProperty && ++c.properties == 2 && !held.exchange(true)) {
                     released =
                         testkit::WaitUntil(answered, {}, e2e::kTimeout, std::chrono::milliseconds(10));
                 }
                 return testkit::XRequestFate::kForward;
             }},
        &error))
        << error;
    const e2e::WindowRect box = StartAndWaitForOffer({"DISPLAY=" + relay.display()});
    const std::string log = e2e::FileLogs(demo_.home());
    ASSERT_TRUE(held.load()) << log;
    ASSERT_TRUE(released.load()) << "the check did not answer while the window's start was held\n" << log;
    // The hold made the answer come first: the offer waited for the window.
    EXPECT_NE(log.find("launcher update offer 1.1.0 kept until the main window is made"), std::string::npos)
        << log;
    ASSERT_GT(box.width, 0) << log;
    ClickInBox(box, L"btnCancel");
    EXPECT_EQ(LauncherExit(), 0) << Shot("after-cancel") << Context();
    EXPECT_FALSE(fs::exists(UpdaterReport()));
}

TEST_F(LauncherUpdateEndToEnd, UpdateStartsTheUpdaterWithTheOfferedVersionAndEndsTheLauncher) {
    const e2e::WindowRect box = StartAndWaitForOffer();
    ASSERT_GT(box.width, 0);
    ClickInBox(box, L"btnUpdate");
    EXPECT_EQ(LauncherExit(), 0) << Shot("after-update") << Context();
    ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(UpdaterReport()); }, {}, e2e::kTimeout,
                                   std::chrono::milliseconds(100)))
        << Context();
    // The stand-in's working folder, then its arguments, each ended by a NUL.
    std::vector<std::string> parts;
    std::string part;
    for (const char ch : testkit::ReadFile(UpdaterReport())) {
        if (ch == '\0') {
            parts.push_back(std::exchange(part, {}));
        } else {
            part.push_back(ch);
        }
    }
    ASSERT_EQ(parts.size(), 10u) << testkit::ReadFile(UpdaterReport());
    EXPECT_EQ(fs::path(parts[0]), fs::canonical(demo_.program()));
    const char* names[] = {"--version=", "--version_code=", "--url=",          "--pack_size=", "--pack_md5=",
                           "--lang=",    "--is_backdoor=",  "--channel_name=", "--game_path="};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(parts[i + 1].rfind(names[i], 0), 0u) << parts[i + 1];
    EXPECT_EQ(parts[1], "--version=1.1.0");
    EXPECT_EQ(parts[2], "--version_code=110");
    EXPECT_NE(parts[3].find("/launcher/1.1.0/"), std::string::npos) << parts[3];
}

// The launcher's version file in the program folder: "version (code)".
std::string InstalledVersion(const fs::path& program) {
    PULIB::CByteBuffer plain;
    const std::string scrambled = testkit::ReadFile(program / "resource/data/ver.dat");
    if (!PULIB::IEncryptedFile::DecodeBuffer(reinterpret_cast<const unsigned char*>(scrambled.data()),
                                             static_cast<std::uint32_t>(scrambled.size()), plain))
        return "(unreadable)";
    const auto doc = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(plain.data), plain.size),
                                           nullptr, false);
    return doc.is_object()
               ? doc.value("version", "?") + " (" + std::to_string(doc.value("version_code", 0)) + ")"
               : "(not JSON)";
}

// The update as a person takes it, with the real updater. The updater and the launcher it starts are
// orphaned when their parent ends; the test collects them (a subreaper), so their exit codes are its to
// read.
class LauncherSelfUpdateEndToEnd : public LauncherUpdateEndToEnd {
protected:
    LauncherSelfUpdateEndToEnd() : LauncherUpdateEndToEnd(true) {}
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        LauncherUpdateEndToEnd::SetUp();
    }
    void TearDown() override {
        for (const char* name : {"Update", "vantorLauncher"}) {
            for (const pid_t pid : e2e::ProcessesOf(demo_.program() / name)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        LauncherUpdateEndToEnd::TearDown();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // The one process running the program folder's `name`, once there is one; -1 after the time-out.
    pid_t WaitForProgram(const char* name) {
        pid_t found = -1;
        testkit::WaitUntil(
            [&] {
                const std::vector<pid_t> pids = e2e::ProcessesOf(demo_.program() / name);
                found = pids.size() == 1 ? pids[0] : -1;
                return found > 0;
            },
            {}, e2e::kTimeout, std::chrono::milliseconds(50));
        return found;
    }
    bool WindowOfSize(int width, int height, e2e::WindowRect* found = nullptr) {
        for (const e2e::WindowRect& w : e2e::MappedWindows(demo_.display())) {
            if (w.width == width && w.height == height) {
                if (found != nullptr)
                    *found = w;
                return true;
            }
        }
        return false;
    }
    // Whether a window has painted (a mapped window is black until its first frame).
    bool Painted(const e2e::WindowRect& window) {
        e2e::Rgb mean;
        return e2e::MeanColour(demo_.display(), window, &mean) && mean.r + mean.g + mean.b > 30;
    }
    std::string LauncherFileLog() const { return e2e::FileLogs(demo_.home()); }
};

// The updater's skin size (update.xml) at 100 %.
constexpr int kUpdaterWidth = 560;
constexpr int kUpdaterHeight = 320;

TEST_F(LauncherSelfUpdateEndToEnd, UpdateInstallsTheOfferedLauncherWhichStartsWithoutAnOffer) {
    const e2e::WindowRect box = StartAndWaitForOffer();
    ASSERT_GT(box.width, 0);
    ClickInBox(box, L"btnUpdate");
    EXPECT_EQ(LauncherExit(), 0) << Shot("after-update") << Context();

    // The updater shows its window, installs the downloaded installer and ends with 0.
    const pid_t updater = WaitForProgram("Update");
    ASSERT_GT(updater, 0) << Context();
    e2e::WindowRect window;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] { return WindowOfSize(kUpdaterWidth, kUpdaterHeight, &window) && Painted(window); }, {},
        e2e::kTimeout, std::chrono::milliseconds(50)))
        << Shot("no-updater-window") << Context();
    Shot("updater");
    EXPECT_EQ(e2e::WaitExit(updater, 2 * e2e::kTimeout), 0) << Shot("updater-not-ended") << LauncherFileLog();
    EXPECT_EQ(InstalledVersion(demo_.program()), "1.1.0 (110)");
    EXPECT_FALSE(fs::exists(demo_.program() / ".launcher_setup.staging"));
    EXPECT_FALSE(fs::exists(demo_.program() / "temp/launcher/110/qds_setup"));

    // The new launcher: it reports 1.1.0, and its own check offers nothing (it has sent its start event,
    // which follows the check, and no box came).
    const pid_t next = WaitForProgram("vantorLauncher");
    ASSERT_GT(next, 0) << LauncherFileLog();
    std::vector<e2e::Event> events;
    const auto started_at = [&](const std::string& version) {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].content.is_object() && events[i].content.value("action", "") == "page_launch" &&
                events[i].content.value("app_version", "") == version)
                return static_cast<long>(i);
        return -1L;
    };
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            events = e2e::Events(demo_.sls());
            return started_at("1.1.0") >= 0;
        },
        {}, 2 * e2e::kTimeout, std::chrono::milliseconds(200)))
        << Shot("no-start-event") << e2e::Describe(events) << LauncherFileLog();
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            const e2e::WindowRect main = e2e::LargestMappedWindow(demo_.display());
            return main.width >= 1340 && main.height >= 752 && Painted(main);
        },
        {}, e2e::kTimeout, std::chrono::milliseconds(100)))
        << Shot("no-new-launcher-window");
    // An offer would show its box at once after the check: no box may come over this span (the span is the
    // check; the log's lines below tell what the launcher did).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string shot = Shot("new-launcher");
    EXPECT_FALSE(WindowOfSize(kOfferWidth, kOfferHeight)) << shot;
    std::istringstream lines(LauncherFileLog());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" [" + std::to_string(next) + "] ") != std::string::npos) {
            EXPECT_EQ(line.find("launcher update offer"), std::string::npos) << line;
        }
    }
    ::kill(next, SIGTERM);
    EXPECT_EQ(e2e::WaitExit(next, e2e::kTimeout), 0) << LauncherFileLog();

    // The updater's events in the order of its run, after the old launcher's start and before the new one's.
    const std::vector<std::string> expected = {"page_update", "click_launch_update_launcher",
                                               "get_launcher_update_result", "get_launcher_transfer_result",
                                               "click_update_open"};
    std::vector<std::string> actions;
    std::vector<long> at;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const e2e::Event& e = events[i];
        if ((e.name == "launcher_update" || e.name == "launcher_transfer") && e.content.is_object()) {
            actions.push_back(e.content.value("action", ""));
            at.push_back(static_cast<long>(i));
            EXPECT_EQ(e.content["dest_app_version"], "1.1.0") << e.content;
            EXPECT_EQ(e.content["dest_app_version_code"], 110) << e.content;
            EXPECT_EQ(e.content["result"], 0) << e.content;
        }
    }
    ASSERT_EQ(actions, expected) << e2e::Describe(events);
    EXPECT_LT(started_at("1.0.0"), at.front()) << e2e::Describe(events);
    EXPECT_GT(started_at("1.1.0"), at.back()) << e2e::Describe(events);
    EXPECT_EQ(events[at[3]].content["transfer_source"], 1);
    EXPECT_EQ(events[at[3]].content["chanel_name"], "");
    EXPECT_EQ(events[at[0]].content["update_source"], 2);
}

}  // namespace
