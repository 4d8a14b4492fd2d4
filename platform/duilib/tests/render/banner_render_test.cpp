// A frame in the middle of a banner switch, painted: both items cut by the banner's edges.
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>
#include <winmsg/loop.h>

#include <atomic>
#include <memory>

#include "../window_test_support.h"
#include "duilib/testing/golden.h"

namespace {

using namespace DuiLib;

// The root's 10 px inset leaves the banner 300 x 100 at 10,10 inside the 320 x 120 window.
const wchar_t* kBannerSkin =
    LR"(<Window size="320,120">
  <Font id="0" name="DejaVu Sans" size="40" bold="true" default="true"/>
  <VerticalLayout name="root" inset="10,10,10,10" bkcolor="#FFFFFFFF">
    <BannerLayout name="banner" bkcolor="#FF202020">
      <Label text="1" align="center" textcolor="#FFFFFFFF" bkcolor="#FFC03030"/>
      <Label text="2" align="center" textcolor="#FF000000" bkcolor="#FF30C0C0" bordersize="2" bordercolor="#FF000000"/>
    </BannerLayout>
  </VerticalLayout>
</Window>)";

TEST(BannerPaint, AFrameInTheMiddleOfASwitch) {
    // The thread's timer clock reads this counter, so the test moves time by hand; shared
    // ownership keeps it alive inside the lambda.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    winmsg::SetThreadClock([now] { return std::chrono::milliseconds(now->load()); });
    ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
    {
        duitest::TestWindow w{kBannerSkin};
        ASSERT_NE(w.Create(HWND{}, L"banner", WS_POPUP, 0, 0, 0, 10, 10), HWND{});
        CPaintManagerUI& pm = w.GetPaintManager();
        // Runs pending loop-turn work so the controls have settled positions before the switch
        // begins.
        pm.RunLoopTurnWork();
        auto* banner = dynamic_cast<CBannerLayoutUI*>(pm.FindControl(L"banner"));
        ASSERT_NE(banner, nullptr);
        ASSERT_TRUE(banner->SelectItem(1));
        // Each turn advances the clock one frame so the banner's timer is due, dispatches it, then
        // runs the loop-turn work that applies the move.
        for (int frame = 0; frame < 4; ++frame) {
            *now += CBannerLayoutUI::kFrameMs;
            winmsg::Message m;
            while (winmsg::PeekMessage(&m)) {
                winmsg::DispatchMessage(m);
            }
            pm.RunLoopTurnWork();
        }
        // 300 px wide: 37 px a frame, four frames.
        ASSERT_EQ(banner->GetItemAt(0)->GetPos().left, 10 - 4 * 37);
        CCairoPainter painter(pm);
        // Marking everything dirty makes PaintDirty draw the whole surface for the golden
        // comparison.
        pm.Invalidate();
        painter.PaintDirty();
        EXPECT_GOLDEN(painter.GetSurface(), "banner_mid_switch");
        CPaintManagerUI::Term();
    }
    // Restores the default thread clock once the window's scope has ended.
    winmsg::SetThreadClock({});
}

}  // namespace
