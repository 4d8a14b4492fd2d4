// The banner carousel: switch and slide frames on the fake clock, swipes with injected mouse input,
// refusals, wrap-around, re-entrant handlers and rebuilds in the middle of a slide.
#include <pulib/strings.h>
#include <winmsg/loop.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "skin_test_support.h"
#include "window_test_support.h"

namespace {

using namespace DuiLib;
using duitest::TestWindow;

// The banner is 600 px wide and does not start at the window's left edge.
const wchar_t* kSkin =
    LR"(<Window size="640,300">
  <VerticalLayout name="root" inset="20,10,20,10">
    <BannerLayout name="banner" height="200">
      <Button name="b0" bkcolor="#FFC03030"/>
      <Control name="i1" bkcolor="#FF30C030"/>
      <Control name="i2" bkcolor="#FF3030C0"/>
    </BannerLayout>
  </VerticalLayout>
</Window>)";

// Derived from the skin: the root's inset of 20 on each side in a 640-wide window leaves x from 20
// to 620, and its top inset of 10 with the banner's fixed height of 200 gives y from 10 to 210.
// Item positions below are compared against it, so a change to the skin must change it too.
constexpr RECT kBannerRect{20, 10, 620, 210};

// Keeps every "bannerselect" notification as a (wParam, lParam) pair, which the tests read as (new
// index, previous index), e.g. {2, 0} for a move from item 0 to item 2. on_select runs inside the
// notification after the pair is stored, so a test can use it to call back into the banner
// re-entrantly.
struct BannerRecorder : INotifyUI {
    std::function<void(TNotifyUI&)> on_select;
    std::vector<std::pair<WPARAM, LPARAM>> selects;
    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"bannerselect") {
            selects.emplace_back(msg.wParam, msg.lParam);
            if (on_select) {
                on_select(msg);
            }
        }
    }
};

