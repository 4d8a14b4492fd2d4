// Scrolling a list (position, wheel, thumb) and editing text (typing, composition, selection, limits).
#include <duilib/clipboard.h>
#include <duilib/scrollbar.h>

#include "popup_test_support.h"
#include "window_test_support.h"

namespace {

using namespace DuiLib;
using duitest::Center;
using duitest::NotifyRecorder;
using duitest::Pump;
using duitest::TestWindow;

// The list is 100 px tall and holds ten 30 px rows, so its content is 300 px and its vertical
// scroll range is 200. The bar style gives a 10 px width, which puts the bar at x 290 to 300 of
// the 300 px window. The three edits each carry one limit: six characters, digits only, and
// password.
const wchar_t* kScrollSkin =
    LR"(<Window size="300,300">
  <Default name="thin_bar" value="width=&quot;10&quot; thumbcolor=&quot;#FF808080&quot;"/>
  <VerticalLayout name="root">
    <List name="list" height="100" vscrollbar="true" vscrollbarstyle="thin_bar">
      <ListLabelElement height="30" text="0"/><ListLabelElement height="30" text="1"/>
      <ListLabelElement height="30" text="2"/><ListLabelElement height="30" text="3"/>
      <ListLabelElement height="30" text="4"/><ListLabelElement height="30" text="5"/>
      <ListLabelElement height="30" text="6"/><ListLabelElement height="30" text="7"/>
      <ListLabelElement height="30" text="8"/><ListLabelElement height="30" text="9"/>
    </List>
    <Edit name="edit" height="30" maxchar="6"/>
    <Edit name="number" height="30" numberonly="true"/>
    <Edit name="secret" height="30" password="true"/>
  </VerticalLayout>
</Window>)";

// Fixture holding one headless window built from the skin, a recorder of its notifications and the
// list, which each test finds already laid out.
class ScrollEdit : public ::testing::Test {
protected:
    // Headless mode must be set before Create. The loop turn lays the tree out, so positions are
    // real when a test starts. The recorder is added after that turn, so it misses notifications
    // sent while the window was built.
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        ASSERT_NE(w.Create(HWND{}, L"scroll", WS_POPUP | WS_VISIBLE, 0, 0, 0, 10, 10), HWND{});
        w.GetPaintManager().RunLoopTurnWork();
        w.GetPaintManager().AddNotifier(&recorder);
        list = dynamic_cast<CListUI*>(w.GetPaintManager().FindControl(L"list"));
        ASSERT_NE(list, nullptr);
    }
    // The recorder is removed before Term, so the paint manager no longer points at it while being
    // torn down.
    void TearDown() override {
        w.GetPaintManager().RemoveNotifier(&recorder);
        CPaintManagerUI::Term();
    }
    // Clicks the edit's centre to give it focus, so text and keys injected afterwards reach it. A
    // missing edit or a click that fails to focus is reported but does not stop the test.
    CEditUI* Edit(const wchar_t* name) {
        auto* e = dynamic_cast<CEditUI*>(w.GetPaintManager().FindControl(name));
        EXPECT_NE(e, nullptr);
        EXPECT_TRUE(InjectClick(w, Center(e->GetPos())));
        EXPECT_TRUE(e->IsFocused());
        return e;
    }
    // Presses and releases each key in the given order.
    void Keys(std::initializer_list<WPARAM> keys) {
        for (WPARAM k : keys) {
            InjectKey(w, k, true);
            InjectKey(w, k, false);
        }
    }
    // Holds the modifier down across the key's whole press and release, as a shortcut needs.
    void Chord(WPARAM modifier, WPARAM key) {
        InjectKey(w, modifier, true);
        Keys({key});
        InjectKey(w, modifier, false);
    }

    TestWindow w{kScrollSkin};
    NotifyRecorder recorder;
    CListUI* list = nullptr;
};

