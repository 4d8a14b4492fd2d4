// The launcher update box as it looks with the shipped skin, images and texts, with and without the
// migration tip (a channel is set), at 100 % and 150 %.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "duilib/testing/golden.h"
#include "shipped_skin_render.h"
#include "ui/msg_boxes.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;

class UpdateBoxRender : public ui_render::ShippedSkinRender {};

TEST_F(UpdateBoxRender, WithAndWithoutTheMigrationTipAtBothScales) {
    for (const auto& [dpi, channel, name] :
         {std::tuple{96, L"", "update_box"}, std::tuple{96, L"cn_steam", "update_box_tip"},
          std::tuple{144, L"", "update_box_150"}, std::tuple{144, L"cn_steam", "update_box_tip_150"}}) {
        SCOPED_TRACE(name);
        // The box takes the main monitor's scale.
        duitest::UseOneMonitor(1920, 1080, dpi);
        std::unique_ptr<CUpdateMsgBox> box(
            CUpdateMsgBox::Create(owner_.GetHWND(), L"1.1.0", nullptr, channel));
        ASSERT_NE(box, nullptr);
        // The first loop turn lays the box out at its scaled size.
        EXPECT_GOLDEN(Paint(*box, 2), name);
        painter_.reset();
        DestroyWindow(box->GetHWND());
        ui_render::PumpMessages();
    }
}

}  // namespace