class Banner : public ::testing::Test {
protected:
    // Order matters: the fake clock is installed before the window exists so that every animation
    // reads it, headless mode is set before Create, and the first Pump lays the tree out so the
    // banner already has kBannerRect. The notifier is added last, so nothing that creation sends
    // is recorded.
    void SetUp() override {
        // The lambda holds its own copy of the shared pointer, so the counter stays alive for as
        // long as the thread clock keeps the lambda, whatever the fixture's lifetime.
        winmsg::SetThreadClock([now = now_] { return std::chrono::milliseconds(now->load()); });
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        ASSERT_NE(w.Create(HWND{}, L"banner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 10, 10), HWND{});
        Pump();
        banner = dynamic_cast<CBannerLayoutUI*>(pm().FindControl(L"banner"));
        ASSERT_NE(banner, nullptr);
        ASSERT_EQ(banner->GetPos(), kBannerRect);
        ASSERT_TRUE(pm().AddNotifier(&rec));
    }
    void TearDown() override {
        // Dropping the handler first releases whatever it captured by reference from a test body
        // before the notifier is removed.
        rec.on_select = nullptr;
        pm().RemoveNotifier(&rec);
        CPaintManagerUI::Term();
        winmsg::SetThreadClock({});
    }

    CPaintManagerUI& pm() { return w.GetPaintManager(); }
    CControlUI* Item(int i) { return banner->GetItemAt(i); }
    // Everything due is delivered, then the loop turn's work (notifications, layout).
    void Pump() {
        winmsg::Message m;
        // Drains the queue until PeekMessage finds nothing due; the loop turn's work runs once,
        // after every message has been dispatched.
        while (winmsg::PeekMessage(&m)) {
            winmsg::DispatchMessage(m);
        }
        pm().RunLoopTurnWork();
    }
    void Tick() {
        *now_ += CBannerLayoutUI::kFrameMs;
        Pump();
    }
    // Ticks until no animation runs (at most a few dozen frames).
    void Settle() {
        // The cap of 40 ticks keeps a stuck animation from hanging the run; the asserts below then
        // fail instead.
        for (int i = 0; i < 40 && (banner->IsAnimationRunning(CBannerLayoutUI::kSwitchAnimation) ||
                                   banner->IsAnimationRunning(CBannerLayoutUI::kSlideAnimation));
             ++i) {
            Tick();
        }
        ASSERT_FALSE(banner->IsAnimationRunning(CBannerLayoutUI::kSwitchAnimation));
        ASSERT_FALSE(banner->IsAnimationRunning(CBannerLayoutUI::kSlideAnimation));
    }
    POINT Center() const {
        const RECT rc = banner->GetPos();
        // Integer midpoint of the current position; for kBannerRect it is (320, 110).
        return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    }
    void Press(POINT pt) { ASSERT_TRUE(InjectMouseButton(w, pt, MouseButton::Left, true)); }
    void Release(POINT pt) { ASSERT_TRUE(InjectMouseButton(w, pt, MouseButton::Left, false)); }
    // Moves the pointer from `pt` by dx in steps of at most 20 px; returns where it ends.
    POINT Drag(POINT pt, int dx) {
        // Each step is injected as its own move, so the banner sees intermediate positions: dx =
        // -50 gives moves of -20, -20 and -10. A dx of 0 injects no move at all, which the click
        // test uses for a plain click.
        while (dx != 0) {
            const int step = std::abs(dx) > 20 ? (dx > 0 ? 20 : -20) : dx;
            pt.x += step;
            dx -= step;
            EXPECT_TRUE(InjectMouseMove(w, pt));
        }
        return pt;
    }
    // The items shown, as their indexes.
    std::vector<int> Shown() {
        std::vector<int> out;
        for (int i = 0; i < banner->GetCount(); ++i) {
            if (Item(i)->IsVisible()) {
                out.push_back(i);
            }
        }
        return out;
    }

    // Starts at 1000 ms; SetUp hands the same counter to the thread clock, so Tick moves the time
    // every animation sees.
    std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(1000);
    TestWindow w{kSkin};
    CBannerLayoutUI* banner = nullptr;
    BannerRecorder rec;
};

TEST(BannerFactory, SkinsCreateItAsBannerLayoutAndItAnswersItsInterfaceNames) {
    // The factory is keyed by the C++ style name, while GetClass reports the name without its
    // leading C.
    auto c = CControlFactory::GetInstance()->CreateControl(L"CBannerLayoutUI");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetClass(), L"BannerLayoutUI");
    // The banner answers its own element name in both letter cases and the names of its bases with
    // itself, and an unrelated interface with null.
    for (const wchar_t* name : {L"BannerLayout", L"bannerlayout", L"TabLayout", L"Container"}) {
        EXPECT_EQ(c->GetInterface(name), c.get()) << PULIB::WideToUtf8(name);
    }
    EXPECT_EQ(c->GetInterface(L"Button"), nullptr);
}

// A skin window that has no running window: SelectItem switches at once and announces
// synchronously, before any loop turn runs.
TEST(BannerWithoutWindow, SwitchesAtOnceAndStillAnnounces) {
    duitest::SkinWindow w(
        LR"(<Window><BannerLayout name="banner"><Control name="a"/><Control name="b"/></BannerLayout></Window>)");
    BannerRecorder rec;
    w.pm.AddNotifier(&rec);
    auto* banner = w.Find<CBannerLayoutUI>(L"banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->SelectItem(1));
    EXPECT_EQ(banner->GetCurSel(), 1);
    EXPECT_EQ(rec.selects, (std::vector<std::pair<WPARAM, LPARAM>>{{1, 0}}));
    // The layout pass shows item b at the full size of the skin window and hides item a.
    w.pm.RunLoopTurnWork();
    EXPECT_EQ(w.Pos(L"b"), (RECT{0, 0, 400, 300}));
    EXPECT_FALSE(w.Find(L"a")->IsVisible());
    w.pm.RemoveNotifier(&rec);
}

// The outgoing item moves width / 8 a frame (toward the left for +1), the incoming one follows at one
// width; the ninth tick (frame 8) is the last, and only then does the selection change.
TEST_F(Banner, SwitchMovesAnEighthOfTheWidthPerFrameAndEndsExactlyOnTheControl) {
    // The second pass starts where the first ended: forward from 0 to 1, then backward from 1 to
    // 2.
    for (const bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "backward" : "forward");
        rec.selects.clear();
        const int from = banner->GetCurSel();
        const int to = (from + 1) % 3;
        const int dir = backward ? -1 : 1;
        ASSERT_TRUE(banner->SelectItem(to, backward));
        ASSERT_EQ(rec.selects, (std::vector<std::pair<WPARAM, LPARAM>>{{to, from}}));
        // The announcement comes at once, but the animation only begins on the first tick.
        EXPECT_FALSE(banner->AnimationStarted());
        for (int frame = 0; frame < 7; ++frame) {
            Tick();
            ASSERT_TRUE(banner->AnimationStarted());
            // Each frame moves by 600 / 8 = 75 px. Forward, frame 0: left = 20 - 75 = -55, and the
            // incoming item sits one width to the right at 545..1145. Backward (dir -1): left = 20
            // + 75 = 95, and the incoming item sits at -505..95.
            const int left = kBannerRect.left - 75 * (frame + 1) * dir;
            EXPECT_EQ(Item(from)->GetPos(), (RECT{left, 10, left + 600, 210})) << frame;
            EXPECT_EQ(Item(to)->GetPos(), (RECT{left + 600 * dir, 10, left + 600 * (dir + 1), 210})) << frame;
            EXPECT_EQ(banner->GetCurSel(), from);
        }
        Tick();  // frame 7: the incoming item arrives, the outgoing one is hidden
        EXPECT_EQ(Item(to)->GetPos(), kBannerRect);
        EXPECT_EQ(Shown(), std::vector<int>{to});
        EXPECT_EQ(banner->GetCurSel(), from);
        Tick();  // frame 8, the last
        EXPECT_FALSE(banner->AnimationStarted());
        EXPECT_FALSE(banner->IsAnimationRunning(CBannerLayoutUI::kSwitchAnimation));
        EXPECT_EQ(banner->GetCurSel(), to);
        EXPECT_EQ(Item(to)->GetPos(), kBannerRect);
        // Once the switch ends, the outgoing item's rectangle is emptied.
        EXPECT_EQ(Item(from)->GetPos(), RECT{});
        // The switch's end is not announced a second time.
        EXPECT_EQ(rec.selects.size(), 1u);
    }
}

TEST_F(Banner, SelectItemRefusesDuringDragsAndSlidesAndOutsideTheItemsAndIgnoresTheCurrentItem) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        int index;
        bool result;
    } cases[] = {
        {"current item", [] {}, 0, true},
        {"minus one", [] {}, -1, false},
        {"item count", [] {}, 3, false},
        {"button held", [&] { Press(Center()); }, 1, false},
        {"sliding",
         [&] {
             Press(Center());
             // The drag of -120 passes the threshold of 100, so this setup already announces a
             // page change and starts the slide.
             Drag(Center(), -120);
         },
         2, false},
        {"switching",
         [&] {
             // One tick starts the switch, so the refused call below comes while it is running.
             banner->SelectItem(1);
             Tick();
         },
         2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec.selects.clear();
        c.setup();
        // Taken after setup, so any announcement the setup made is left out of the comparison;
        // SelectItem itself must add nothing.
        const auto before = rec.selects;
        const bool sliding = banner->IsAnimationRunning(CBannerLayoutUI::kSlideAnimation);
        const bool switching = banner->IsAnimationRunning(CBannerLayoutUI::kSwitchAnimation);
        EXPECT_EQ(banner->SelectItem(c.index), c.result);
        EXPECT_EQ(rec.selects, before);  // nothing announced
        EXPECT_EQ(banner->IsAnimationRunning(CBannerLayoutUI::kSlideAnimation), sliding);
        EXPECT_EQ(banner->IsAnimationRunning(CBannerLayoutUI::kSwitchAnimation), switching);
        // Cleanup for every case: release the button, let any animation end, then call the tab
        // layout's own SelectItem, which bypasses the banner's override, to put item 0 back
        // without animation.
        Release(Center());
        Settle();
        banner->CTabLayoutUI::SelectItem(0, false);
        Pump();
    }
}