TEST_F(ScrollEdit, TheListScrollsByPositionWheelAndThumbAndSaysSo) {
    EXPECT_EQ(list->GetScrollRange().cy, 200);
    CScrollBarUI* bar = list->GetVerticalScrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->IsVisible());
    EXPECT_EQ(bar->GetPos(), (RECT{290, 0, 300, 100}));  // over the right edge, the style's width

    list->SetScrollPos(SIZE{0, 50});
    // Rows start at top 0, so scrolling by 50 lifts the first row to -50.
    EXPECT_EQ(list->GetItemAt(0)->GetPos().top, -50);
    list->SetScrollPos(SIZE{0, 999});
    // A position past the range is clamped to 200.
    EXPECT_EQ(list->GetScrollPos().cy, 200);
    EXPECT_EQ(recorder.Of(DUI_MSGTYPE_SCROLL), (std::vector<WPARAM>{0, 0}));  // wParam: x

    list->SetScrollPos(SIZE{0, 0});
    // A negative delta scrolls down by three steps.
    ASSERT_TRUE(InjectMouseWheel(w, POINT{50, 50}, -WHEEL_DELTA));
    EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollStepSize() * 3);
    ASSERT_TRUE(InjectMouseWheel(w, POINT{295, 50}, WHEEL_DELTA));  // over the bar too
    EXPECT_EQ(list->GetScrollPos().cy, 0);

    // The thumb is a third of the track (100 of 300 px of content); dragging it by its free track (66 px)
    // scrolls through the whole range.
    const RECT thumb = bar->GetThumbRect();
    // The thumb height is 100 × 100 / 300, which is 33.
    EXPECT_EQ(thumb, (RECT{290, 0, 300, 33}));
    const POINT grab = Center(thumb);
    ASSERT_TRUE(InjectMouseButton(w, grab, MouseButton::Left, true));
    ASSERT_TRUE(InjectMouseMove(w, POINT{grab.x, grab.y + 33}));
    // Moving 33 px is about half the free track, which is about half of 200. The tolerance of 1
    // allows for rounding.
    EXPECT_NEAR(list->GetScrollPos().cy, 100, 1);
    // Dragging far past the track's end clamps at the bottom of the range.
    ASSERT_TRUE(InjectMouseMove(w, POINT{grab.x, grab.y + 500}));
    EXPECT_EQ(list->GetScrollPos().cy, 200);
    ASSERT_TRUE(InjectMouseButton(w, POINT{grab.x, grab.y + 500}, MouseButton::Left, false));
    // A press on the track above the thumb: one page up.
    ASSERT_TRUE(InjectClick(w, POINT{295, 5}));
    EXPECT_EQ(list->GetScrollPos().cy, 100);  // the page is the list's height
    // At least six scroll notifications arrive: two from SetScrollPos, then more from the wheel,
    // the drag and the page.
    EXPECT_GE(recorder.Of(DUI_MSGTYPE_SCROLL).size(), 6u);
}

TEST_F(ScrollEdit, TypingTakesTheLimitsAndCommitsTheComposition) {
    struct Case {
        const wchar_t* edit;
        const wchar_t* typed;
        const wchar_t* expected;
    } cases[] = {
        {L"edit", L"abc", L"abc"},
        {L"edit", L"abcdefgh", L"abcdef"},  // maxchar 6
        // U+1F600 counts two UTF-16 units: the third does not fit whole.
        {L"edit", L"ab\U0001F600\U0001F600\U0001F600", L"ab\U0001F600\U0001F600"},
        {L"number", L"1a2-3", L"123"},
        {L"edit", L"a\tb", L"ab"},
    };
    for (const auto& c : cases) {
        // Each case is traced by the length of its typed string.
        SCOPED_TRACE(testing::Message() << static_cast<int>(std::wstring_view(c.typed).size()));
        CEditUI* e = Edit(c.edit);
        // Clearing first makes the six-character limit count from empty. The digits-only edit
        // drops "a" and "-", and the tab is dropped from the plain edit.
        e->SetText(L"");
        ASSERT_TRUE(InjectText(w, c.typed));
        EXPECT_EQ(e->GetText(), c.expected);
    }

    // A refused character typed over a selection keeps it.
    CEditUI* number = Edit(L"number");
    number->SetText(L"12");
    // SetSel(0, -1) selects the whole text.
    number->SetSel(0, -1);
    ASSERT_TRUE(InjectText(w, L"x"));
    EXPECT_EQ(number->GetText(), L"12");

    CEditUI* e = Edit(L"edit");
    e->SetText(L"ab");
    // Clearing keeps earlier notifications out of the TEXTCHANGED checks.
    recorder.seen.clear();
    ASSERT_TRUE(InjectComposition(w, L"ni", 2));
    EXPECT_EQ(e->GetComposition(), L"ni");
    EXPECT_EQ(e->GetText(), L"ab");  // shown in place, not yet text
    EXPECT_TRUE(recorder.Of(DUI_MSGTYPE_TEXTCHANGED).empty());
    // The committed text replaces the composition, and only this commit sends TEXTCHANGED.
    ASSERT_TRUE(InjectText(w, L"\u4F60"));  // the input method commits
    EXPECT_EQ(e->GetComposition(), L"");
    EXPECT_EQ(e->GetText(), L"ab\u4F60");
    EXPECT_EQ(recorder.Of(DUI_MSGTYPE_TEXTCHANGED).size(), 1u);
}

