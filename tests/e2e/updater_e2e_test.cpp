// The updater program on an X server of the test's own, in the demo's program folder, as the launcher starts
// it: a good installer (launcher_setup carrying launcher 1.1.0) is downloaded, installed into the program
// folder and the new launcher starts; an installer whose MD5 is not the announced one is tried three times,
// the failure box is answered with EXIT by a real click (xdotool), and nothing is installed or started.
// Skipped when Xvfb or xdotool is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "demo_test.h"
#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "pulib/encrypted_file.h"
#include "pulib/md5.h"
#include "pulib/process_list.h"
#include "pulib/registry.h"
#include "pulib/strings.h"
#include "setup_payload.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdaterPackPath = "/launcher/1.1.0/qds_setup";

class UpdaterEndToEnd : public e2e::DemoTest {
protected:
    UpdaterEndToEnd() : DemoTest("updater", true) {}

    void SetUp() override {
        DemoTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string error;
        ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
        registry_.emplace("VANTOR_REGISTRY_DIR", (home() / "registry").string());
        // The launcher is installed in the demo's program folder, as its installer records it.
        PULIB::CRegistry keys;
        const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{demo}_is1";
        ASSERT_EQ(keys.WriteValue(key, L"InstallLocation", demo_.program().wstring(), PULIB::kRegSz), 0u);
        ASSERT_EQ(keys.WriteValue(key, L"LauncherName", L"vantorLauncher", PULIB::kRegSz), 0u);
        // Launcher 1.1.0: the demo's launcher with a version file of 1.1.0, packed into the installer.
        const fs::path next = demo_.out() / "next";
        fs::create_directories(next / "resource/data");
        fs::copy_file(demo_.program() / "vantorLauncher", next / "vantorLauncher");
        PULIB::CByteBuffer version;
        ASSERT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(
            R"({"version":"1.1.0","version_code":110,"env":"prod","vorn_env_id":"demo"})", version));
        testkit::WriteFile(next / "resource/data/ver.dat",
                           std::string(reinterpret_cast<const char*>(version.data), version.size));
        const fs::path installer = demo_.out() / "qds_setup";
        ASSERT_TRUE(launcher_setup::MakeInstaller(LAUNCHER_SETUP, next.string(), installer.string(), &error))
            << error;
        installer_ = testkit::ReadFile(installer);
        demo_.pub().Write(std::string(kUpdaterPackPath).substr(1), installer_);
        md5_ = PULIB::FileMd5Hex(installer.wstring());
    }
    void TearDown() override {
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        DemoTest::TearDown();
    }

    fs::path home() const { return demo_.home(); }

    // Update from the program folder with the launcher's arguments, on the test's X server.
    pid_t StartUpdater(const std::string& md5) {
        const std::vector<std::string> args{"--version=1.1.0",
                                            "--version_code=110",
                                            std::string("--url=https://cdn.invalid") + kUpdaterPackPath,
                                            "--pack_size=" + std::to_string(installer_.size()),
                                            "--pack_md5=" + md5,
                                            "--lang=en",
                                            "--is_backdoor=0",
                                            "--channel_name=",
                                            "--game_path=" + (demo_.out() / "game").string()};
        const pid_t pid = e2e::Spawn((demo_.program() / "Update").string(), demo_.ProgramEnvironment(),
                                     demo_.out() / "updater.log", args);
        EXPECT_GT(pid, 0);
        return pid;
    }
    // A screenshot once the pixel at x, y is no longer black (the window there has painted).
    std::string ShotWhenPainted(const std::string& step, int x, int y) {
        std::string path;
        testkit::WaitUntil(
            [&] {
                path = Shot(step);
                return (e2e::ScreenImage(path).At(x, y) & 0x00FFFFFFu) != 0;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, e2e::kTimeout);
        return path;
    }
    std::string UpdaterLog() const {
        std::string all;
        const fs::path folder = home() / ".vantor/launcher/demo";
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string().rfind("update_", 0) == 0)
                    all += testkit::ReadFile(e.path());
        return all;
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::optional<testkit::ScopedEnv> registry_;
    std::string installer_;
    std::string md5_;
    std::vector<pid_t> started_;
};

TEST_F(UpdaterEndToEnd, InstallsTheNewLauncherAndStartsIt) {
    const pid_t updater = StartUpdater(md5_);
    ASSERT_GT(updater, 0);
    EXPECT_EQ(e2e::WaitExit(updater, e2e::kTimeout), 0) << UpdaterLog();
    // The new launcher runs from the program folder, at 1.1.0.
    EXPECT_TRUE(testkit::WaitUntil(
        [&] { return PULIB::IsProcessRunning(L"vantorLauncher", demo_.program().wstring()); }, {},
        e2e::kTimeout));
    e2e::WindowRect launcher;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            launcher = e2e::LargestMappedWindow(demo_.display());
            return launcher.width >= 1340;
        },
        {}, e2e::kTimeout));
    ShotWhenPainted("new-launcher", launcher.x + launcher.width / 2, launcher.y + launcher.height / 2);
    EXPECT_NE(UpdaterLog().find("run launcher finish. path: " +
                                (demo_.program() / "vantorLauncher").string() + ", exit_code: 0"),
              std::string::npos)
        << UpdaterLog();
    EXPECT_FALSE(fs::exists(demo_.program() / ".launcher_setup.staging"));
    EXPECT_EQ(testkit::ReadFile(demo_.program() / "resource/data/ver.dat"),
              testkit::ReadFile(demo_.out() / "next/resource/data/ver.dat"));
    PULIB::KillProcessesByPath(L"vantorLauncher", demo_.program().wstring());
}

TEST_F(UpdaterEndToEnd, AWrongDigestIsTriedThriceAndExitLeavesEverythingAsItWas) {
    const std::string version_before = testkit::ReadFile(demo_.program() / "resource/data/ver.dat");
    const pid_t updater = StartUpdater("0123456789abcdef0123456789abcdef");
    ASSERT_GT(updater, 0);
    // The failure box covers the updater window: two windows of the same place.
    std::vector<e2e::WindowRect> windows;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            windows = e2e::MappedWindows(demo_.display());
            return windows.size() >= 2 && windows.back().width >= 560;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, e2e::kTimeout))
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
    ASSERT_TRUE(
        Click(box.x + (cancel.left + cancel.right) / 2 + dx, box.y + (cancel.top + cancel.bottom) / 2 + dy));
    EXPECT_EQ(e2e::WaitExit(updater, e2e::kTimeout), 0) << shot << "\n" << UpdaterLog();
    EXPECT_EQ(testkit::ReadFile(demo_.program() / "resource/data/ver.dat"), version_before);
    EXPECT_FALSE(fs::exists(demo_.program() / "temp/launcher/110/qds_setup"));
    EXPECT_FALSE(PULIB::IsProcessRunning(L"vantorLauncher", demo_.program().wstring()));
    EXPECT_EQ(UpdaterLog().find("run package file"), std::string::npos);
    EXPECT_EQ(Count(UpdaterLog(), "result: 10029"), 3u) << UpdaterLog();  // the log is whole once it ended
}

}  // namespace
