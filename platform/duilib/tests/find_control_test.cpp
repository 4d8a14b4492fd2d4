#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include "skin_test_support.h"

namespace {

using namespace DuiLib;
using duitest::SkinWindow;

// Client 400 x 300. Row of four 100-pixel columns.
const wchar_t* const kFindSkin =
    LR"(
<HorizontalLayout name="root">
  <VerticalLayout name="col1">
    <Button name="btn" height="100"/>
    <Label name="ghost" height="100" mouse="false"/>
  </VerticalLayout>
  <Container name="sealed" mousechild="false"><Button name="inner"/></Container>
  <Container name="stack">
    <Button name="under"/>
    <Label name="over" float="true" pos="10,10,50,50"/>
    <Label name="hidden" float="true" pos="60,60,90,90" visible="false"/>
  </Container>
  <Combo name="combo" height="40"><ListLabelElement name="item"/></Combo>
</HorizontalLayout>)";

TEST(DuiFindControl, ByPointTakesTheTopmostVisibleMouseEnabledControl) {
    SkinWindow w(kFindSkin);
    struct Case {
        POINT pt;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {{50, 50}, L"btn"},     {{50, 150}, L"col1"},  // the label ignores the mouse: its container is hit
        {{50, 250}, L"col1"},                          // no child there
        {{150, 50}, L"sealed"},                        // mousechild="false" keeps its children from being hit
        {{230, 30}, L"over"},                          // float children lie above the others
        {{270, 70}, L"under"},                         // hidden controls are never hit
        {{350, 20}, L"combo"},                         // the combo, never its drop-down items
        {{350, 100}, L"root"},  {{400, 100}, nullptr},  // right edge is outside
        {{-1, 0}, nullptr},
    };
    for (const Case& c : cases) {
        CControlUI* found = w.pm.FindControl(c.pt);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.pt.x << "," << c.pt.y;
        } else {
            ASSERT_NE(found, nullptr) << c.pt.x << "," << c.pt.y;
            EXPECT_EQ(found->GetName(), c.expected) << c.pt.x << "," << c.pt.y;
        }
    }
    EXPECT_EQ(w.pm.FindSubControlByPoint(w.Find(L"stack"), {270, 70})->GetName(), L"under");
    EXPECT_EQ(w.pm.FindSubControlByPoint(w.Find(L"stack"), {50, 50}), nullptr);
}

TEST(DuiFindControl, ByNameFollowsTheTree) {
    SkinWindow w(
        LR"(<VerticalLayout name="root">
        <HorizontalLayout name="box"><Label name="dup" text="first"/><Label name="x"/></HorizontalLayout>
        <Label name="dup" text="second"/>
      </VerticalLayout>)");
    EXPECT_EQ(w.Find(L"dup")->GetText(), L"first");  // the first one attached wins
    EXPECT_EQ(w.Find(L"nope"), nullptr);
    EXPECT_EQ(w.pm.FindSubControlByName(w.Find(L"box"), L"x"), w.Find(L"x"));
    EXPECT_EQ(w.Find<CContainerUI>(L"root")->FindSubControl(L"x"), w.Find(L"x"));
    EXPECT_EQ(w.pm.FindSubControlsByClass(w.pm.GetRoot(), L"LabelUI").size(), 3u);

    // Renaming registers the new name and frees the old one.
    w.Find(L"x")->SetName(L"y");
    EXPECT_EQ(w.Find(L"x"), nullptr);
    ASSERT_NE(w.Find(L"y"), nullptr);

    // Controls added later are found; removed ones are not, with all their children.
    auto* added = new CLabelUI;
    added->SetName(L"late");
    w.Find<CContainerUI>(L"box")->Add(added);
    EXPECT_EQ(w.Find(L"late"), added);
    w.Find<CContainerUI>(L"root")->Remove(w.Find(L"box"));
    EXPECT_EQ(w.Find(L"late"), nullptr);
    EXPECT_EQ(w.Find(L"y"), nullptr);
    ASSERT_NE(w.Find(L"dup"), nullptr);  // the name passes to the control that still has it
    EXPECT_EQ(w.Find(L"dup")->GetText(), L"second");

    // A control outside any tree can be added once only, and never below itself.
    auto* box = w.Find<CContainerUI>(L"root");
    auto* orphan = new CContainerUI;
    ASSERT_TRUE(box->Add(orphan));
    EXPECT_FALSE(box->Add(orphan));
    EXPECT_FALSE(orphan->Add(box));
}

}  // namespace
