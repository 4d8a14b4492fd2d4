#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include "skin_test_support.h"

namespace {

using namespace DuiLib;
using duitest::SkinWindow;

// Client 400 x 300; the root's inner rectangle is (10,10)-(390,290).
const wchar_t* const kNested =
    LR"(
<VerticalLayout name="root" inset="10,10,10,10" childpadding="4" childalign="center">
  <Control name="top" height="50" padding="5,0,5,0"/>
  <HorizontalLayout name="mid" childpadding="10" inset="2,2,2,2">
    <Control name="a" width="100"/>
    <Control name="b"/>
    <Control name="c" maxwidth="100"/>
    <Label name="badge" float="true" pos="20,30,60,50"/>
    <Label name="fill" float="true" floatpercent="0,0.5,0.25,1"/>
    <Label name="bar" float="true" floatpercent="0,0,0,1" width="40"/>
  </HorizontalLayout>
  <Control name="bottom" height="40" width="100"/>
  <Control name="hidden" height="1000" visible="false"/>
</VerticalLayout>)";

TEST(DuiLayout, RectanglesOfNestedLayouts) {
    SkinWindow w(kNested);
    struct Expect {
        const wchar_t* name;
        RECT rc;
    };
    const Expect expected[] = {
        {L"root", {0, 0, 400, 300}},
        // Fixed height; padding narrows it.
        {L"top", {15, 10, 385, 60}},
        // The only child without a height takes what is left: 280 - 50 - 40 - 2 gaps of 4.
        {L"mid", {10, 64, 390, 246}},
        // Inside mid (inner (12,66)-(388,244), 376 wide): a fixed, c capped at its maximum, b the rest.
        {L"a", {12, 66, 112, 244}},
        {L"b", {122, 66, 278, 244}},
        {L"c", {288, 66, 388, 244}},
        // Float children: by offset and size, or by fractions of the parent's rectangle.
        {L"badge", {30, 94, 70, 114}},
        {L"fill", {10, 155, 105, 246}},
        // Fractions plus the fixed size: a progress fill set by its width.
        {L"bar", {10, 64, 50, 246}},
        // Narrower than the root: centred by childalign.
        {L"bottom", {150, 250, 250, 290}},
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(w.Pos(e.name), e.rc) << PULIB::WideToUtf8(e.name);
    }
}

TEST(DuiLayout, FollowsChangesAtTheNextLayoutOnly) {
    SkinWindow w(kNested);
    w.Find(L"top")->SetFixedHeight(70);
    w.Find(L"hidden")->SetVisible(false);               // no change: still hidden
    EXPECT_EQ(w.Pos(L"top"), (RECT{15, 10, 385, 60}));  // not before the loop turn
    w.pm.RunLoopTurnWork();
    EXPECT_EQ(w.Pos(L"top"), (RECT{15, 10, 385, 80}));
    EXPECT_EQ(w.Pos(L"mid"), (RECT{10, 84, 390, 246}));

    w.Find(L"bottom")->SetVisible(false);
    w.pm.RunLoopTurnWork();
    EXPECT_EQ(w.Pos(L"mid"), (RECT{10, 84, 390, 290}));

    w.pm.SetClientSize({200, 300});
    w.pm.RunLoopTurnWork();
    EXPECT_EQ(w.Pos(L"mid"), (RECT{10, 84, 190, 290}));
    EXPECT_EQ(w.Pos(L"fill"), (RECT{10, 187, 55, 290}));
}

