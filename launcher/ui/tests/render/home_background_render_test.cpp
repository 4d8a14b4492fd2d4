// The main window's home background painted at 100 % and 150 %: a static image, and a frame of an
// animation after the frame timer's ticks (fake clock), with only the frame shown kept in the image cache.
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/launcher_option.h"
#include "duilib/testing/golden.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "ui/launcher_wnd.h"
#include "winmsg/loop.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;
namespace fs = std::filesystem;

// The skin is 240 by 135, the same size as every PNG written in SetUp. Its root has a dark colour,
// an empty control takes the space above, and a 30-pixel bar with a partly transparent colour sits
// along the bottom edge.
constexpr const char* kBackgroundSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="240,135">
  <VerticalLayout name="root" bkcolor="#FF202020">
    <Control/>
    <HorizontalLayout height="30" bkcolor="#C0101018"/>
  </VerticalLayout>
</Window>)";

// A sky with a sun whose place depends on the frame (frame 0: the static image, in other colours).
template <int Frame>
std::uint32_t Sky(int x, int y) {
    // The sun's centre moves 50 pixels right per frame, always at y = 50: frame 0 at x = 40, frame
    // 1 at 90, frame 2 at 140, frame 3 at 190. So each golden image shows which frame was painted
    // by where the disc sits.
    const int sx = 40 + Frame * 50;
    const int dx = x - sx;
    const int dy = y - 50;
    // Squared distances are compared, so no square root is needed. For example, in frame 1 the
    // pixel (100, 55) gives dx = 10 and dy = 5, and 100 + 25 = 125 is below 324, so that pixel
    // takes the sun colour.
    if (dx * dx + dy * dy < 18 * 18) {
        return Frame == 0 ? 0xFFE0E0FF : 0xFFFFC040;
    }
    // The value grows with the row, from 80 at y = 0 to 214 at y = 134, so it always fits in one
    // byte and the shift never spills into another channel. Frame 0 puts it in the green byte with
    // a fixed low byte, while the animated frames put y in the green byte and the value in the low
    // byte, so the still image and the frames differ in colour.
    const std::uint32_t blue = static_cast<std::uint32_t>(80 + y);
    return Frame == 0 ? (0xFF000000u | (blue << 8) | 0x30) : (0xFF200000u | (y << 8) | blue);
}

// Each test gets its own temporary program directory, a fake thread clock, a headless display and
// a fake tray host. TearDown undoes every one of these global settings so the next test starts
// from nothing cached or installed.
class HomeBackgroundRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds its own copy of the shared_ptr, so the clock stays valid for as long as
        // it is installed. Adding to *now_ advances the time the thread's message loop sees,
        // starting from 1000 ms.
        winmsg::SetThreadClock([now = now_] { return std::chrono::milliseconds(now->load()); });
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        SetTrayHost(std::make_shared<FakeTrayHost>());  // never the person's session bus
        // The frames follow the pattern launcher_bg_frameN.png, which Frame(n) rebuilds so the
        // cache checks name exactly these files.
        const fs::path frames = dir_.path() / "temp" / "frames";
        fs::create_directories(frames);
        duitest::WritePng((frames / "launcher_bg_frame1.png").string(), 240, 135, Sky<1>);
        duitest::WritePng((frames / "launcher_bg_frame2.png").string(), 240, 135, Sky<2>);
        duitest::WritePng((frames / "launcher_bg_frame3.png").string(), 240, 135, Sky<3>);
        duitest::WritePng(dir_.Sub("temp/still.png"), 240, 135, Sky<0>);
        testkit::WriteFile(dir_.path() / "skin" / "launcher.xml", kBackgroundSkin);
        // The resource path is joined with "/", so skin/launcher.xml and the image paths resolve
        // inside this test's temporary directory.
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir_.path().string()) + L"/");
        CPaintManagerUI::RemoveAllSharedImages();
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(
            LR"(<Res><Xml id="XML_LAUNCHER" path="skin/launcher.xml"/></Res>)"));
        // "en" is the key the tests save the background under and the key TearDown removes.
        options_->SetLanguage("en");
    }
    // The painter is released before the window is destroyed, and the destroy messages are pumped
    // before the global state is reset.
    void TearDown() override {
        painter_.reset();
        if (wnd_) {
            DestroyWindow(wnd_->GetHWND());
        }
        Pump();
        CSettingMgr::GetInstance().RemoveBgImgInfo("en");
        CResourceManager::GetInstance()->ResetResourceMap();
        CPaintManagerUI::RemoveAllSharedImages();
        SetTrayHost(nullptr);
        CPaintManagerUI::Term();
        SetFakeMonitors({});
        winmsg::SetThreadClock({});
    }

    void Pump() {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message)) {
            winmsg::DispatchMessage(message);
        }
    }
    void Create(int dpi) {
        // The window takes the main monitor's scale.
        duitest::UseOneMonitor(1920, 1080, dpi);
        wnd_ = std::make_shared<CLauncherWnd>(options_, LauncherWndHost{});
        ASSERT_NE(wnd_->Create(HWND{}, L"", WS_POPUP, 0), HWND{});
        Pump();
    }
    // Pump first delivers whatever the fake clock has made due, such as frame-timer ticks. A fresh
    // painter then repaints the whole invalidated window. The returned surface belongs to painter_
    // and lives only until painter_ is reset or replaced.
    cairo_surface_t* Paint() {
        Pump();
        wnd_->GetPaintManager().RunLoopTurnWork();
        painter_ = std::make_unique<CCairoPainter>(wnd_->GetPaintManager());
        wnd_->GetPaintManager().Invalidate();
        painter_->PaintDirty();
        return painter_->GetSurface();
    }
    std::wstring Frame(int n) const {
        return PULIB::Utf8ToWide(dir_.Sub("temp/frames/launcher_bg_frame" + std::to_string(n) + ".png"));
    }

    // Members are initialised in declaration order, and env_ reads dir_.path(). For that reason
    // dir_ must stay declared above env_.
    std::shared_ptr<std::atomic<long long>> now_ = std::make_shared<std::atomic<long long>>(1000);
    testkit::TempDir dir_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", dir_.path().string()};
    std::shared_ptr<tagLauncherOption> options_ = std::make_shared<tagLauncherOption>();
    std::shared_ptr<CLauncherWnd> wnd_;
    std::unique_ptr<CCairoPainter> painter_;
};

