/*
 * Builds control trees from skin XML and checks the results through SkinWindow, which pairs a
 * dialog builder with a paint manager: tests read `w.builder` for diagnostics and `w.pm` for the
 * built root, window settings and fonts. Dump renders a tree as Class(name)[children] so that a
 * whole tree's shape can be compared in one string. The cases cover attribute application and
 * Default precedence, one diagnostic per fault with file, line and element, the window callback
 * for classes the factory lacks, the factory's naming rule, skins looked up by resource id with
 * includes, budget refusals for skins that multiply themselves, and clamping of extreme numbers.
 * Tests that set a resource path reset the resource map when they end so that their ids do not
 * leak into later tests.
 */
#include <duilib/duilib.h>
#include <gtest/gtest.h>
#include <testkit/temp_dir.h>
#include <timber/memory_tree.h>

#include <algorithm>
#include <string>

#include "skin_test_support.h"

namespace {

using namespace DuiLib;
using duitest::Dump;
using duitest::SkinWindow;

const wchar_t* const kSettingsLikeSkin =
    LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="800,600" caption="0,0,0,40" mininfo="400,300" roundcorner="4,4" defaultfontcolor="#FF101010">
  <Font id="0" name="DejaVu Sans" size="12" default="true"/>
  <Font id="1" name="DejaVu Sans" size="16" bold="true"/>
  <Default name="Button" value="cursor=&quot;hand&quot; textcolor=&quot;#FF112233&quot;"/>
  <VerticalLayout name="root" bkcolor="#FF000000" inset="10,10,10,10">
    <Label name="title" text="Hello" font="1" align="center" textcolor="#FFFFFFFF" height="30"/>
    <HorizontalLayout name="row" height="40" childpadding="5">
      <Button name="ok" text="OK" width="80" normalimage="file='img/ok.png'" userdata="u1" textcolor="#FFABCDEF"/>
      <Button name="plain" text="Plain"/>
      <Option name="o1" group="g" selected="true"/>
      <Option name="o2" group="g" selected="true"/>
      <CheckBox name="cb" selected="false"/>
      <Edit name="ed" text="100" maxchar="5" numberonly="true"/>
      <Combo name="combo" dropboxsize="0,150" itemtextcolor="#FF445566">
        <ListLabelElement name="el0" text="English" userdata="en"/>
        <ListLabelElement name="el1" text="Deutsch" userdata="de" font="16" height="40"/>
      </Combo>
    </HorizontalLayout>
    <Progress name="bar" min="0" max="200" value="50" foreimage="img/fg.png"/>
    <TabLayout name="tabs" selectedid="1"><Control name="p0"/><Control name="p1"/><Control name="p2"/></TabLayout>
    <List name="list" vscrollbar="true" vscrollbarstyle="thin">
      <ListContainerElement name="li0" height="30"><Label name="li0_text"/></ListContainerElement>
    </List>
  </VerticalLayout>
</Window>)";

