// The ways out of the main window as they look with the shipped skins, images and texts: the tray menu
// (100 % and 150 %), the close-choice box, and the exit warning with OK only and with both buttons.
#include <duilib/menu.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "duilib/testing/golden.h"
#include "shipped_skin_render.h"
#include "ui/msg_boxes.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;

class CloseRender : public ui_render::ShippedSkinRender {};

TEST_F(CloseRender, TheTrayMenuAtBothScales) {
    for (const auto& [dpi, name] : {std::pair{96, "tray_menu"}, std::pair{144, "tray_menu_150"}}) {
        SCOPED_TRACE(name);
        owner_.GetPaintManager().SetDPI(dpi);
        auto menu = std::make_shared<CMenuWnd>();
        ASSERT_TRUE(menu->Init(nullptr, L"XML_MENU_TRAY", POINT{300, 400}, &owner_.GetPaintManager(), nullptr,
                               eMenuAlignment_Left | eMenuAlignment_Top));
        EXPECT_GOLDEN(Paint(*menu), name);
        painter_.reset();
    }
}

TEST_F(CloseRender, TheCloseChoiceAndTheExitWarnings) {
    std::unique_ptr<MsgCheckBox> choice(MsgCheckBox::Create(owner_.GetHWND()));
    ASSERT_NE(choice, nullptr);
    EXPECT_GOLDEN(Paint(*choice), "close_choice");
    painter_.reset();
    const std::wstring title = CResourceManager::GetInstance()->GetText(L"WARNING");
    for (const auto& [style, key, name] :
         {std::tuple{1, L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_INSTALLING", "exit_warning_ok"},
          std::tuple{3, L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_RUNNING", "exit_warning_ok_cancel"}}) {
        SCOPED_TRACE(name);
        std::unique_ptr<MsgBox> box(ShowMsgBox(owner_.GetHWND(), title,
                                               CResourceManager::GetInstance()->GetText(key), style, nullptr,
                                               L"OK", L"CANCEL"));
        ASSERT_NE(box, nullptr);
        EXPECT_GOLDEN(Paint(*box), name);
        painter_.reset();
    }
}

}  // namespace