// Below the threshold a release slides the items back and announces nothing; at the threshold the page
// changes during the move. The threshold is 100 px at 100 % and scales with the DPI.
TEST_F(Banner, ASwipeChangesThePageAtTheScaledThresholdAndSlidesBackBelowIt) {
    struct Case {
        int scale;
        int dx;
        bool changes;
    } cases[] = {
        {100, -99, false}, {100, -100, true},  {100, 99, false},
        {100, 100, true},  {150, -149, false}, {150, -150, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << "% " << c.dx);
        // DPI 96 is 100 %; 150 % gives 144 and a threshold of 150 px, so -149 stays under it and
        // -150 reaches it.
        pm().SetDPI(96 * c.scale / 100);
        Pump();
        rec.selects.clear();
        const POINT start = Center();
        Press(start);
        const POINT end = Drag(start, c.dx);
        // A drag to the left brings in the next item, 1; a drag to the right brings in the item
        // before 0, which wraps to the last, 2.
        const int target = c.dx < 0 ? 1 : 2;
        if (c.changes) {
            EXPECT_EQ(rec.selects, (std::vector<std::pair<WPARAM, LPARAM>>{{target, 0}}));
            // Once the page has changed during the move, the banner no longer follows the pointer.
            EXPECT_FALSE(banner->IsMouseMove());
        } else {
            EXPECT_TRUE(rec.selects.empty());
            // Below the threshold the current item follows the pointer exactly: with dx = -99 its
            // left edge is 20 - 99 = -79.
            EXPECT_EQ(Item(0)->GetPos().left, banner->GetPos().left + c.dx);
        }
        Release(end);
        Settle();
        EXPECT_EQ(rec.selects.size(), c.changes ? 1u : 0u);
        EXPECT_EQ(banner->GetCurSel(), c.changes ? target : 0);
        EXPECT_EQ(Shown(), std::vector<int>{banner->GetCurSel()});
        EXPECT_EQ(Item(banner->GetCurSel())->GetPos(), banner->GetPos());
        banner->CTabLayoutUI::SelectItem(0, false);
    }
    pm().SetDPI(96);
}