// The steps run in order on one edit, each starting from the previous step's text and caret.
// Reordering or removing a step changes every later expectation. For example, backspace deletes
// the selected "he" to leave "llo", and the cut leaves the edit empty before the paste.
TEST_F(ScrollEdit, SelectionKeysAndTheClipboard) {
    // Steps on "hello": keys, then the expected text, caret and selection.
    CEditUI* e = Edit(L"edit");
    struct Case {
        const char* what;
        std::function<void()> act;
        const wchar_t* text;
        int sel_start;
        int sel_end;
    } cases[] = {
        {"home", [&] { Keys({VK_HOME}); }, L"hello", 0, 0},
        {"shift right twice",
         [&] {
             InjectKey(w, VK_SHIFT, true);
             Keys({VK_RIGHT, VK_RIGHT});
             InjectKey(w, VK_SHIFT, false);
         },
         L"hello", 0, 2},
        {"backspace takes the selection", [&] { Keys({VK_BACK}); }, L"llo", 0, 0},
        {"delete after the caret", [&] { Keys({VK_DELETE}); }, L"lo", 0, 0},
        {"end, typing",
         [&] {
             Keys({VK_END});
             InjectText(w, L"ng");
         },
         L"long", 4, 4},
        {"select all, cut",
         [&] {
             Chord(VK_CONTROL, 'A');
             Chord(VK_CONTROL, 'X');
         },
         L"", 0, 0},
        {"paste stops at a line break",
         [&] {
             SetClipboardText(L"one\ntwo");
             Chord(VK_CONTROL, 'V');
         },
         L"one", 3, 3},
        {"shift home, copy, end, paste",
         [&] {
             InjectKey(w, VK_SHIFT, true);
             Keys({VK_HOME});
             InjectKey(w, VK_SHIFT, false);
             Chord(VK_CONTROL, 'C');
             Keys({VK_END});
             Chord(VK_CONTROL, 'V');
         },
         L"oneone", 6, 6},
        {"left collapses nothing at the start",
         [&] {
             Keys({VK_HOME, VK_LEFT});
         },
         L"oneone", 0, 0},
    };
    // The text is set after the table is built and before the first step runs.
    e->SetText(L"hello");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(e->GetText(), c.text);
        // Starting at -1 makes a GetSel that leaves a value unset fail the check.
        int start = -1;
        int end = -1;
        e->GetSel(start, end);
        EXPECT_EQ(start, c.sel_start);
        EXPECT_EQ(end, c.sel_end);
    }

    // A password is never copied out.
    CEditUI* secret = Edit(L"secret");
    secret->SetText(L"hunter2");
    SetClipboardText(L"before");
    // Select all, copy and cut on the password edit leave both the clipboard and the text
    // unchanged.
    Chord(VK_CONTROL, 'A');
    Chord(VK_CONTROL, 'C');
    Chord(VK_CONTROL, 'X');
    EXPECT_EQ(GetClipboardText(), L"before");
    EXPECT_EQ(secret->GetText(), L"hunter2");

    // Leaving the edit says "killfocus".
    recorder.seen.clear();
    // Clicking the list moves focus away from "secret", so the first notification heard is its
    // killfocus.
    InjectClick(w, Center(list->GetPos()));
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_EQ(recorder.seen.front().type, DUI_MSGTYPE_KILLFOCUS);
    EXPECT_EQ(recorder.seen.front().sender, L"secret");
}

TEST_F(ScrollEdit, APressPlacesTheCaretAndADragSelects) {
    CEditUI* e = Edit(L"edit");
    e->SetText(L"abcdef");
    const RECT rc = e->GetPos();
    const int y = (rc.top + rc.bottom) / 2;
    // A press at the left edge puts the caret before the first character.
    ASSERT_TRUE(InjectMouseButton(w, POINT{rc.left, y}, MouseButton::Left, true));
    EXPECT_EQ(e->GetCaret(), 0);
    // Dragging to the last pixel inside the edit extends the selection over all six characters.
    ASSERT_TRUE(InjectMouseMove(w, POINT{rc.right - 1, y}));
    ASSERT_TRUE(InjectMouseButton(w, POINT{rc.right - 1, y}, MouseButton::Left, false));
    int start = -1;
    int end = -1;
    e->GetSel(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 6);
}

}  // namespace
