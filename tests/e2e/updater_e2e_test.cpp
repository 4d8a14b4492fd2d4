// The updater program on an X server of the test's own, in the demo's program folder, as the launcher starts
// it: a good installer (launcher_setup carrying launcher 1.1.0) is downloaded, installed into the program
// folder and the new launcher starts; an installer whose MD5 is not the announced one is tried three times,
// the failure box is answered with EXIT by a real click (xdotool), and nothing is installed or started.
// Skipped when Xvfb or xdotool is not installed.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdaterPackPath = "/launcher/1.1.0/qds_setup";

class UpdaterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = testkit::FindProgram("Xvfb");
        xdotool_ = testkit::FindProgram("xdotool");
        if (xvfb_.empty() || xdotool_.empty()) {
            GTEST_SKIP() << "Xvfb or xdotool is not installed (Debian packages xvfb, xdotool)";
        }
        std::string error;
        ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
        fs::create_directories(artifacts_);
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
    }

    fs::path home() const { return demo_.out().parent_path() / "home"; }

    // Update from the program folder with the launcher's arguments, on the test's X server.
    pid_t StartUpdater(const std::string& md5) {
        const std::string exe = (demo_.program() / "Update").string();
        std::vector<std::string> args{exe,
                                      "--version=1.1.0",
                                      "--version_code=110",
                                      std::string("--url=https://cdn.invalid") + kUpdaterPackPath,
                                      "--pack_size=" + std::to_string(installer_.size()),
                                      "--pack_md5=" + md5,
                                      "--lang=en",
                                      "--is_backdoor=0",
                                      "--channel_name=",
                                      "--game_path=" + (demo_.out() / "game").string()};
        const std::vector<std::string> env =
            e2e::Environment({"DISPLAY=" + demo_.display(), "VANTOR_PROGRAM_DIR=" + demo_.program().string(),
                              "HOME=" + home().string(), "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                              "XDG_RUNTIME_DIR=" + (demo_.out().parent_path() / "run").string(),
                              "VANTOR_REGISTRY_DIR=" + (home() / "registry").string(),
                              "DBUS_SESSION_BUS_ADDRESS=" + demo_.bus_address()});
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        return pid;
    }
    std::string Shot(const std::string& step) {
        const std::string path = (artifacts_ / (std::to_string(++shots_) + "-" + step + ".png")).string();
        return e2e::SaveScreenPng(demo_.display(), path) ? path : "(no screenshot)";
    }
    // A screenshot once the pixel at x, y is no longer black (the window there has painted).
    std::string ShotWhenPainted(const std::string& step, int x, int y) {
        std::string path;
        testkit::WaitUntil(
            [&] {
                path = Shot(step);
                cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
                bool painted = false;
                if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
                    cairo_surface_flush(png);
                    const auto* row =
                        cairo_image_surface_get_data(png) + y * cairo_image_surface_get_stride(png);
                    painted = (reinterpret_cast<const std::uint32_t*>(row)[x] & 0x00FFFFFFu) != 0;
                }
                cairo_surface_destroy(png);
                return painted;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, e2e::kTimeout);
        return path;
    }
    bool Click(int x, int y) {
        const std::string command = "DISPLAY=" + demo_.display() + " '" + xdotool_ + "' mousemove " +
                                    std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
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

    std::string xvfb_;
    std::string xdotool_;
    e2e::DemoSetup demo_;
    std::optional<testkit::ScopedEnv> registry_;
    std::string installer_;
    std::string md5_;
    std::vector<pid_t> started_;
    fs::path artifacts_ = fs::path(E2E_ARTIFACT_DIR) / "updater";
    int shots_ = 0;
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