TEST(DuiDialogBuilder, BuildsTheTreeWithItsAttributes) {
    SkinWindow w(kSettingsLikeSkin);
    EXPECT_TRUE(w.builder.GetDiagnostics().empty());

    // A leading dash marks the tab pages other than the selected p1; unnamed controls appear
    // without parentheses.
    EXPECT_EQ(Dump(w.pm.GetRoot()),
              "VerticalLayoutUI(root)[LabelUI(title) "
              "HorizontalLayoutUI(row)[ButtonUI(ok) ButtonUI(plain) OptionUI(o1) OptionUI(o2) CheckBoxUI(cb) "
              "EditUI(ed) ComboUI(combo)[ListLabelElementUI(el0) ListLabelElementUI(el1)]] "
              "ProgressUI(bar) TabLayoutUI(tabs)[-ControlUI(p0) ControlUI(p1) -ControlUI(p2)] "
              "ListUI(list)[ListContainerElementUI(li0)[LabelUI(li0_text)]]]");

    // Window element, fonts.
    EXPECT_EQ(w.pm.GetInitSize(), (SIZE{800, 600}));
    EXPECT_EQ(w.pm.GetCaptionRect(), (RECT{0, 0, 0, 40}));
    EXPECT_EQ(w.pm.GetMinInfo(), (SIZE{400, 300}));
    EXPECT_EQ(w.pm.GetRoundCorner(), (SIZE{4, 4}));
    EXPECT_EQ(w.pm.GetDefaultFontColor(), 0xFF101010u);
    ASSERT_NE(w.pm.GetFontInfo(1), nullptr);
    EXPECT_TRUE(w.pm.GetFontInfo(1)->bBold);
    // Index -1 yields the font marked default, whose size is 12.
    EXPECT_EQ(w.pm.GetFontInfo(-1)->iSize, 12);  // the default font

    // Control attributes; a class Default is applied first, the element's own attributes win.
    auto* ok = w.Find<CButtonUI>(L"ok");
    EXPECT_EQ(ok->GetText(), L"OK");
    EXPECT_EQ(ok->GetUserData(), L"u1");
    EXPECT_EQ(ok->GetFixedWidth(), 80);
    EXPECT_EQ(ok->GetNormalImage(), L"file='img/ok.png'");
    // The hand cursor comes from the Button Default; the element's own textcolor replaces the
    // Default's, while "plain" keeps the Default's colour.
    EXPECT_EQ(ok->GetCursor(), IDC_HAND);
    EXPECT_EQ(ok->GetTextColor(), 0xFFABCDEFu);
    EXPECT_EQ(w.Find<CButtonUI>(L"plain")->GetTextColor(), 0xFF112233u);
    EXPECT_EQ(w.Find<CLabelUI>(L"title")->GetTextStyle() & DT_CENTER, DT_CENTER);
    EXPECT_EQ(w.Find<CLabelUI>(L"title")->GetFont(), 1);
    EXPECT_EQ(w.Find(L"root")->GetBkColor(), 0xFF000000u);

    // Two options of one group marked selected: the later one wins.
    EXPECT_FALSE(w.Find<COptionUI>(L"o1")->IsSelected());
    EXPECT_TRUE(w.Find<COptionUI>(L"o2")->IsSelected());
    EXPECT_FALSE(w.Find<CCheckBoxUI>(L"cb")->GetCheck());

    auto* ed = w.Find<CEditUI>(L"ed");
    EXPECT_EQ(ed->GetMaxChar(), 5);
    EXPECT_TRUE(ed->IsNumberOnly());
    EXPECT_EQ(ed->GetText(), L"100");

    auto* combo = w.Find<CComboUI>(L"combo");
    EXPECT_EQ(combo->GetCount(), 2);
    // No entry is selected at first, so the text is empty until SelectItem copies in the chosen
    // entry's text.
    EXPECT_EQ(combo->GetCurSel(), -1);
    EXPECT_EQ(combo->GetText(), L"");
    EXPECT_EQ(combo->GetDropBoxSize(), (SIZE{0, 150}));
    EXPECT_EQ(combo->GetListInfo()->dwTextColor, 0xFF445566u);
    EXPECT_TRUE(combo->SelectItem(1, false, false));
    EXPECT_EQ(combo->GetText(), L"Deutsch");
    EXPECT_EQ(w.Find(L"el1")->GetUserData(), L"de");
    EXPECT_EQ(w.Find<CListLabelElementUI>(L"el1")->GetFont(), 16);
    EXPECT_EQ(w.Find(L"el1")->GetFixedHeight(), 40);

    auto* bar = w.Find<CProgressUI>(L"bar");
    EXPECT_EQ(bar->GetMaxValue(), 200);
    EXPECT_EQ(bar->GetValue(), 50);
    EXPECT_EQ(w.Find<CTabLayoutUI>(L"tabs")->GetCurSel(), 1);
    auto* list = w.Find<CListUI>(L"list");
    EXPECT_TRUE(list->IsVScrollBarEnabled());
    EXPECT_EQ(list->GetVScrollBarStyle(), L"thin");
    // The list element is tied to the list that holds it.
    EXPECT_EQ(dynamic_cast<IListItemUI*>(w.Find(L"li0"))->GetOwner(), list);
}

