// The launcher program with the demo content against the local publisher, on an X server of the test's own:
// the window shows, the start-up's vornway request and checks reach the publisher, and SIGTERM (the program's
// normal end) ends it with code 0. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

constexpr const char* kPolicy = "/p/pcsdk/launcher2/1001/demo/0/launcher/";

TEST(LauncherEndToEnd, ShowsItsWindowChecksAgainstThePublisherAndEndsOnSigterm) {
    const std::string xvfb_program = testkit::FindProgram("Xvfb");
    if (xvfb_program.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    e2e::DemoSetup demo;
    std::string error;
    ASSERT_TRUE(demo.Prepare(xvfb_program, &error)) << error;
    const pid_t launcher = demo.StartLauncher();
    ASSERT_GT(launcher, 0);

    // The main window is mapped at the skin's size.
    e2e::WindowRect window;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            window = e2e::LargestMappedWindow(demo.display());
            return window.width >= 1340 && window.height >= 752;
        },
        {}, e2e::kTimeout, std::chrono::milliseconds(100)))
        << "largest window " << window.width << "x" << window.height << "; log "
        << testkit::ReadFile(demo.log());
    // The start-up delegate asks the gateway for the vornway configuration of the demo environment.
    EXPECT_TRUE(demo.pub()->log().WaitFor("/vorn/vornway/demo.json", 1, e2e::kTimeout))
        << testkit::ReadFile(demo.log()) << e2e::RequestedPaths(demo.pub());
    // The launcher check asks the publisher for the launcher manifest, and the game check, which the
    // launcher check starts beside its own, for the game manifest.
    EXPECT_TRUE(demo.pub()->log().WaitFor(std::string(kPolicy) + "launcher.json", 1, e2e::kTimeout))
        << testkit::ReadFile(demo.log()) << e2e::RequestedPaths(demo.pub());
    EXPECT_TRUE(demo.pub()->log().WaitFor(std::string(kPolicy) + "gamepack.json", 1, e2e::kTimeout))
        << testkit::ReadFile(demo.log()) << e2e::RequestedPaths(demo.pub());

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << testkit::ReadFile(demo.log());
}

}  // namespace
