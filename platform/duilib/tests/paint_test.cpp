/*
 * Checks that control changes only mark a dirty rectangle and that each paint draws the dirty part
 * exactly once. It does this by handing the paint manager a render context that records every call
 * as text, then comparing the whole recorded sequence. Each SkinWindow builds a skin at the given
 * size. The recorded clip and unclip pairs show the dirty region and then each container's bounds.
 * After a paint the dirty rectangle is empty.
 */
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include "skin_test_support.h"

namespace {

using namespace DuiLib;
using duitest::SkinWindow;

// Formats a rectangle as left,top,right,bottom, for example {5,0,95,40} becomes "5,0,95,40", so
// whole call sequences compare as plain strings.
std::string R(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Writes down every drawing call.
class RecordingContext : public IRenderContext {
public:
    // Colours, corner sizes and text flags are dropped, so expectations depend only on rectangles,
    // border widths, image descriptions and text.
    void PushClip(const RECT& rc) override { calls.push_back("clip " + R(rc)); }
    void PopClip() override { calls.push_back("unclip"); }
    void FillRect(const RECT& rc, std::uint32_t) override { calls.push_back("fill " + R(rc)); }
    void DrawBorder(const RECT& rc, int size, std::uint32_t, SIZE) override {
        calls.push_back("border " + R(rc) + " " + std::to_string(size));
    }
    // Returns true, as if every image loaded.
    bool DrawImage(const RECT& rc, std::wstring_view description) override {
        calls.push_back("image " + R(rc) + " " + PULIB::WideToUtf8(std::wstring(description)));
        return true;
    }
    void DrawText(const RECT& rc, std::wstring_view text, std::uint32_t, int, unsigned) override {
        calls.push_back("text " + R(rc) + " " + PULIB::WideToUtf8(std::wstring(text)));
    }
    // Calls in the order the painter made them; a paint with nothing dirty leaves this empty.
    std::vector<std::string> calls;
};

TEST(DuiPaint, RequestsOnlyMarkDirtyAndPaintingCoversTheDirtyRegionOnce) {
    SkinWindow w(
        LR"(<HorizontalLayout name="root" bkcolor="#FF000000">
        <VerticalLayout name="left" width="100" bkimage="img/left.png">
          <Button name="btn" height="40" text="Go" textpadding="5,0,5,0" normalimage="img/n.png" disabledimage="img/d.png"
                  bordersize="1" bordercolor="#FFFF0000"/>
          <Label name="gone" height="20" text="hidden" visible="false"/>
        </VerticalLayout>
        <Label name="right" text="R" bkcolor="#FF00FF00"/>
      </HorizontalLayout>)",
        {200, 100});
    RecordingContext first;
    w.pm.Paint(first);
    // The outer clip is the whole window, which is all dirty; the root fills it and clips its
    // children to 0,0,200,100. The left column draws its image and clips to 0,0,100,100. The
    // button's text rectangle is 0..100 less 5 of padding on each side, giving 5,0,95,40. The
    // hidden label draws nothing, and each unclip closes the nearest open clip.
    EXPECT_EQ(first.calls, (std::vector<std::string>{
                               "clip 0,0,200,100", "fill 0,0,200,100", "clip 0,0,200,100",
                               "image 0,0,100,100 img/left.png", "clip 0,0,100,100",
                               "image 0,0,100,40 img/n.png", "text 5,0,95,40 Go", "border 0,0,100,40 1",
                               "unclip", "fill 100,0,200,100", "text 100,0,200,100 R", "unclip", "unclip"}));
    EXPECT_TRUE(w.pm.GetDirtyRect().IsEmpty());

    // Changes mark their rectangle dirty; nothing is drawn until the next paint, which draws once.
    w.Find(L"btn")->SetEnabled(false);
    w.Find(L"btn")->SetText(L"Stop");
    EXPECT_EQ(w.pm.GetDirtyRect(), (RECT{0, 0, 100, 40}));
    RecordingContext second;
    w.pm.Paint(second);
    // Every clip is the dirty rectangle. The root still fills its full rectangle and relies on the
    // clip. The right label lies outside 0,0,100,40 and is skipped. The disabled image replaces
    // the normal one.
    EXPECT_EQ(second.calls,
              (std::vector<std::string>{"clip 0,0,100,40", "fill 0,0,200,100", "clip 0,0,100,40",
                                        "image 0,0,100,100 img/left.png", "clip 0,0,100,40",
                                        "image 0,0,100,40 img/d.png", "text 5,0,95,40 Stop",
                                        "border 0,0,100,40 1", "unclip", "unclip", "unclip"}));
    RecordingContext third;
    w.pm.Paint(third);
    // The previous paint emptied the dirty rectangle, so nothing is drawn at all.
    EXPECT_TRUE(third.calls.empty());
}

// A background that differs from the one it replaces only in part (an animation's next frame) marks only
// that part dirty, within the control; a hidden control marks nothing.
TEST(DuiPaint, ABackgroundChangedInPartMarksOnlyThatPart) {
    SkinWindow w(
        LR"(<HorizontalLayout name="root">
        <VerticalLayout name="left" width="100" bkimage="img/left.png"/>
        <Label name="right" bkimage="img/right.png" visible="false"/>
      </HorizontalLayout>)",
        {200, 100});
    RecordingContext first;
    w.pm.Paint(first);
    ASSERT_TRUE(w.pm.GetDirtyRect().IsEmpty());

    // The changed part, 10,50,300,60, is cut to the control's 0,0,100,100, which gives
    // 10,50,100,60.
    w.Find(L"left")->SetBkImage(L"img/left2.png", RECT{10, 50, 300, 60});
    EXPECT_EQ(w.Find(L"left")->GetBkImage(), L"img/left2.png");
    EXPECT_EQ(w.pm.GetDirtyRect(), (RECT{10, 50, 100, 60}));
    RecordingContext second;
    w.pm.Paint(second);
    // The root has no bkcolor, so there is no fill; left has no children, so its own clip is
    // popped straight away.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"clip 10,50,100,60", "clip 10,50,100,60",
                                                      "image 0,0,100,100 img/left2.png", "clip 10,50,100,60",
                                                      "unclip", "unclip", "unclip"}));

    // right is hidden, so even a change covering its whole rectangle marks nothing.
    w.Find(L"right")->SetBkImage(L"img/right2.png", RECT{100, 0, 200, 100});
    EXPECT_TRUE(w.pm.GetDirtyRect().IsEmpty());
}

}  // namespace
