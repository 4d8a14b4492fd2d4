// The updater window and its two failure boxes as they look with the shipped skin, images and texts, at
// 100 % and 150 %: the download page, the install page, the download failure (RETRY / EXIT) and the install
// failure (EXIT alone).
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "duilib/testing/golden.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "updater/msg_box.h"
#include "updater/update_wnd.h"
#include "winmsg/loop.h"

namespace {

using namespace DuiLib;

// The parameter is the DPI the window is laid out at; the golden image names and the scale both
// follow it.
class UpdateRender : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        // VANTOR_DPI is set for the whole test, and the window's scale is taken from the main
        // monitor's DPI after it.
        dpi_.emplace("VANTOR_DPI", std::to_string(GetParam()));
        const std::filesystem::path resource = VANTOR_RESOURCE_DIR;
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(resource.string()) + L"/");
        // Shared images are dropped before the skin is loaded, so none kept from a run at the
        // other scale is reused.
        CPaintManagerUI::RemoveAllSharedImages();
        // A zero result from loading res.xml fails the setup before any window is made.
        ASSERT_NE(CResourceManager::GetInstance()->LoadResource(L"res.xml"), 0);
        const std::string texts = testkit::ReadFile(resource / "lang/en.json");
        CResourceManager::GetInstance()->LoadLanguage(texts.c_str());
        UpdateWndConfig config;
        config.program_dir = dir_.path().wstring();
        // The exit callback does nothing, so nothing the window does can end the test process.
        config.exit = [] {};
        wnd_ = std::make_shared<CUpdateWnd>(config);
        wnd_->GetPaintManager().SetDPI(GetMainMonitorDPI());
        ASSERT_NE(wnd_->Create(HWND{}, L"update", WS_POPUP | WS_VISIBLE, 0), HWND{});
        // The start's download is never run here: nothing pumps the window's queue.
    }
    // The painter goes first because it was made over the window's paint manager; the resource and
    // text maps and the images are then cleared and the toolkit ended, so the next parameter
    // starts from nothing.
    void TearDown() override {
        painter_.reset();
        if (IsWindow(wnd_->GetHWND()))
            DestroyWindow(wnd_->GetHWND());
        wnd_.reset();
        CResourceManager::GetInstance()->ResetResourceMap();
        CResourceManager::GetInstance()->ResetTextMap();
        CPaintManagerUI::RemoveAllSharedImages();
        CPaintManagerUI::Term();
    }

    // The returned surface belongs to painter_, so it is valid only until the next Paint or reset.
    cairo_surface_t* Paint(WindowImplBase& window) {
        window.GetPaintManager().RunLoopTurnWork();
        painter_ = std::make_unique<CCairoPainter>(window.GetPaintManager());
        window.GetPaintManager().Invalidate();
        painter_->PaintDirty();
        return painter_->GetSurface();
    }
    // 96 gives the bare name; any other DPI, here only 144, gives for example update_download_150.
    std::string Name(const char* base) const {
        return GetParam() == 96 ? std::string(base) : std::string(base) + "_150";
    }
    CControlUI* Find(const wchar_t* name) { return wnd_->GetPaintManager().FindControl(name); }

    testkit::TempDir dir_;
    std::optional<testkit::ScopedEnv> dpi_;
    std::shared_ptr<CUpdateWnd> wnd_;
    std::unique_ptr<CCairoPainter> painter_;
};

TEST_P(UpdateRender, BothPages) {
    static_cast<CProgressUI*>(Find(L"progressDownload"))->SetValue(40);
    EXPECT_GOLDEN(Paint(*wnd_), Name("update_download"));
    // The old painter is dropped before Paint makes a new one for the same paint manager; the
    // assignment inside Paint would destroy it only after the new one exists.
    painter_.reset();
    static_cast<CTabLayoutUI*>(Find(L"wizardTab"))->SelectItem(1);
    static_cast<CProgressUI*>(Find(L"progressInstall"))->SetValue(70);
    EXPECT_GOLDEN(Paint(*wnd_), Name("update_install"));
}

TEST_P(UpdateRender, BothBoxes) {
    CResourceManager* texts = CResourceManager::GetInstance();
    std::unique_ptr<CMsgBox> retry(CMsgBox::Show(wnd_->GetHWND(), texts->GetText(L"DOWNLOAD_FAILED_TIPS"),
                                                 true, true, texts->GetText(L"EXIT"),
                                                 texts->GetText(L"RETRY")));
    ASSERT_NE(retry, nullptr);
    EXPECT_GOLDEN(Paint(*retry), Name("update_download_failed"));
    painter_.reset();
    // The second box is made while the first still exists; both are unique_ptrs, so the exit box
    // is destroyed before the retry box at the end.
    std::unique_ptr<CMsgBox> exit(CMsgBox::Show(wnd_->GetHWND(),
                                                texts->GetText(L"LAUNCHER_UPDATE_FAILED_TIPS"), false, true,
                                                L"", texts->GetText(L"EXIT")));
    ASSERT_NE(exit, nullptr);
    EXPECT_GOLDEN(Paint(*exit), Name("update_install_failed"));
    painter_.reset();  // it paints for the box, which goes first
}

INSTANTIATE_TEST_SUITE_P(Scales, UpdateRender, ::testing::Values(96, 144));

}  // namespace
