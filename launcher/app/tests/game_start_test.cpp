/*
 * Tests the hand-over to another platform program, the desktop folder lookup and game start.
 * HandOverTest fills the launcher, version and setting managers, and redirects the program,
 * registry, home and XDG config folders into a temporary directory. It writes desktop entries and
 * a LinkName value, then copies a platform stub and registers it under an uninstall key.
 * CheckAndRunZqvProcess is expected to start that stub with the game identity, delete only the
 * named desktop entry and record the move in the settings. WaitForPlatformReport reads back what
 * the stub wrote. Refused channels and runGame's error reporting are covered too.
 */
#include "app/game_start.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pulib/registry.h"
#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keys are built on this prefix: "{E1}_is1" (from vorn_env_id) holds LinkName, and
// "ZQV_<channel>_is1" holds the platform's DisplayIcon.
constexpr wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// What the platform stub wrote: its working folder, then its arguments; empty when nothing came.
std::vector<std::string> WaitForPlatformReport(const fs::path& path) {
    // The stub writes each field followed by a NUL. Each find locates the end of one field, and
    // the next field starts after it.
    testkit::WaitForFile(path, 30s);
    const std::string text = testkit::ReadFile(path);
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

class HandOverTest : public ::testing::Test {
protected:
    // The game id with a space and the game path with quotes and spaces check that arguments reach
    // the stub intact. The migration flag and channel name are reset so ExpectNothingChanged has a
    // known baseline.
    void SetUp() override {
        ASSERT_TRUE(
            CLauncherInitMgr::GetInstance().Parse(R"({"app_name":"Vantor","game_id":"G 7","exe_name":"g"})"));
        ASSERT_TRUE(CLauncherVerMgr::GetInstance().Parse(R"({"vorn_env_id":"E1"})"));
        fs::create_directories(program_dir_);
        CSettingMgr& settings = CSettingMgr::GetInstance();
        settings.SaveGamePath(PULIB::Utf8ToWide(game_path_));
        settings.SaveIsMigratedZqv(false);
        settings.SaveZqvChannelName("");

        testkit::WriteFile(Desktop("Vantor Launcher.desktop"), "[Desktop Entry]\n");
        testkit::WriteFile(Desktop("other.desktop"), "[Desktop Entry]\n");
        // A desktop file outside home/Desktop, which a LinkName of "../secret" must never get
        // deleted.
        testkit::WriteFile(dir_.path() / "home/secret.desktop", "[Desktop Entry]\n");
        SetLinkName(L"Vantor Launcher");
    }

    fs::path Desktop(const std::string& name) const { return dir_.path() / "home/Desktop" / name; }

    void SetLinkName(const std::wstring& name) {
        ASSERT_EQ(PULIB::CRegistry().WriteValue(std::wstring(kUninstall) + L"{E1}_is1", L"LinkName", name,
                                                PULIB::kRegSz),
                  0u);
    }

    // Registers program as the other platform of channel.
    void Register(const std::string& channel, const fs::path& program) {
        ASSERT_EQ(PULIB::CRegistry().WriteValue(
                      std::wstring(kUninstall) + L"ZQV_" + PULIB::Utf8ToWide(channel) + L"_is1",
                      L"DisplayIcon", program.wstring(), PULIB::kRegSz),
                  0u);
    }

    // Installs the platform stub and registers it for channel.
    void InstallPlatform(const std::string& channel) {
        fs::create_directories(platform_.parent_path());
        fs::remove(platform_);  // a copy an earlier case started may still run: never write over it
        fs::copy_file(APP_STUB_PLATFORM, platform_);
        Register(channel, platform_);
    }

    fs::path Report() const { return platform_.parent_path() / "stub_platform_args"; }

    void ExpectNothingChanged() {
        EXPECT_FALSE(CSettingMgr::GetInstance().IsMigratedZqv());
        EXPECT_EQ(CSettingMgr::GetInstance().GetZqvChannelName(), "");
        EXPECT_TRUE(fs::exists(Desktop("Vantor Launcher.desktop")));
        EXPECT_FALSE(fs::exists(Report()));
    }

    testkit::TempDir dir_;
    const fs::path program_dir_ = dir_.path() / "program";
    const fs::path platform_ = dir_.path() / "ZQV Platform/zqv";
    const std::string game_path_ = dir_.Sub("My Games/the \"best\" game");
    // These point the program folder, registry, home and XDG config at the temporary directory
    // while the fixture lives.
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", program_dir_.string()};
    testkit::ScopedEnv registry_env_{"VANTOR_REGISTRY_DIR", dir_.Sub("registry")};
    testkit::ScopedEnv home_env_{"HOME", dir_.Sub("home")};
    testkit::ScopedEnv config_env_{"XDG_CONFIG_HOME", dir_.Sub("config")};
};

// The stub reports its working folder first, which must be the program folder, then --source=1,
// the game id, path and environment id. Only the entry named by LinkName goes, and the channel is
// saved exactly as passed.
TEST_F(HandOverTest, StartsThePlatformWithTheGameIdentityRemovesTheDesktopEntryAndRecordsTheMove) {
    timber::ScopedMemoryTree logs;
    InstallPlatform("cn_steam-2.0");

    ASSERT_TRUE(GAMELAUNCHER::CheckAndRunZqvProcess("cn_steam-2.0"));

    const std::vector<std::string> expected = {program_dir_.string(), "--source=1", "--gameId=G 7",
                                               "--gamePath=" + game_path_, "--envId=E1"};
    EXPECT_EQ(WaitForPlatformReport(Report()), expected);
    EXPECT_FALSE(fs::exists(Desktop("Vantor Launcher.desktop")));
    EXPECT_TRUE(fs::exists(Desktop("other.desktop")));
    EXPECT_TRUE(CSettingMgr::GetInstance().IsMigratedZqv());
    EXPECT_EQ(CSettingMgr::GetInstance().GetZqvChannelName(), "cn_steam-2.0");
    EXPECT_TRUE(logs->contains("run zqv process finish.code: 0, path: " + platform_.string() + "."));
}

TEST_F(HandOverTest, NoHandOverLeavesEverythingAsItWas) {
    struct Case {
        const char* name;
        std::string channel;
        std::function<void()> setup;
        const char* log;
    };
    // Each row must leave the migration flag, channel, desktop entry and report untouched. A
    // channel holding a path logs its refusal, and a program that fails to start logs its finish
    // code.
    const std::vector<Case> cases = {
        {"not installed", "cn", [] {}, nullptr},
        {"empty channel", "", [this] { InstallPlatform(""); }, nullptr},
        {"path in the channel", "../x", [this] { InstallPlatform("../x"); }, "not a plain name"},
        {"registered program missing", "cn", [this] { Register("cn", dir_.path() / "gone/zqv"); }, nullptr},
        {"program cannot be started", "cn",
         [this] {
             const fs::path text_file = dir_.path() / "ZQV Platform/readme";
             testkit::WriteFile(text_file, "not a program");
             // Mode 0644 has no execute bit, so starting the file fails.
             chmod(text_file.c_str(), 0644);
             Register("cn", text_file);
         },
         "run zqv process finish.code: 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timber::ScopedMemoryTree logs;
        c.setup();
        EXPECT_FALSE(GAMELAUNCHER::CheckAndRunZqvProcess(c.channel));
        ExpectNothingChanged();
        if (c.log != nullptr) {
            EXPECT_TRUE(logs->contains(c.log));
        }
    }
}

// An empty name, a relative path out of the desktop and an absolute path all keep both desktop
// files, while the platform still starts.
TEST_F(HandOverTest, DesktopEntryOutsideTheDesktopOrUnnamedIsNotDeleted) {
    InstallPlatform("cn");
    for (const std::wstring& link_name :
         {std::wstring(), std::wstring(L"../secret"), std::wstring(L"/tmp/x")}) {
        SCOPED_TRACE(PULIB::WideToUtf8(link_name));
        SetLinkName(link_name);
        // Removing the report each round makes the wait below see only this run's output.
        fs::remove(Report());
        EXPECT_TRUE(GAMELAUNCHER::CheckAndRunZqvProcess("cn"));
        EXPECT_FALSE(WaitForPlatformReport(Report()).empty());
        EXPECT_TRUE(fs::exists(Desktop("Vantor Launcher.desktop")));
        EXPECT_TRUE(fs::exists(dir_.path() / "home/secret.desktop"));
    }
}

// Without user-dirs.dirs the folder is HOME/Desktop. With XDG_DESKTOP_DIR set, $HOME is expanded
// and the space kept. With xdg-user-dir absent from PATH, the lookup falls back to HOME/Desktop
// even though the file exists.
TEST_F(HandOverTest, DesktopFolderFromXdgUserDirElseHomeDesktop) {
    const std::wstring home = PULIB::Utf8ToWide(dir_.Sub("home"));
    EXPECT_EQ(GAMELAUNCHER::GetDesktopDir(), home + L"/Desktop");

    testkit::WriteFile(dir_.path() / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreib tisch\"\n");
    EXPECT_EQ(GAMELAUNCHER::GetDesktopDir(), home + L"/Schreib tisch");

    // Without xdg-user-dir.
    fs::create_directories(dir_.path() / "empty");
    testkit::ScopedEnv path_env("PATH", dir_.Sub("empty"));
    EXPECT_EQ(GAMELAUNCHER::GetDesktopDir(), home + L"/Desktop");
}

// A missing program fails with error 2. A started one leaves the preset 77 untouched, and the
// quoted "a b" reaches the stub as one argument.
TEST(RunGame, MissingProgramGivesTheShellErrorAndSuccessLeavesTheErrorAlone) {
    testkit::TempDir dir;
    int error = 0;
    EXPECT_FALSE(GAMELAUNCHER::runGame(PULIB::Utf8ToWide(dir.Sub("no such game")), L"", L"", &error));
    EXPECT_EQ(error, 2);

    const fs::path program = dir.path() / "platform";
    fs::copy_file(APP_STUB_PLATFORM, program);
    error = 77;
    PULIB::ProcessHandle game =
        GAMELAUNCHER::runGame(program.wstring(), L"--x \"a b\"", dir.path().wstring(), &error);
    ASSERT_TRUE(game);
    EXPECT_EQ(error, 77);
    const std::vector<std::string> expected = {dir.path().string(), "--x", "a b"};
    EXPECT_EQ(WaitForPlatformReport(dir.path() / "stub_platform_args"), expected);
    ASSERT_EQ(game.Wait(30000), PULIB::ProcessHandle::WaitResult::kExited);
}

}  // namespace