TEST_F(Banner, DragsWrapAroundTheEnds) {
    struct Case {
        int from;
        int dx;
        int to;
    } cases[] = {{2, -120, 0}, {0, 120, 2}, {1, -120, 2}, {1, 120, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " by " << c.dx);
        // Calling the base SelectItem places the starting item without an animation, so the drag
        // begins from a still banner.
        banner->CTabLayoutUI::SelectItem(c.from, false);
        Pump();
        rec.selects.clear();
        Press(Center());
        Release(Drag(Center(), c.dx));
        Settle();
        EXPECT_EQ(rec.selects, (std::vector<std::pair<WPARAM, LPARAM>>{{c.to, c.from}}));
        EXPECT_EQ(banner->GetCurSel(), c.to);
    }
}

TEST_F(Banner, OneItemIgnoresDrags) {
    // Removing from the end first keeps index 1 valid for the second call.
    ASSERT_TRUE(banner->RemoveAt(2));
    ASSERT_TRUE(banner->RemoveAt(1));
    Pump();
    Press(Center());
    // With a single item there is no neighbour to bring in, so even a drag of 150 past the
    // threshold neither slides nor announces.
    Release(Drag(Center(), -150));
    Pump();
    EXPECT_TRUE(rec.selects.empty());
    EXPECT_FALSE(banner->IsAnimationRunning(CBannerLayoutUI::kSlideAnimation));
    EXPECT_EQ(Item(0)->GetPos(), kBannerRect);
}

