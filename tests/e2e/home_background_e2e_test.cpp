// The demo's animated home background on an X server of the test's own: the launcher fetches the frame
// package and plays it (screens some frames apart differ between the title bar and the bottom bar only);
// started again with a static background published, it shows the cached animation first, then the static
// image. Screens are kept in the artifact folder. Skipped when Xvfb is not installed.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "sdkutil/sign_text.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBackgroundPolicy = "p/pcsdk/launcher2/1001/demo/0/launcher/";
constexpr const char* kFrames = "/bg/1.0.0/home_frames.zip";
constexpr int kTitleBar = 56;
constexpr int kBottomBar = 128;
constexpr std::uint32_t kStaticColor = 0xFF1E6E5A;

// Rows of the window rect (relative) where the two screens differ: first and last, or -1, -1.
std::pair<int, int> DifferingRows(const e2e::ScreenImage& a, const e2e::ScreenImage& b,
                                  const e2e::WindowRect& w) {
    int first = -1;
    int last = -1;
    for (int y = 0; y < w.height; ++y) {
        for (int x = 0; x < w.width; ++x) {
            if (a.At(w.x + x, w.y + y) != b.At(w.x + x, w.y + y)) {
                if (first < 0) {
                    first = y;
                }
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

class HomeBackgroundEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = testkit::FindProgram("Xvfb");
        if (xvfb_.empty()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        fs::create_directories(artifacts_);
    }

    // The main window once it has come to rest: it is centred after it first shows, and rows compared at
    // its first place would differ from the title bar down (on a busy machine the move comes late).
    e2e::WindowRect WaitForWindow() {
        e2e::WindowRect window;
        int same = 0;
        EXPECT_TRUE(testkit::WaitUntil(
            [&] {
                const e2e::WindowRect now = e2e::LargestMappedWindow(demo_.display());
                same = now.x == window.x && now.y == window.y && now.width == window.width ? same + 1 : 0;
                window = now;
                return window.width >= 1340 && window.height >= 752 && same >= 3;
            },
            {}, e2e::kTimeout, std::chrono::milliseconds(100)))
            << testkit::ReadFile(demo_.log());
        return window;
    }
    // Waits until the window is painted (its middle is no longer black), then takes screens until one
    // differs from the first (the animation moved); answers the rows where they differ.
    std::pair<int, int> WaitForMovement(const e2e::WindowRect& window, const std::string& name) {
        const fs::path first_path = artifacts_ / (name + "_a.png");
        EXPECT_TRUE(testkit::WaitUntil(
            [&] {
                const auto screen = e2e::ScreenImage::Take(demo_.display(), first_path.string());
                return screen.ok() &&
                       screen.At(window.x + window.width / 2, window.y + window.height / 2) != 0xFF000000u;
            },
            {}, e2e::kTimeout, std::chrono::milliseconds(100)));
        const auto first = e2e::ScreenImage::Take(demo_.display(), first_path.string());
        EXPECT_TRUE(first.ok());
        std::pair<int, int> rows{-1, -1};
        EXPECT_TRUE(testkit::WaitUntil(
            [&] {
                const auto next =
                    e2e::ScreenImage::Take(demo_.display(), (artifacts_ / (name + "_b.png")).string());
                rows = next.ok() ? DifferingRows(first, next, window) : std::make_pair(-1, -1);
                return rows.first >= 0;
            },
            {}, std::chrono::seconds(20), std::chrono::milliseconds(150)))
            << name << ": the home background did not move";
        return rows;
    }

    std::string xvfb_;
    e2e::DemoSetup demo_;
    fs::path artifacts_ = fs::path(E2E_ARTIFACT_DIR) / "home_background";
};

TEST_F(HomeBackgroundEndToEnd, TheAnimationPlaysAndAStaticBackgroundReplacesItAfterTheCachedOneShowed) {
    std::string error;
    ASSERT_TRUE(demo_.Prepare(xvfb_, &error)) << error;
    // The announcements' carousel would move beside the background: they stay off here.
    const std::string ann_config_path =
        (demo_.out() / "publisher" / kBackgroundPolicy / "res_config.json").string();
    std::string ann_config = testkit::ReadFile(ann_config_path);
    const auto host = ann_config.find("\"host\": \"https://");
    ASSERT_NE(host, std::string::npos);
    ann_config.erase(host + 9, ann_config.find('"', host + 9) - (host + 9));
    testkit::WriteFile(ann_config_path, ann_config);
    pid_t launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    e2e::WindowRect window = WaitForWindow();
    ASSERT_TRUE(demo_.pub()->log().WaitFor(kFrames, 1, e2e::kTimeout)) << e2e::RequestedPaths(demo_.pub());
    // The frames are unpacked beside where the package came.
    const fs::path content = demo_.program() / "temp" / "launcher" / "1.0.0";
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::recursive_directory_iterator(content, ec)) {
                if (entry.path().filename() == "launcher_bg_frame12.png") {
                    return true;
                }
            }
            return false;
        },
        {}, e2e::kTimeout, std::chrono::milliseconds(100)));

    // The frames play between the bars: the title bar and the bottom bar stay as they are.
    auto rows = WaitForMovement(window, "animated");
    EXPECT_GE(rows.first, kTitleBar);
    EXPECT_LT(rows.second, window.height - kBottomBar);
    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    ASSERT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << testkit::ReadFile(demo_.log());

    // A static background is published; it arrives late, so the cached animation shows first.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1340, 752);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, ((kStaticColor >> 16) & 0xFF) / 255.0, ((kStaticColor >> 8) & 0xFF) / 255.0,
                         (kStaticColor & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    const fs::path still = demo_.out() / "publisher" / "bg" / "2.0.0" / "still.png";
    fs::create_directories(still.parent_path());
    cairo_surface_write_to_png(image, still.string().c_str());
    cairo_surface_destroy(image);
    const std::string config_path =
        (demo_.out() / "publisher" / kBackgroundPolicy / "res_config.json").string();
    std::string config = testkit::ReadFile(config_path);
    const std::string url = demo_.pub().Url("/bg/2.0.0/still.png");
    const auto start = config.find("\"bg_img\"");
    const auto end = config.find('}', start);
    ASSERT_NE(start, std::string::npos);
    config.replace(start, end + 1 - start,
                   "\"bg_img\": {\"download_url\": \"" + url + "\", \"md5\": \"" +
                       md5_hex(testkit::ReadFile(still.string())) +
                       "\", \"version\": \"2.0.0\", \"display_mode\": 0, \"frames\": 0}");
    testkit::WriteFile(config_path, config);
    // The new image is held back until the cached animation has been seen moving: a fixed delay ran out
    // before a busy machine showed the window.
    publisher::HeldAnswer still_answer(demo_.pub().server(), "/bg/2.0.0/still.png",
                                       {200, "image/png", testkit::ReadFile(still.string()), {}});

    launcher = demo_.StartLauncher();
    ASSERT_GT(launcher, 0);
    window = WaitForWindow();
    rows = WaitForMovement(window, "cached");
    EXPECT_GE(rows.first, kTitleBar);
    still_answer.Release();
    EXPECT_TRUE(demo_.pub()->log().WaitFor("/bg/2.0.0/still.png", 1, e2e::kTimeout));
    // Then the static image, which stays.
    const int cx = window.x + window.width / 2;
    const int cy = window.y + window.height / 2;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            const auto now = e2e::ScreenImage::Take(demo_.display(), (artifacts_ / "static_a.png").string());
            return now.ok() && now.At(cx, cy) == kStaticColor;
        },
        {}, e2e::kTimeout, std::chrono::milliseconds(200)))
        << testkit::ReadFile(demo_.log());
    const auto first = e2e::ScreenImage::Take(demo_.display(), (artifacts_ / "static_a.png").string());
    // Nothing may move over a span the animation would fill with several frames: the span is the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto later = e2e::ScreenImage::Take(demo_.display(), (artifacts_ / "static_b.png").string());
    ASSERT_TRUE(later.ok() && first.ok());
    EXPECT_EQ(DifferingRows(first, later, window).first, -1) << "nothing moves over a static background";

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(e2e::WaitExit(launcher, e2e::kTimeout), 0) << testkit::ReadFile(demo_.log());
}

}  // namespace