TEST_F(HomeBackgroundRender, AStaticImageFillsTheWindow) {
    CachedResInfo info;
    info.path_ = dir_.Sub("temp/still.png");
    CSettingMgr::GetInstance().SaveBgImgInfo("en", info);
    for (const auto& [dpi, golden] : {std::pair{96, "home_static"}, std::pair{144, "home_static_150"}}) {
        SCOPED_TRACE(golden);
        Create(dpi);
        // The result of this first Paint is thrown away: the golden image comes from the second
        // paint, after the layout has been done.
        Paint();  // the first loop turn lays the window out at its scaled size
        EXPECT_GOLDEN(Paint(), golden);
        painter_.reset();
        // At each scale the window is destroyed and its messages pumped, so the next Create builds
        // a new window on the monitor with the new dpi.
        DestroyWindow(wnd_->GetHWND());
        wnd_.reset();
        Pump();
    }
}

// The test expects frame 1 to be cached after the first 100 ms step. After the second step frame 2
// is painted, and frame 1 has been dropped from the cache.
TEST_F(HomeBackgroundRender, AFrameOfTheAnimationShowsAndOnlyItStaysCached) {
    CachedResInfo info;
    info.display_mode_ = 1;
    info.frames_ = 10;
    info.frames_count_ = 3;
    info.path_ = dir_.Sub("temp/frames/launcher_bg_frame3.png");
    CSettingMgr::GetInstance().SaveBgImgInfo("en", info);
    for (const auto& [dpi, golden] : {std::pair{96, "home_frame2"}, std::pair{144, "home_frame2_150"}}) {
        SCOPED_TRACE(golden);
        Create(dpi);
        *now_ += 100;
        // This paint pumps the timer tick that the 100 ms step made due.
        Paint();
        EXPECT_TRUE(wnd_->GetPaintManager().IsImageCached(Frame(1)));
        *now_ += 100;
        EXPECT_GOLDEN(Paint(), golden);
        EXPECT_FALSE(wnd_->GetPaintManager().IsImageCached(Frame(1))) << "the frame before was freed";
        EXPECT_TRUE(wnd_->GetPaintManager().IsImageCached(Frame(2)));
        painter_.reset();
        DestroyWindow(wnd_->GetHWND());
        wnd_.reset();
        Pump();
    }
}

}  // namespace
