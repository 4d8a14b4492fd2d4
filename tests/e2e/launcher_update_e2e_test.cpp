// The launcher update offer as a person meets it, with real input on an X server of the test's own
// (xdotool), on demo content that publishes a newer launcher (democontent --offer-launcher-update): the
// update box shows over the main window at start; Cancel ends the launcher with 0 and starts nothing;
// Update starts `Update` (the stand-in app_stub_platform, which writes down its arguments) with the nine
// options of the offered 1.1.0 (110), and the launcher ends with 0. Each step leaves a screenshot, kept
// under the test's build folder when the test fails. Skipped when Xvfb or xdotool is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "demo_test.h"
#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

// The update box's skin size (update_msg_box.xml) at 100 %.
constexpr int kOfferWidth = 440;
constexpr int kOfferHeight = 230;

class LauncherUpdateEndToEnd : public e2e::DemoTest {
protected:
    LauncherUpdateEndToEnd() : DemoTest("launcher-update", true) {}

    void SetUp() override {
        DemoTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string error;
        ASSERT_TRUE(demo_.Prepare(xvfb_, &error, " --offer-launcher-update")) << error;
        // The updater is played by a stand-in that writes down how it was started.
        fs::copy_file(APP_STUB_PLATFORM, demo_.program() / "Update", fs::copy_options::overwrite_existing);
        fs::permissions(demo_.program() / "Update", fs::perms::owner_all);
    }
    void TearDown() override {
        // A launcher left by a failed step does not outlive its test.
        if (launcher_ > 0)
            e2e::WaitExit(launcher_, std::chrono::seconds(1));
        DemoTest::TearDown();
    }

    std::string Context() override {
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
    // Starts the launcher and waits for the update box over its main window; the box's place.
    e2e::WindowRect StartAndWaitForOffer() {
        launcher_ = demo_.StartLauncher();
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
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, e2e::kTimeout))
            << "no update box over the main window; " << Shot("no-offer") << Context();
        Shot("offer");
        return box;
    }
    void ClickInBox(const e2e::WindowRect& box, const wchar_t* control) {
        EXPECT_TRUE(ClickControl(box, L"XML_UPDATE_MSG_BOX", control));
    }
    // The launcher's exit code once it has ended (see e2e::WaitExit).
    int LauncherExit() {
        const int code = e2e::WaitExit(launcher_, e2e::kTimeout);
        launcher_ = -1;
        return code;
    }
    fs::path UpdaterReport() const { return demo_.program() / "stub_platform_args"; }

    pid_t launcher_ = -1;
};

TEST_F(LauncherUpdateEndToEnd, CancelEndsTheLauncherAndStartsNothing) {
    const e2e::WindowRect box = StartAndWaitForOffer();
    ASSERT_GT(box.width, 0);
    ClickInBox(box, L"btnCancel");
    EXPECT_EQ(LauncherExit(), 0) << Shot("after-cancel") << Context();
    EXPECT_FALSE(fs::exists(UpdaterReport()));
}

TEST_F(LauncherUpdateEndToEnd, UpdateStartsTheUpdaterWithTheOfferedVersionAndEndsTheLauncher) {
    const e2e::WindowRect box = StartAndWaitForOffer();
    ASSERT_GT(box.width, 0);
    ClickInBox(box, L"btnUpdate");
    EXPECT_EQ(LauncherExit(), 0) << Shot("after-update") << Context();
    ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(UpdaterReport()); },
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); },
                                   e2e::kTimeout))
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

}  // namespace