TEST(DuiDialogBuilder, ReportsEveryFaultWithFileLineAndElementAndBuildsTheRest) {
    struct Case {
        const wchar_t* xml;
        int line;
        std::wstring element;
        std::wstring fragment;
    };
    const Case cases[] = {
        {L"<VerticalLayout>\n  <Button name=\"b\" colour=\"red\"/>\n</VerticalLayout>", 2, L"Button",
         L"unknown attribute 'colour'"},
        {L"<VerticalLayout>\n\n  <Bogus name=\"x\"><Label/></Bogus>\n</VerticalLayout>", 3, L"Bogus",
         L"unknown control class"},
        {L"<VerticalLayout>\n  <Button>\n    <Label/>\n  </Button>\n</VerticalLayout>", 3, L"Label",
         L"holds no child controls"},
        {L"<VerticalLayout>\n  <Combo>\n    <Label/>\n  </Combo>\n</VerticalLayout>", 3, L"Label",
         L"not accepted by its container <ComboUI>"},
        {L"<Window size=\"1,1\" glow=\"1\">\n  <VerticalLayout/>\n</Window>", 1, L"Window",
         L"unknown attribute 'glow'"},
        {L"<Window>\n  <Font id=\"1\" colour=\"x\"/>\n  <VerticalLayout/>\n</Window>", 2, L"Font",
         L"unknown attribute 'colour'"},
        {L"<Window>\n  <Default name=\"Label\" value=\"glow=&quot;1&quot;\"/>\n  <VerticalLayout>\n"
         L"    <Label/>\n  </VerticalLayout>\n</Window>",
         4, L"Label", L"unknown attribute 'glow' in its Default"},
        {L"<VerticalLayout>\n  <Include source=\"missing.xml\"/>\n</VerticalLayout>", 2, L"",
         L"cannot read skin file 'missing.xml'"},
        {L"<VerticalLayout>\n  <Label>\n</VerticalLayout>", 3, L"", L"XML cannot be parsed"},
        {L"<Window>\n  <VerticalLayout/>\n  <HorizontalLayout/>\n</Window>", 3, L"HorizontalLayout",
         L"more than one root control"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PULIB::WideToUtf8(c.xml));
        timber::ScopedMemoryTree logs;
        SkinWindow w(c.xml);
        const auto& d = w.builder.GetDiagnostics();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].file, L"(xml text)");
        EXPECT_EQ(d[0].line, c.line);
        EXPECT_EQ(d[0].element, c.element);
        EXPECT_NE(d[0].message.find(c.fragment), std::wstring::npos) << PULIB::WideToUtf8(d[0].message);
        EXPECT_TRUE(logs->contains("skin (xml text):" + std::to_string(c.line) + ": <" +
                                   PULIB::WideToUtf8(c.element) + "> "));
        // Only a parse failure leaves no root; every other fault skips its own element and builds
        // the rest.
        if (!std::wstring(c.fragment).starts_with(L"XML")) {
            EXPECT_NE(w.pm.GetRoot(), nullptr);  // the rest of the skin was built
        }
    }
}

// A window's control callback: asked only for classes the factory does not know.
class CustomControls : public IDialogBuilderCallback {
public:
    // Records every class asked for and supplies a plain container for "AnnLayout"; any other
    // class gets null and becomes a diagnostic.
    CControlUI* CreateControl(std::wstring_view class_name) override {
        asked.emplace_back(class_name);
        if (class_name == L"AnnLayout") {
            return new CContainerUI;
        }
        return nullptr;
    }
    std::vector<std::wstring> asked;
};

TEST(DuiDialogBuilder, HandsUnknownClassesToTheWindowCallback) {
    CustomControls callback;
    SkinWindow w(
        LR"(<HorizontalLayout>
      <Button name="b"/>
      <AnnLayout name="ann" width="120"><Label name="inside"/></AnnLayout>
      <NavigationLinkLayout name="nav"/>
    </HorizontalLayout>)",
        {400, 300}, &callback);

    // "Button" is never asked for because the factory already knows it.
    EXPECT_EQ(callback.asked, (std::vector<std::wstring>{L"AnnLayout", L"NavigationLinkLayout"}));
    // The class nobody could create is left out of the tree.
    EXPECT_EQ(Dump(w.pm.GetRoot()), "HorizontalLayoutUI[ButtonUI(b) ContainerUI(ann)[LabelUI(inside)]]");
    // The custom control receives the element's attributes like a built-in one.
    EXPECT_EQ(w.Find(L"ann")->GetFixedWidth(), 120);  // the custom control got its attributes
    ASSERT_EQ(w.builder.GetDiagnostics().size(), 1u);
    EXPECT_EQ(w.builder.GetDiagnostics()[0].element, L"NavigationLinkLayout");
    EXPECT_EQ(w.builder.GetDiagnostics()[0].line, 4);
}

