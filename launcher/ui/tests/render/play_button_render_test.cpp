// The play area of the main window painted in a few play-button states, compared with golden images.
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/launcher_option.h"
#include "duilib/testing/golden.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "ui/launcher_wnd.h"
#include "winmsg/loop.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;

// The skin gives named controls to the window under test: lab_step for the step text, lab_bg as a
// 380-pixel track with the floating lab_fg over it, btn_play with resource text in the default
// font, and a hidden options box holding btn_option.
constexpr const char* kPlaySkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,130">
  <Font id="0" name="DejaVu Sans" size="14" default="true"/>
  <VerticalLayout name="root" bkcolor="#FF1B1F2A" inset="10,10,10,10">
    <Label name="lab_step" height="20" textcolor="#FFE0E0E0"/>
    <Container height="8">
      <Label name="lab_bg" width="380" height="8" bkcolor="#FF3A4050"/>
      <Label name="lab_fg" float="true" floatpercent="0,0,0,1" bkcolor="#FF4C9BFF"/>
    </Container>
    <Control height="12"/>
    <HorizontalLayout name="h_layout_play" width="281" height="60">
      <Button name="btn_play" width="281" resourcetext="true" font="0"/>
      <HorizontalLayout name="options" width="80" visible="false">
        <Button name="btn_option" width="80"/>
      </HorizontalLayout>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

// Each image lambda captures nothing, so it converts to the plain function pointer that the image
// helper takes. A capturing lambda would not compile there.
std::uint32_t Fill(std::uint32_t argb) {
    return argb;
}

class PlayButtonRender : public ::testing::Test {
protected:
    // SetUp writes every button image as a flat 20 by 20 PNG under img/, then loads the skin and
    // the texts, and creates the window that all painting in the test uses.
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        SetTrayHost(std::make_shared<FakeTrayHost>());  // never the person's session bus
        const auto image = [this](const char* name, std::uint32_t (*fn)(int, int)) {
            duitest::WritePng(dir_.Sub(std::string("img/") + name), 20, 20, fn);
        };
        // The img directory must exist before WritePng writes into it.
        std::filesystem::create_directories(dir_.path() / "img");
        // The normal, hover and pressed images of a group share one colour. So a golden image
        // shows which group's image a button uses, but not its mouse state.
        for (const char* name : {"btn_playnow.png", "btn_playnow_hover.png", "btn_playnow_pressed.png"}) {
            image(name, [](int, int) { return Fill(0xFF2F6FD8); });
        }
        for (const char* name :
             {"btn_playnow_hot.png", "btn_playnow_hot_hover.png", "btn_playnow_hot_pressed.png"}) {
            image(name, [](int, int) { return Fill(0xFFE08A1E); });
        }
        image("btn_playnow_disabled.png", [](int, int) { return Fill(0xFF5A5F6A); });
        for (const char* name :
             {"btn_option_update.png", "btn_option_update_hover.png", "btn_option_update_pressed.png"}) {
            image(name, [](int, int) { return Fill(0xFF2FAF5F); });
        }
        for (const char* name :
             {"btn_option_close.png", "btn_option_close_hover.png", "btn_option_close_pressed.png"}) {
            image(name, [](int, int) { return Fill(0xFFC83C3C); });
        }
        testkit::WriteFile(dir_.path() / "skin" / "launcher.xml", kPlaySkin);
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir_.path().string()) + L"/");
        CPaintManagerUI::RemoveAllSharedImages();
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(
            LR"(<Res><Xml id="XML_LAUNCHER" path="skin/launcher.xml"/></Res>)"));
        // Only three texts are loaded, so any other key that a state shows has no loaded text.
        CResourceManager::GetInstance()->LoadLanguage(
            R"({"PLAY_NOW": "Play now", "PAUSE_DOWNLOAD": "Pause", "GAME_RUNNING": "Running"})");
        wnd_ = std::make_shared<CLauncherWnd>(options_, LauncherWndHost{});
        ASSERT_NE(wnd_->Create(HWND{}, L"", WS_POPUP, 0), HWND{});
    }
    // The painter is released before the window is destroyed, and the window's destroy messages
    // are pumped before the resources and shared images are cleared.
    void TearDown() override {
        painter_.reset();
        SetTrayHost(nullptr);
        if (wnd_) {
            DestroyWindow(wnd_->GetHWND());
        }
        winmsg::Message message;
        while (winmsg::PeekMessage(&message)) {
            winmsg::DispatchMessage(message);
        }
        CResourceManager::GetInstance()->ResetResourceMap();
        CResourceManager::GetInstance()->ResetTextMap();
        CPaintManagerUI::RemoveAllSharedImages();
        CPaintManagerUI::Term();
    }

    // Shows the option state with the progress text and percent, and paints the window.
    cairo_surface_t* Paint(emLauncherState state, const std::wstring& step, int percent) {
        // State and progress go through the option's callbacks, the same path the controller uses.
        // The messages those callbacks post are then dispatched before the bar is stepped.
        options_->on_state_changed(state);
        options_->on_progress(step, percent);
        winmsg::Message message;
        while (winmsg::PeekMessage(&message)) {
            winmsg::DispatchMessage(message);
        }
        // The bar moves towards its target on a timer: the steps it would take, at once.
        for (int i = 0; i < 40 && wnd_->GetShownPercent() != percent; ++i) {
            // Each call moves the shown percent one step towards the target. The cap of 40 calls
            // ends the loop even if the target is never reached, and the golden comparison would
            // then show the difference.
            wnd_->StepProgressBar();
        }
        wnd_->GetPaintManager().RunLoopTurnWork();
        // The painter is made once per test and reused. So each surface must be compared before
        // the next Paint call repaints with the same painter.
        if (!painter_) {
            painter_ = std::make_unique<CCairoPainter>(wnd_->GetPaintManager());
        }
        // The whole window is invalidated, so PaintDirty repaints every control, not only the ones
        // that changed.
        wnd_->GetPaintManager().Invalidate();
        painter_->PaintDirty();
        return painter_->GetSurface();
    }

    testkit::TempDir dir_;
    std::shared_ptr<tagLauncherOption> options_ = std::make_shared<tagLauncherOption>();
    std::shared_ptr<CLauncherWnd> wnd_;
    std::unique_ptr<CCairoPainter> painter_;
};

// The three states are painted in order on one window. The ready paint therefore starts from the
// bar left at 40 and steps it to 100 before painting.
TEST_F(PlayButtonRender, DownloadingInstalledAndRunningLookAsDesigned) {
    cairo_surface_t* surface = Paint(GAME_DOWNLOADING, L"Downloading 40%", 40);
    ASSERT_NE(surface, nullptr);
    EXPECT_GOLDEN(surface, "play_downloading");
    // The step text is empty here, so the label is painted without text.
    surface = Paint(GAME_INSTALL_SUCC, L"", 100);
    EXPECT_GOLDEN(surface, "play_ready");
    surface = Paint(GAME_RUNNING, L"", 100);
    EXPECT_GOLDEN(surface, "play_running");
}

}  // namespace
