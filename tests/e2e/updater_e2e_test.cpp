// The updater program on an X server of the test's own, in the demo's program folder as the installer of
// 1.0.0 laid it out (democontent --offer-launcher-update), started as the launcher starts it: an installer
// whose MD5 is not the announced one is tried three times, the failure box is answered with EXIT by a real
// click (xdotool), nothing is installed or started, and the telemetry store receives the result event with
// the downloader's code. (The successful update, from the launcher's offer to the new launcher, is
// LauncherSelfUpdateEndToEnd.) Skipped when Xvfb or xdotool is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "input.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdaterPackPath = "/launcher/1.1.0/qds_setup";

// Every file of the folder with its size and modification time: what an install would change.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> FolderState(const fs::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            files[fs::relative(e.path(), folder).string()] = {e.file_size(), e.last_write_time()};
        }
    }
    return files;
}

class UpdaterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = testkit::FindProgram("Xvfb");
        xdotool_ = testkit::FindProgram("xdotool");
        if (xvfb_.empty() || xdotool_.empty()) {
            GTEST_SKIP() << "Xvfb or xdotool is not installed (Debian packages xvfb, xdotool)";
        }
        std::string error;
        ASSERT_TRUE(demo_.Prepare(xvfb_, &error, " --offer-launcher-update")) << error;
        fs::create_directories(artifacts_);
        // The package of 1.1.0 the layout publishes: the installer carrying launcher 1.1.0.
        pack_size_ = fs::file_size(demo_.out() / "publisher" / std::string(kUpdaterPackPath).substr(1));
    }
    void TearDown() override {
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    fs::path home() const { return demo_.out().parent_path() / "home"; }

    // Update from the program folder with the launcher's arguments, on the test's X server.
    pid_t StartUpdater(const std::string& md5) {
        const std::string exe = (demo_.program() / "Update").string();
        const std::vector<std::string> args{"--version=1.1.0",
                                            "--version_code=110",
                                            std::string("--url=https://cdn.invalid") + kUpdaterPackPath,
                                            "--pack_size=" + std::to_string(pack_size_),
                                            "--pack_md5=" + md5,
                                            "--lang=en",
                                            "--is_backdoor=0",
                                            "--channel_name=",
                                            "--game_path=" + (demo_.out() / "game").string()};
        const pid_t pid = e2e::Spawn(exe, demo_.ProgramEnvironment(), artifacts_ / "update.log", args);
        EXPECT_GT(pid, 0);
        return pid;
    }
    std::string Shot(const std::string& step) {
        const std::string path = (artifacts_ / (std::to_string(++shots_) + "-" + step + ".png")).string();
        return e2e::SaveScreenPng(demo_.display(), path) ? path : "(no screenshot)";
    }
    std::string UpdaterLog() const { return e2e::FileLogs(home(), "update_"); }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::string xvfb_;
    std::string xdotool_;
    e2e::DemoSetup demo_;
    std::uintmax_t pack_size_ = 0;
    std::vector<pid_t> started_;
    fs::path artifacts_ = fs::path(E2E_ARTIFACT_DIR) / "updater";
    int shots_ = 0;
};

TEST_F(UpdaterEndToEnd, AWrongDigestIsTriedThriceAndExitLeavesEverythingAsItWas) {
    const auto before = FolderState(demo_.program());
    const pid_t updater = StartUpdater("0123456789abcdef0123456789abcdef");
    ASSERT_GT(updater, 0);
    // The failure box covers the updater window: two windows of the same place.
    std::vector<e2e::WindowRect> windows;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            windows = e2e::MappedWindows(demo_.display());
            return windows.size() >= 2 && windows.back().width >= 560;
        },
        {}, e2e::kTimeout, std::chrono::milliseconds(100)))
        << UpdaterLog();
    const std::string shot = Shot("download-failed");
    // EXIT is the box's cancel button; the box has the owner's size, its buttons keep to the bottom right.
    e2e::Box cancel;
    std::string error;
    ASSERT_TRUE(e2e::ControlBox(demo_.program() / "resource", L"XML_MSG_BOX", L"btnCancel", &cancel, &error))
        << error;
    const e2e::WindowRect box = windows.back();
    const int dx = box.width - 440;
    const int dy = box.height - 230;
    const auto failure_box = [display = demo_.display()] {
        const std::vector<e2e::WindowRect> now = e2e::MappedWindows(display);
        return now.size() >= 2 && now.back().width >= 560 ? now.back() : e2e::WindowRect{};
    };
    ASSERT_TRUE(e2e::Input(demo_.display(), xdotool_)
                    .Click({.what = "EXIT in the failure box",
                            .ready = e2e::AreaDrawn(
                                demo_.display(), failure_box,
                                {cancel.left + dx, cancel.top + dy, cancel.right + dx, cancel.bottom + dy}),
                            .done = [&] { return !testkit::ChildRunning(updater); }},
                           &error))
        << error << "; " << Shot("click");
    EXPECT_EQ(e2e::WaitExit(updater, e2e::kTimeout), 0) << shot << "\n" << UpdaterLog();
    // Nothing was installed or started: the program folder's files are the ones the installer of 1.0.0 left.
    EXPECT_EQ(FolderState(demo_.program()), before);
    EXPECT_TRUE(e2e::ProcessesOf(demo_.program() / "vantorLauncher").empty());
    EXPECT_EQ(UpdaterLog().find("run package file"), std::string::npos);
    EXPECT_EQ(Count(UpdaterLog(), "result: 10029"), 3u) << UpdaterLog();  // the log is whole once it ended

    // The abandoned update is reported with the downloader's code (not 0), the reason and the last URL; no
    // transfer is reported.
    std::vector<e2e::Event> events;
    const auto result = [&]() -> const e2e::Event* {
        for (const e2e::Event& e : events)
            if (e.name == "launcher_update" && e.content.is_object() &&
                e.content.value("action", "") == "get_launcher_update_result")
                return &e;
        return nullptr;
    };
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            events = e2e::Events(demo_.sls());
            return result() != nullptr;
        },
        {}, e2e::kTimeout, std::chrono::milliseconds(200)))
        << e2e::Describe(events);
    EXPECT_EQ(result()->content["result"], 10029);
    EXPECT_EQ(result()->content["reason"], "download launcher package failed.");
    EXPECT_EQ(result()->content["extend"], demo_.pub().Url(kUpdaterPackPath));
    EXPECT_EQ(result()->content["dest_app_version"], "1.1.0");
    for (const e2e::Event& e : events)
        EXPECT_NE(e.name, "launcher_transfer") << e2e::Describe(events);
}

}  // namespace