// A minimal tab-layout subclass; its GetClass is what Dump prints.
class CBannerLikeUI : public CTabLayoutUI {
public:
    static CControlUI* CreateControl() { return new CBannerLikeUI; }
    std::wstring_view GetClass() const override { return L"BannerLikeUI"; }
};

TEST(DuiDialogBuilder, FactoryNamesAreCPlusElementPlusUI) {
    // Registered as "C" + element name + "UI", so the element "BannerLike" finds it.
    CControlFactory::GetInstance()->RegistControl(L"CBannerLikeUI", &CBannerLikeUI::CreateControl);
    SkinWindow w(L"<VerticalLayout><BannerLike name=\"banner\"><Label/></BannerLike></VerticalLayout>");
    EXPECT_TRUE(w.builder.GetDiagnostics().empty());
    EXPECT_EQ(Dump(w.pm.GetRoot()), "VerticalLayoutUI[BannerLikeUI(banner)[LabelUI]]");
    // Registering null for the name leaves the factory unable to create it, as checked just below.
    CControlFactory::GetInstance()->RegistControl(L"CBannerLikeUI", nullptr);

    EXPECT_EQ(CControlFactory::GetInstance()->CreateControl(L"CBannerLikeUI"), nullptr);
    // The factory matches only the full class name, so "Button" yields nothing while "CButtonUI"
    // yields a control.
    EXPECT_EQ(CControlFactory::GetInstance()->CreateControl(L"Button"), nullptr);  // not a class name
    EXPECT_NE(CControlFactory::GetInstance()->CreateControl(L"CButtonUI"), nullptr);
}

TEST(DuiDialogBuilder, ReadsSkinsByIdAndIncludesOtherSkins) {
    testkit::TempDir dir;
    // The main skin's path uses a backslash and the item's a forward slash; the main skin is still
    // found with the file written under "skin/".
    testkit::WriteFile(
        dir.path() / "res.xml",
        R"(<Res><Xml id="XML_MAIN" path="skin\main.xml"/><Xml id="XML_ITEM" path="skin/item.xml"/></Res>)");
    testkit::WriteFile(dir.path() / "skin/main.xml",
                       R"(<Window size="300,200"><VerticalLayout name="main">
                            <Include source="XML_ITEM" count="2"/></VerticalLayout></Window>)");
    testkit::WriteFile(dir.path() / "skin/item.xml", R"(<Label text="item"/>)");
    CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir.path().string()));
    CResourceManager::GetInstance()->ResetResourceMap();
    ASSERT_EQ(CResourceManager::GetInstance()->LoadResource(L"res.xml"), 1);

    SkinWindow w(L"XML_MAIN");
    EXPECT_TRUE(w.builder.GetDiagnostics().empty());
    EXPECT_EQ(Dump(w.pm.GetRoot()), "VerticalLayoutUI(main)[LabelUI LabelUI]");
    EXPECT_EQ(w.pm.GetInitSize(), (SIZE{300, 200}));

    // A skin that includes itself stops at the include depth limit with a report, not a crash.
    testkit::WriteFile(dir.path() / "loop.xml",
                       R"(<VerticalLayout><Include source="loop.xml"/></VerticalLayout>)");
    SkinWindow loop(L"loop.xml");
    ASSERT_FALSE(loop.builder.GetDiagnostics().empty());
    EXPECT_NE(loop.builder.GetDiagnostics().back().message.find(L"nested too deeply"), std::wstring::npos);
    // Clears the ids so later tests do not resolve these files.
    CResourceManager::GetInstance()->ResetResourceMap();
}

