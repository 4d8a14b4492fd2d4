// The demo game on the displays it meets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "testkit/xvfb.h"

namespace fs = std::filesystem;

namespace {

// Through ssh -X the game plays in its window and ends normally: the server grants the SSH client no shared
// memory, and SDL's attach of its window surface would fail there and end the game at its first frame.
TEST(StarfallGame, PlaysInItsWindowThroughSshX) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    const std::string xauth = testkit::FindProgram("xauth");
    if (xvfb.empty() || xauth.empty()) {
        GTEST_SKIP() << "Xvfb or xauth is not installed (Debian packages xvfb, xauth)";
    }
    testkit::UsableDisplays displays;
    std::string error;
    ASSERT_TRUE(displays.Start(xvfb, xauth, std::chrono::seconds(6), &error)) << error;
    const auto ssh = std::find_if(displays.forms().begin(), displays.forms().end(),
                                  [](const testkit::UsableDisplay& d) { return d.remote; });
    ASSERT_NE(ssh, displays.forms().end());

    testkit::TempDir dir;
    const fs::path game = dir.path() / "game" / "starfall";
    fs::create_directories(game.parent_path());
    fs::copy_file(STARFALL_PROGRAM, game);
    testkit::WriteFile(game.parent_path() / "data" / "levels.json", R"([{"id": 1}, {"id": 2}])");
    // SDL's video start leaves libdbus and fontconfig state behind that no call frees: no leak check.
    std::vector<std::string> env = {"DISPLAY=" + ssh->display, "PATH=/usr/bin:/bin", "HOME=" + dir.Sub(""),
                                    "ASAN_OPTIONS=detect_leaks=0"};
    env.insert(env.end(), ssh->env.begin(), ssh->env.end());
    const fs::path output = dir.path() / "output.txt";
    // Three seconds of play, a frame every 50 ms from the window's first on.
    const pid_t pid = testkit::Spawn(game.string(), {.args = {"3"}, .env = env, .output = output});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testkit::WindowShowsThrough(*ssh, pid, std::chrono::seconds(90)))
        << testkit::ReadFile(output);
    EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(90)), 0) << testkit::ReadFile(output);
    EXPECT_NE(testkit::ReadFile(output).find("Starfall Frontier: bye"), std::string::npos)
        << testkit::ReadFile(output);
}

}  // namespace
