#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include "skin_test_support.h"

namespace {

using namespace DuiLib;
using duitest::Recorder;
using duitest::SkinWindow;

// Two classes of a window hierarchy, each with its own map layer.
class BaseWnd : public CNotifyPump, public INotifyUI {
public:
    BaseWnd() {
        NotifyMap()
            .On(L"click", [this](TNotifyUI&) { called = "base:any"; })
            .On(L"click", L"closebtn", [this](TNotifyUI&) { called = "base:closebtn"; })
            .On(L"itemselect", [this](TNotifyUI&) { called = "base:itemselect"; });
    }
    void Notify(TNotifyUI& msg) override {
        if (!LoopDispatch(msg)) {
            called = "none";
        }
    }
    std::string called;
};

class DerivedWnd : public BaseWnd {
public:
    DerivedWnd() {
        NotifyMap()
            .On(L"click", [this](TNotifyUI&) { called = "derived:any"; })
            .On(L"click", L"btn_play", [this](TNotifyUI&) { called = "derived:btn_play"; })
            .On(L"click", L"btn_play", [this](TNotifyUI&) { called = "derived:btn_play (second)"; })
            .On(L"selectchanged", L"sel", [this](TNotifyUI&) { called = "derived:sel"; });
    }
};

TEST(DuiNotifyMap, NamedEntriesWinThenTheMostDerivedClass) {
    SkinWindow w(
        LR"(<HorizontalLayout><Button name="btn_play"/><Button name="closebtn"/><Button name="other"/>
        <Option name="sel"/><Combo name="combo"><ListLabelElement/></Combo></HorizontalLayout>)");
    DerivedWnd wnd;
    w.pm.AddNotifier(&wnd);
    struct Case {
        const wchar_t* control;
        const wchar_t* type;
        std::string expected;
    };
    const Case cases[] = {
        {L"btn_play", L"click", "derived:btn_play"},   // named beats unnamed; first entry of a layer
        {L"other", L"click", "derived:any"},           // unnamed: the derived layer wins
        {L"closebtn", L"click", "base:closebtn"},      // a base's named entry beats a derived unnamed one
        {L"combo", L"itemselect", "base:itemselect"},  // only the base has the type
        {L"other", L"selectchanged", "none"},          // named entries match their control only
        {L"sel", L"selectchanged", "derived:sel"},
    };
    for (const Case& c : cases) {
        wnd.called.clear();
        w.pm.SendNotify(w.Find(c.control), c.type);
        EXPECT_EQ(wnd.called, c.expected) << PULIB::WideToUtf8(c.control) << " " << PULIB::WideToUtf8(c.type);
    }
    // Real senders go the same way: a button's click, an option's selection change.
    wnd.called.clear();
    w.Find(L"btn_play")->Activate();
    EXPECT_EQ(wnd.called, "derived:btn_play");
    w.Find(L"sel")->Activate();  // "click" (unnamed: derived:any), then "selectchanged"
    EXPECT_EQ(wnd.called, "derived:sel");
    w.pm.RemoveNotifier(&wnd);
}

TEST(DuiNotify, ImmediateAtOnceQueuedAtTheEndOfTheLoopTurnInOrder) {
    SkinWindow w(L"<HorizontalLayout><Button name=\"a\"/><Button name=\"b\"/></HorizontalLayout>");
    Recorder rec(w.pm, true);
    w.pm.SendNotify(w.Find(L"a"), L"later", 1, 2, true);
    w.pm.SendNotify(w.Find(L"b"), L"later", 3, 4, true);
    w.pm.SendNotify(w.Find(L"a"), L"now", 5, 6);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"now:a:5:6"}));
    EXPECT_TRUE(w.pm.HasQueuedNotify());
    w.pm.RunLoopTurnWork();
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"now:a:5:6", "later:a:1:2", "later:b:3:4"}));
    EXPECT_FALSE(w.pm.HasQueuedNotify());
}

// Removes controls from inside its handlers, as windows do when they rebuild a part.
class Rebuilder : public INotifyUI {
public:
    explicit Rebuilder(SkinWindow& w) : w_(w) { w_.pm.AddNotifier(this); }
    ~Rebuilder() { w_.pm.RemoveNotifier(this); }
    void Notify(TNotifyUI& msg) override {
        seen.push_back(PULIB::WideToUtf8(msg.sType) + ":" + PULIB::WideToUtf8(msg.pSender->GetName()));
        if (msg.sType == L"click" || msg.sType == L"first") {
            w_.Find<CContainerUI>(L"box")->RemoveAll();
        }
        // The sender is still a valid object here even when a handler before removed it.
        seen.back() += ":" + PULIB::WideToUtf8(std::wstring(msg.pSender->GetClass()));
    }
    std::vector<std::string> seen;

private:
    SkinWindow& w_;
};