TEST(DuiDialogBuilder, ASkinThatMultipliesItselfIsRefusedAtItsBudget) {
    testkit::TempDir dir;
    CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir.path().string()));
    CResourceManager::GetInstance()->ResetResourceMap();
    // Each file includes itself 64 times: 64^8 controls, or 64^8 reads of a large file, if nothing stopped
    // it.
    const std::string padding(CDialogBuilder::kMaxSkinBytes / 50, ' ');
    const struct {
        const char* file;
        std::string text;
        std::wstring element;
        std::wstring message;
    } cases[] = {
        {"controls.xml", "<VerticalLayout>\n<Include source=\"controls.xml\" count=\"64\"/></VerticalLayout>",
         L"VerticalLayout", L"more than 50000 controls"},
        {"bytes.xml",
         "<VerticalLayout>\n<Include source=\"bytes.xml\" count=\"64\"/>" + padding + "</VerticalLayout>",
         L"Include", L"more than 33554432 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testkit::WriteFile(dir.path() / c.file, c.text);
        timber::ScopedMemoryTree logs;
        CDialogBuilder builder;
        // Create gives no root once the budget is exceeded.
        EXPECT_EQ(builder.Create(PULIB::Utf8ToWide(c.file).c_str()), nullptr);
        const auto& found = builder.GetDiagnostics();
        const auto refused = std::find_if(found.begin(), found.end(), [](const SkinDiagnostic& d) {
            return d.message.find(L"it is refused") != std::wstring::npos;
        });
        ASSERT_NE(refused, found.end());
        EXPECT_NE(refused->message.find(c.message), std::wstring::npos)
            << PULIB::WideToUtf8(refused->message);
        EXPECT_NE(refused->file.find(PULIB::Utf8ToWide(c.file)), std::wstring::npos);
        EXPECT_EQ(refused->line, c.element == L"Include" ? 2 : 1);
        EXPECT_EQ(refused->element, c.element);
        // The build stops at the first refusal instead of reporting one for each further include.
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [](const SkinDiagnostic& d) {
                                    return d.message.find(L"it is refused") != std::wstring::npos;
                                }),
                  1);
    }
    CResourceManager::GetInstance()->ResetResourceMap();
}

TEST(DuiDialogBuilder, ExtremeNumbersInASkinAreClampedToTheCoordinateRange) {
    SkinWindow w(
        LR"(<Window size="2147483647,-2147483648"><VerticalLayout name="root" inset="-2147483648,2147483647,0,0"
        childpadding="2147483647">
      <Control name="pos" float="true" pos="-2147483648,0,2147483647,5" floatpercent="nan,inf,-1e308,0.5"/>
      <Control name="huge" width="99999999999" height="-99999999999" padding="2147483647,2147483647,2147483647,2147483647"
        minwidth="2147483647" maxheight="-2147483648" bordersize="2147483647"/>
      <HorizontalLayout name="row"><Control width="2147483647"/><Control width="2147483647"/><Control width="2147483647"/></HorizontalLayout>
    </VerticalLayout></Window>)");
    ASSERT_NE(w.Find(L"pos"), nullptr);
    // Sizes clamp to the range -32767..32767: 2147483647 becomes 32767, and -2147483648 becomes
    // -32767, not -32768.
    EXPECT_EQ(w.pm.GetInitSize(), (SIZE{32767, -32767}));
    EXPECT_EQ(w.Find(L"pos")->GetFixedXY(), (SIZE{-32767, 0}));
    // pos gives left -32767 and right 32767 after clamping, so the width is 32767 - (-32767) =
    // 65534.
    EXPECT_EQ(w.Find(L"pos")->GetFixedWidth(), 65534);
    const TPercentInfo percent = w.Find(L"pos")->GetFloatPercent();
    // Float percents clamp to 0..1: NaN becomes 0, infinity 1, -1e308 0, and 0.5 stays.
    EXPECT_EQ(percent.left, 0.0);
    EXPECT_EQ(percent.top, 1.0);
    EXPECT_EQ(percent.right, 0.0);
    EXPECT_EQ(percent.bottom, 0.5);
    EXPECT_EQ(w.Find(L"huge")->GetFixedWidth(), 32767);
    EXPECT_EQ(w.Find(L"huge")->GetPadding().left, 32767);
    w.pm.SetClientSize(SIZE{800, 600});
    // Three children of width 32767 in one row, plus paddings of 32767, are summed in this layout
    // pass.
    w.pm.RunLoopTurnWork();  // lays the tree out again without overflowing
}

}  // namespace