// A click on an item reaches it; once the items move, the pressed item is let go without a click.
TEST_F(Banner, AClickWithoutMovementReachesTheItemAndASwipeDoesNotClickIt) {
    // A drag of -30 moves the items without changing the page; -150 crosses the threshold and
    // changes it once. b0 is the Button at index 0, the item under the pointer.
    struct Case {
        int dx;
        bool click;
        std::size_t selects;
    } cases[] = {{0, true, 0}, {-30, false, 0}, {-150, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        w.clicks.clear();
        rec.selects.clear();
        Press(Center());
        Release(Drag(Center(), c.dx));
        Settle();
        EXPECT_EQ(w.clicks, c.click ? std::vector<std::string>{"b0"} : std::vector<std::string>{});
        EXPECT_EQ(rec.selects.size(), c.selects);
        banner->CTabLayoutUI::SelectItem(0, false);
        Pump();
    }
}

// The item brought in, the announcement and the final selection all follow the last direction.
TEST_F(Banner, ADragThatTurnsRoundBeforeTheThresholdBringsInTheItemOnTheOtherSide) {
    Press(Center());
    // 60 px to the left brings in item 1 on the right, at 20 - 60 + 600 = 560.
    POINT pt = Drag(Center(), -60);
    EXPECT_EQ(Shown(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Item(1)->GetPos().left, kBannerRect.left - 60 + 600);
    // The last move was to the right, so item 1 goes and item 2 comes in on the left, at 20 - 30 -
    // 600 = -610.
    pt = Drag(pt, 30);  // drag distance -30, last move to the right
    EXPECT_EQ(Shown(), (std::vector<int>{0, 2}));
    EXPECT_EQ(Item(2)->GetPos().left, kBannerRect.left - 30 - 600);
    // The pointer ends 100 px right of where it was pressed, exactly the threshold, so item 2 is
    // announced as the new page during the move.
    Release(Drag(pt, 130));  // drag distance +100
    EXPECT_EQ(rec.selects, (std::vector<std::pair<WPARAM, LPARAM>>{{2, 0}}));
    Settle();
    EXPECT_EQ(banner->GetCurSel(), 2);
    EXPECT_EQ(Shown(), std::vector<int>{2});
}

TEST_F(Banner, HandlersMaySelectOrRebuildWithoutHanging) {
    struct Case {
        const char* name;
        std::function<void()> start;
    } cases[] = {
        {"select", [&] { banner->SelectItem(1); }},
        {"swipe",
         [&] {
             Press(Center());
             Release(Drag(Center(), -120));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int reentrant = -1;
        // Inside the announcement a further SelectItem is refused, and RemoveAll is held back
        // until the handler returns, so the count is still 3 there.
        rec.on_select = [&](TNotifyUI&) {
            reentrant = banner->SelectItem(2) ? 1 : 0;
            banner->RemoveAll();
            EXPECT_EQ(banner->GetCount(), 3);  // carried out after the handler
        };
        c.start();
        rec.on_select = nullptr;
        EXPECT_EQ(reentrant, 0);
        EXPECT_EQ(banner->GetCount(), 0);
        // After the deferred RemoveAll no animation is left running over items that are gone.
        EXPECT_FALSE(banner->IsAnimationRunning(CBannerLayoutUI::kSwitchAnimation));
        EXPECT_FALSE(banner->IsAnimationRunning(CBannerLayoutUI::kSlideAnimation));
        // Three fresh items restore the count the next case starts from.
        for (const wchar_t* name : {L"n0", L"n1", L"n2"}) {
            auto* item = new CControlUI;
            item->SetName(name);
            ASSERT_TRUE(banner->Add(item));
        }
        Pump();
    }
}

// The announcement control rebuilds its banners at any time: the animation must not outlive the items.
TEST_F(Banner, RemoveAllInTheMiddleOfAnAnimationLeavesAValidSelection) {
    struct Case {
        const char* name;
        std::function<void()> start;
    } cases[] = {
        {"switch to the last", [&] { banner->SelectItem(2); }},
        {"slide",
         [&] {
             Press(Center());
             Release(Drag(Center(), 120));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        // Two ticks put the animation in the middle of its run before the items are removed.
        Tick();
        Tick();
        ASSERT_TRUE(banner->AnimationStarted());
        banner->RemoveAll();
        // RemoveAll stops the animation that was running.
        EXPECT_FALSE(banner->AnimationStarted());
        auto* only = new CControlUI;
        ASSERT_TRUE(banner->Add(only));
        // Twelve ticks outlast the nine frames a switch takes, so any leftover animation would
        // have had its chance to move or hide the new item.
        for (int i = 0; i < 12; ++i) {
            Tick();
        }
        EXPECT_EQ(banner->GetCurSel(), 0);
        EXPECT_TRUE(only->IsVisible());
        EXPECT_EQ(only->GetPos(), kBannerRect);
        // Two more items bring the banner back to three for the next case.
        for (int i = 1; i < 3; ++i) {
            ASSERT_TRUE(banner->Add(new CControlUI));
        }
        Pump();
    }
}

}  // namespace