TEST(DuiNotify, RemovedSendersStayValidDuringTheTurnAndTheirQueuedNotificationsAreDropped) {
    const wchar_t* skin =
        L"<VerticalLayout name=\"root\"><HorizontalLayout name=\"box\">"
        L"<Button name=\"a\"/><Button name=\"b\"/></HorizontalLayout></VerticalLayout>";
    {
        SkinWindow w(skin);
        Rebuilder rb(w);
        w.Find(L"a")->Activate();  // the handler removes the button it is handling
        EXPECT_EQ(w.Find(L"a"), nullptr);
        w.pm.RunLoopTurnWork();  // destroyed now
        EXPECT_EQ(rb.seen, (std::vector<std::string>{"click:a:ButtonUI"}));
    }
    {
        SkinWindow w(skin);
        Rebuilder rb(w);
        w.pm.SendNotify(w.Find(L"a"), L"first", 0, 0, true);
        w.pm.SendNotify(w.Find(L"b"), L"second", 0, 0, true);  // its sender goes while "first" is handled
        w.pm.SendNotify(w.Find(L"root"), L"third", 0, 0, true);
        w.pm.RunLoopTurnWork();
        EXPECT_EQ(rb.seen, (std::vector<std::string>{"first:a:ButtonUI", "third:root:VerticalLayoutUI"}));

        w.Find<CContainerUI>(L"root")->Add(new CButtonUI);
        w.pm.SendNotify(w.Find<CContainerUI>(L"root")->GetItemAt(1), L"queued", 0, 0, true);
        w.Find<CContainerUI>(L"root")->RemoveAt(1);  // removed before the turn ends
        w.pm.RunLoopTurnWork();
        EXPECT_EQ(rb.seen.size(), 2u);
    }
}

TEST(DuiNotify, SelectionNotificationsOfOptionsTabsAndLists) {
    SkinWindow w(
        LR"(<VerticalLayout>
      <Option name="g1" group="tabs" selected="true"/><Option name="g2" group="tabs"/>
      <CheckBox name="cb"/>
      <TabLayout name="pages"><Control/><Control/></TabLayout>
      <Combo name="combo"><ListLabelElement/><ListLabelElement/></Combo>
      <List name="list"><ListLabelElement name="row0"/><ListLabelElement name="row1"/></List>
    </VerticalLayout>)");
    Recorder rec(w.pm, true);

    w.Find(L"g2")->Activate();  // selects g2; g1 is deselected without a notification
    EXPECT_FALSE(w.Find<COptionUI>(L"g1")->IsSelected());
    w.Find(L"g2")->Activate();                        // already selected: a click, no change
    w.Find<COptionUI>(L"g1")->Selected(true, false);  // silent
    EXPECT_FALSE(w.Find<COptionUI>(L"g2")->IsSelected());
    w.Find(L"cb")->Activate();
    w.Find(L"cb")->Activate();
    w.Find<CTabLayoutUI>(L"pages")->SelectItem(1);
    w.Find<CTabLayoutUI>(L"pages")->SelectItem(1);  // current: nothing
    EXPECT_FALSE(w.Find<CTabLayoutUI>(L"pages")->SelectItem(2));
    w.Find<CComboUI>(L"combo")->SelectItem(1);
    w.Find<CComboUI>(L"combo")->SelectItem(0);
    w.Find(L"row1")->Activate();  // a list item selects itself in its list
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"click:g2:0:0", "selectchanged:g2:1:0", "click:g2:0:0",
                                                  "click:cb:0:0", "selectchanged:cb:1:0", "click:cb:0:0",
                                                  "selectchanged:cb:0:0", "tabselect:pages:1:0",
                                                  "itemselect:combo:1:-1", "itemselect:combo:0:1",
                                                  "setfocus:list:0:0", "itemselect:list:1:-1"}));
    EXPECT_TRUE(dynamic_cast<IListItemUI*>(w.Find(L"row1"))->IsSelected());
}

TEST(DuiNotify, FocusMovesWithKillAndSetNotificationsAndWindowInitComesOnce) {
    CPaintManagerUI pm;
    Recorder rec(pm);
    CDialogBuilder builder;
    pm.AttachDialog(
        builder.Create(L"<HorizontalLayout name=\"root\"><Edit name=\"ed\"/><Edit name=\"ed2\"/>"
                       L"<Button name=\"off\" enabled=\"false\"/></HorizontalLayout>"));
    pm.SetClientSize({200, 100});
    pm.RunLoopTurnWork();
    pm.RunLoopTurnWork();
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"windowinit:root"}));
    rec.seen.clear();

    pm.FindControl(L"ed")->SetFocus();
    pm.FindControl(L"ed2")->SetFocus();
    pm.FindControl(L"off")->SetFocus();  // disabled controls cannot take the focus
    EXPECT_EQ(pm.GetFocus(), pm.FindControl(L"ed2"));
    pm.FindControl(L"ed2")->SetVisible(false);  // hiding the focused control clears the focus
    EXPECT_EQ(pm.GetFocus(), nullptr);
    EXPECT_FALSE(pm.FindControl(L"ed2")->IsFocused());
    EXPECT_EQ(rec.seen,
              (std::vector<std::string>{"setfocus:ed", "killfocus:ed", "setfocus:ed2", "killfocus:ed2"}));
}

}  // namespace