TEST(DuiLayout, AlignmentMinimumsAndScale) {
    SkinWindow w(
        LR"(
<HorizontalLayout name="root">
  <VerticalLayout name="left" width="100" childvalign="bottom" childpadding="10">
    <Control name="l1" height="20"/>
    <Control name="l2" height="30" width="40" padding="5,0,0,0"/>
  </VerticalLayout>
  <HorizontalLayout name="right" childvalign="vcenter" childalign="right">
    <Control name="r1" width="50" height="60"/>
  </HorizontalLayout>
  <VerticalLayout name="mins">
    <Control name="m1" minheight="250"/>
    <Control name="m2"/>
  </VerticalLayout>
</HorizontalLayout>)");
    // A block of fixed children sits at the bottom; a narrower child keeps its width at the left.
    EXPECT_EQ(w.Pos(L"l1"), (RECT{0, 240, 100, 260}));
    EXPECT_EQ(w.Pos(L"l2"), (RECT{5, 270, 45, 300}));
    // 'right' and 'mins' share the 300 pixels left: 150 each. r1 is centred vertically, pushed right.
    EXPECT_EQ(w.Pos(L"r1"), (RECT{200, 120, 250, 180}));
    // A minimum above the share wins; the next child takes what is left.
    EXPECT_EQ(w.Pos(L"m1"), (RECT{250, 0, 400, 250}));
    EXPECT_EQ(w.Pos(L"m2"), (RECT{250, 250, 400, 300}));

    // At 150 % every size from the skin is scaled.
    w.pm.SetDPI(144);
    w.pm.RunLoopTurnWork();
    EXPECT_EQ(w.pm.GetScale(), 150);
    EXPECT_EQ(w.Find(L"left")->GetFixedWidth(), 150);
    EXPECT_EQ(w.Pos(L"l2"), (RECT{8, 255, 68, 300}));
    EXPECT_EQ(w.Pos(L"l1"), (RECT{0, 210, 150, 240}));
}

TEST(DuiLayout, TabLayoutShowsOneChildOnItsInnerRectangle) {
    SkinWindow w(
        LR"(<TabLayout name="tabs" inset="5,5,5,5">
      <Control name="p0"/><Control name="p1" height="20" padding="1,1,0,0"/></TabLayout>)");
    auto* tabs = w.Find<CTabLayoutUI>(L"tabs");
    EXPECT_EQ(w.Pos(L"p0"), (RECT{5, 5, 395, 295}));
    EXPECT_TRUE(w.Find(L"p0")->IsVisible());
    EXPECT_FALSE(w.Find(L"p1")->IsVisible());
    tabs->SelectItem(1);
    w.pm.RunLoopTurnWork();
    EXPECT_EQ(w.Pos(L"p1"), (RECT{6, 6, 395, 26}));
    EXPECT_FALSE(w.Find(L"p0")->IsVisible());
    // Removing the selected child selects its neighbour; adding before the selection keeps it.
    tabs->Remove(w.Find(L"p1"));
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_TRUE(w.Find(L"p0")->IsVisible());
    auto* first = new CControlUI;
    ASSERT_TRUE(tabs->AddAt(first, 0));
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_FALSE(first->IsVisible());
}

TEST(DuiLayout, ScrollingMovesChildrenWithinTheRange) {
    SkinWindow w(
        LR"(<VerticalLayout>
      <VerticalLayout name="list" height="100" vscrollbar="true">
        <Control name="i0" height="50"/><Control name="i1" height="50"/><Control name="i2" height="50"/>
      </VerticalLayout>
    </VerticalLayout>)");
    duitest::Recorder rec(w.pm, true);
    auto* list = w.Find<CContainerUI>(L"list");
    EXPECT_EQ(list->GetScrollRange(), (SIZE{0, 50}));
    list->SetScrollPos({0, 30});
    EXPECT_EQ(w.Pos(L"i1"), (RECT{0, 20, 400, 70}));
    list->SetScrollPos({0, 999});
    EXPECT_EQ(list->GetScrollPos(), (SIZE{0, 50}));
    EXPECT_EQ(w.Pos(L"i2"), (RECT{0, 50, 400, 100}));
    list->SetScrollPos({0, 50});  // no change, no notification
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"scroll:list:0:30", "scroll:list:0:50"}));
    // A new layout keeps the position.
    w.pm.SetClientSize({300, 300});
    w.pm.RunLoopTurnWork();
    EXPECT_EQ(w.Pos(L"i2"), (RECT{0, 50, 300, 100}));
}

}  // namespace
