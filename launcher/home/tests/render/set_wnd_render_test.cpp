// The settings page's panel painted in its sections and states, compared with golden images.
#include <cairo.h>
#include <duilib/cairo_painter.h>
#include <duilib/display.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../set_wnd_test_support.h"
#include "duilib/testing/golden.h"
#include "home/set_wnd.h"
#include "store/language_mgr.h"

namespace {

using namespace DuiLib;
using GAMELAUNCHER::emLauncherState;

// The panel of the 1340 x 752 page.
constexpr int kPanelX = 240, kPanelY = 76, kPanelW = 860, kPanelH = 600;

// Each test in this fixture starts headless with freshly loaded resources and English texts; Paint
// then builds a new settings window for every image it compares.
class SetWndRender : public set_test::SettingsTest {
protected:
    // The display mode is set before any resource is loaded. The resource map and shared images
    // are emptied first, so images cached by an earlier test cannot reach these pixels.
    void SetUp() override {
        SettingsTest::SetUp();
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        CResourceManager::GetInstance()->ResetResourceMap();
        CPaintManagerUI::SetResourcePath(L"" VANTOR_RESOURCE_DIR);
        CPaintManagerUI::RemoveAllSharedImages();
        ASSERT_NE(CResourceManager::GetInstance()->LoadResource(L"res.xml"), 0);
        const std::string texts = testkit::ReadFile(VANTOR_RESOURCE_DIR "/lang/en.json");
        CResourceManager::GetInstance()->LoadLanguage(texts.c_str());
    }
    // The painter is released before the window because it was built from that window's paint
    // manager. Queued messages are then dispatched, and only after that are the resource, text and
    // image caches emptied and the paint manager terminated.
    void TearDown() override {
        painter_.reset();
        wnd_.reset();
        winmsg::Message message;
        while (winmsg::PeekMessage(&message))
            winmsg::DispatchMessage(message);
        CResourceManager::GetInstance()->ResetResourceMap();
        CResourceManager::GetInstance()->ResetTextMap();
        CPaintManagerUI::RemoveAllSharedImages();
        CPaintManagerUI::Term();
    }

    // Both the capacity list and the shown list get the same entries, so the language choice on
    // the General tab shows exactly these.
    static void Languages(const LanguageList& list) {
        CLanguageMgr::GetInstance().SetCapacityLanguageList(list);
        CLanguageMgr::GetInstance().SetLanguageList(list);
    }

    // Opens the page, picks the tab and paints; the panel's pixels.
    cairo_surface_t* Paint(bool idle, const wchar_t* tab) {
        // The old painter goes before the old window is replaced, for the same reason as in
        // TearDown.
        painter_.reset();
        wnd_.reset(lau::SetWnd::Show(DuiLib::HWND{}, idle, MakeHost()));
        EXPECT_NE(wnd_, nullptr);
        CPaintManagerUI& pm = wnd_->GetPaintManager();
        pm.RunLoopTurnWork();
        // The tab is chosen twice, once by the notification the page handles and once by marking
        // the option selected. A loop turn follows each step so that the queued layout work is
        // finished before painting.
        pm.SendNotify(pm.FindControl(tab), L"selectchanged");
        pm.RunLoopTurnWork();
        dynamic_cast<COptionUI*>(pm.FindControl(tab))->Selected(true, false);
        pm.RunLoopTurnWork();
        // The painter is built only after the tab is chosen, and the whole page is invalidated, so
        // PaintDirty paints every control once.
        painter_ = std::make_unique<CCairoPainter>(pm);
        pm.Invalidate();
        painter_->PaintDirty();
        panel_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPanelW, kPanelH));
        cairo_t* cr = cairo_create(panel_.get());
        // The source offset of (-240, -76) places the panel's top-left corner at the origin of the
        // 860 x 600 surface, so only the panel is compared.
        cairo_set_source_surface(cr, painter_->GetSurface(), -kPanelX, -kPanelY);
        cairo_paint(cr);
        cairo_destroy(cr);
        // panel_ owns the surface, which stays valid until the next Paint replaces it or the
        // fixture ends.
        return panel_.get();
    }

    struct SurfaceFree {
        void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    std::unique_ptr<lau::SetWnd> wnd_;
    std::unique_ptr<CCairoPainter> painter_;
    std::unique_ptr<cairo_surface_t, SurfaceFree> panel_;
};

// Settings and launcher state stay in effect across the Paint calls. Each image therefore depends
// on every change made above it.
TEST_F(SetWndRender, SectionsAndStatesLookAsDesigned) {
    Languages({{L"en", L"English"}, {L"fr", L"Français"}});
    CSettingMgr::GetInstance().SaveGameInfo(std::string("/home/player/Demo Game/game"), "1.0.5", 105);
    CSettingMgr::GetInstance().SaveDownloadSpeedValue(2048);
    options_->launcher_state = emLauncherState::GAME_INSTALL_SUCC;
    EXPECT_GOLDEN(Paint(true, L"selGeneral"), "set_general");
    EXPECT_GOLDEN(Paint(true, L"selResource"), "set_resource");
    // An upgrade runs: the game actions and the checks wait.
    options_->launcher_state = emLauncherState::GAME_DOWNLOADING;
    EXPECT_GOLDEN(Paint(false, L"selVersion"), "set_version_busy");

    // An empty path, version and code of 0 make the game count as not installed.
    CSettingMgr::GetInstance().SaveGameInfo(std::string(), std::string(), 0);
    options_->launcher_state = emLauncherState::LAUNCHER_INIT;
    EXPECT_GOLDEN(Paint(true, L"selResource"), "set_not_installed");
    // With a single language the choice shows only English.
    Languages({{L"en", L"English"}});
    EXPECT_GOLDEN(Paint(true, L"selGeneral"), "set_one_language");
}

}  // namespace
