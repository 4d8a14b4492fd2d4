// The launcher update box as it looks with the shipped skin, images and texts, with and without the
// migration tip (a channel is set), at 100 % and 150 %.
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "duilib/testing/golden.h"
#include "pulib/strings.h"
#include "ui/msg_boxes.h"
#include "winmsg/loop.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;

void PumpOfferRender() {
    winmsg::Message message;
    while (winmsg::PeekMessage(&message)) {
        winmsg::DispatchMessage(message);
    }
}

class OfferOwner : public WindowImplBase {
public:
    std::wstring_view GetWindowClassName() const override { return L"OfferOwner"; }

protected:
    CDuiString GetSkinFile() override { return L"<Window size=\"200,100\"><VerticalLayout/></Window>"; }
};

class UpdateBoxRender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        const std::filesystem::path resource = VANTOR_RESOURCE_DIR;
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(resource.string()) + L"/");
        CPaintManagerUI::RemoveAllSharedImages();
        std::ifstream res(resource / "res.xml");
        std::stringstream text;
        text << res.rdbuf();
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(PULIB::Utf8ToWide(text.str())));
        std::ifstream lang(resource / "lang" / "en.json");
        std::stringstream texts;
        texts << lang.rdbuf();
        CResourceManager::GetInstance()->LoadLanguage(texts.str().c_str());
        ASSERT_NE(owner_.Create(HWND{}, L"owner", WS_POPUP | WS_VISIBLE, 0, 100, 100, 200, 100), HWND{});
    }
    void TearDown() override {
        SetFakeMonitors({});
        painter_.reset();
        if (IsWindow(owner_.GetHWND())) {
            DestroyWindow(owner_.GetHWND());
        }
        PumpOfferRender();
        CResourceManager::GetInstance()->ResetResourceMap();
        CResourceManager::GetInstance()->ResetTextMap();
        CPaintManagerUI::RemoveAllSharedImages();
        CPaintManagerUI::Term();
    }

    OfferOwner owner_;
    std::unique_ptr<CCairoPainter> painter_;
};

TEST_F(UpdateBoxRender, WithAndWithoutTheMigrationTipAtBothScales) {
    for (const auto& [dpi, channel, name] :
         {std::tuple{96, L"", "update_box"}, std::tuple{96, L"cn_steam", "update_box_tip"},
          std::tuple{144, L"", "update_box_150"}, std::tuple{144, L"cn_steam", "update_box_tip_150"}}) {
        SCOPED_TRACE(name);
        // The box takes the main monitor's scale.
        MonitorInfo monitor;
        monitor.rcMonitor = RECT{0, 0, 1920, 1080};
        monitor.rcWork = monitor.rcMonitor;
        monitor.dpi = dpi;
        monitor.primary = true;
        SetFakeMonitors({monitor});
        std::unique_ptr<CUpdateMsgBox> box(
            CUpdateMsgBox::Create(owner_.GetHWND(), L"1.1.0", nullptr, channel));
        ASSERT_NE(box, nullptr);
        // The first loop turn lays the box out at its scaled size.
        for (int turn = 0; turn < 2; ++turn) {
            PumpOfferRender();
            box->GetPaintManager().RunLoopTurnWork();
            painter_ = std::make_unique<CCairoPainter>(box->GetPaintManager());
            box->GetPaintManager().Invalidate();
            painter_->PaintDirty();
        }
        EXPECT_GOLDEN(painter_->GetSurface(), name);
        painter_.reset();
        DestroyWindow(box->GetHWND());
        PumpOfferRender();
    }
}

}  // namespace
