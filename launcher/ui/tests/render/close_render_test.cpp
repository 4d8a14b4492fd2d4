// The ways out of the main window as they look with the shipped skins, images and texts: the tray menu
// (100 % and 150 %), the close-choice box, and the exit warning with OK only and with both buttons.
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <duilib/menu.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "duilib/testing/golden.h"
#include "pulib/strings.h"
#include "ui/msg_boxes.h"
#include "winmsg/loop.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;

void Pump() {
    winmsg::Message message;
    while (winmsg::PeekMessage(&message)) {
        winmsg::DispatchMessage(message);
    }
}

// The window the menu opens from.
class Opener : public WindowImplBase {
public:
    std::wstring_view GetWindowClassName() const override { return L"Opener"; }

protected:
    CDuiString GetSkinFile() override { return L"<Window size=\"200,100\"><VerticalLayout/></Window>"; }
};

class CloseRender : public ::testing::Test {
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
        ASSERT_NE(opener_.Create(HWND{}, L"opener", WS_POPUP | WS_VISIBLE, 0, 100, 100, 200, 100), HWND{});
    }
    void TearDown() override {
        painter_.reset();
        if (IsWindow(opener_.GetHWND())) {
            DestroyWindow(opener_.GetHWND());
        }
        Pump();
        CResourceManager::GetInstance()->ResetResourceMap();
        CResourceManager::GetInstance()->ResetTextMap();
        CPaintManagerUI::RemoveAllSharedImages();
        CPaintManagerUI::Term();
    }

    cairo_surface_t* Paint(WindowImplBase& window) {
        Pump();
        window.GetPaintManager().RunLoopTurnWork();
        painter_ = std::make_unique<CCairoPainter>(window.GetPaintManager());
        window.GetPaintManager().Invalidate();
        painter_->PaintDirty();
        return painter_->GetSurface();
    }

    Opener opener_;
    std::unique_ptr<CCairoPainter> painter_;
};

TEST_F(CloseRender, TheTrayMenuAtBothScales) {
    for (const auto& [dpi, name] : {std::pair{96, "tray_menu"}, std::pair{144, "tray_menu_150"}}) {
        SCOPED_TRACE(name);
        opener_.GetPaintManager().SetDPI(dpi);
        auto menu = std::make_shared<CMenuWnd>();
        ASSERT_TRUE(menu->Init(nullptr, L"XML_MENU_TRAY", POINT{300, 400}, &opener_.GetPaintManager(),
                               nullptr, eMenuAlignment_Left | eMenuAlignment_Top));
        EXPECT_GOLDEN(Paint(*menu), name);
        painter_.reset();
    }
}

TEST_F(CloseRender, TheCloseChoiceAndTheExitWarnings) {
    std::unique_ptr<MsgCheckBox> choice(MsgCheckBox::Create(opener_.GetHWND()));
    ASSERT_NE(choice, nullptr);
    EXPECT_GOLDEN(Paint(*choice), "close_choice");
    painter_.reset();
    const std::wstring title = CResourceManager::GetInstance()->GetText(L"WARNING");
    for (const auto& [style, key, name] :
         {std::tuple{1, L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_INSTALLING", "exit_warning_ok"},
          std::tuple{3, L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_RUNNING", "exit_warning_ok_cancel"}}) {
        SCOPED_TRACE(name);
        std::unique_ptr<MsgBox> box(ShowMsgBox(opener_.GetHWND(), title,
                                               CResourceManager::GetInstance()->GetText(key), style, nullptr,
                                               L"OK", L"CANCEL"));
        ASSERT_NE(box, nullptr);
        EXPECT_GOLDEN(Paint(*box), name);
        painter_.reset();
    }
}

}  // namespace
