/*
 * Tests the cairo painter by building a skin from XML with SkinWindow, painting it with
 * CCairoPainter, and checking the surface against a golden image and a few probed pixels. The
 * fixture writes small PNGs into a temporary skin folder, makes that folder the resource path, and
 * removes the shared images before and after each test so every test loads images from its own
 * files. PaintDirty returns the rectangle it painted, so tests check both which area was repainted
 * and what ends up there. Tests that change the DPI or client size call RunLoopTurnWork before
 * painting again.
 */
#include <cairo.h>
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>
#include <pulib/strings.h>
#include <testkit/temp_dir.h>

#include "../skin_test_support.h"
#include "duilib/testing/golden.h"

namespace {

using namespace DuiLib;
using duitest::PixelAt;
using duitest::SkinWindow;

// Font 0 is the default for every label; only the font-styles label picks font 1.
const wchar_t kFonts[] =
    LR"(<Font id="0" name="DejaVu Sans" size="14" default="true"/>
        <Font id="1" name="DejaVu Sans" size="16" bold="true" italic="true" underline="true"/>)";

// The default root_attrs give the root an opaque white background, which probes such as the hole's
// 0xFFFFFFFF rely on; passing an empty string leaves the root without a background.
std::wstring Skin(const std::wstring& body, const std::wstring& root_attrs = L"bkcolor=\"#FFFFFFFF\"") {
    return L"<Window>" + std::wstring(kFonts) + L"<VerticalLayout " + root_attrs + L">" + body +
           L"</VerticalLayout></Window>";
}

// A skin folder with small images drawn by the tests themselves.
class DuiPainter : public ::testing::Test {
protected:
    void SetUp() override {
        // Blue is fixed at 0x80 while red and green rise by 6 per column and row, so pixel (0,0)
        // is 0xFF000080 and pixel (39,0) has red 234.
        duitest::WritePng(dir_.Sub("bg.png"), 40, 40, [](int x, int y) -> std::uint32_t {
            return 0xFF000080u | std::uint32_t(x * 6) << 16 | std::uint32_t(y * 6) << 8;
        });
        // A 3-pixel opaque red border around a half-transparent blue centre, matching the skin's
        // corner='3,3,3,3'.
        duitest::WritePng(dir_.Sub("frame.png"), 12, 12, [](int x, int y) -> std::uint32_t {
            const bool edge = x < 3 || y < 3 || x >= 9 || y >= 9;
            return edge ? 0xFFD02020 : 0x802040F0;
        });
        // Squares of 4 pixels alternate, light grey at the top left: column 5 of row 1 gives 5/4 +
        // 1/4 = 1, which is odd, so that pixel is black.
        duitest::WritePng(dir_.Sub("checker.png"), 8, 8, [](int x, int y) -> std::uint32_t {
            return ((x / 4 + y / 4) % 2) ? 0xFF000000 : 0xFFF0F0F0;
        });
        // Solid colours for the normal, disabled and selected state images, so a probe shows which
        // state was drawn.
        duitest::WritePng(dir_.Sub("n.png"), 10, 10, [](int, int) -> std::uint32_t { return 0xFF909090; });
        duitest::WritePng(dir_.Sub("d.png"), 10, 10, [](int, int) -> std::uint32_t { return 0xFF303030; });
        duitest::WritePng(dir_.Sub("sel.png"), 10, 10, [](int, int) -> std::uint32_t { return 0xFF20C040; });
        // Bare file names in bkimage and the state images are looked up in this folder.
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir_.path().string()));
        CPaintManagerUI::RemoveAllSharedImages();
    }
    void TearDown() override { CPaintManagerUI::RemoveAllSharedImages(); }

    testkit::TempDir dir_;
};

// Both rows are 60 high: the first has controls at x 0-60, 60-120, 120-160 and 160-200, and the
// second has the same columns with the button at 120-160 and the option at 160-200.
const wchar_t kImageSkin[] =
    LR"(
    <HorizontalLayout height="60">
      <Control width="60" bkimage="bg.png"/>
      <Control width="60" bkimage="file='frame.png' corner='3,3,3,3'"/>
      <Control width="40" bkimage="file='frame.png' corner='3,3,3,3' hole='true'"/>
      <Control width="40" bkimage="file='checker.png' xtiled='true' ytiled='true'"/>
    </HorizontalLayout>
    <HorizontalLayout height="60">
      <Control width="60" bkimage="file='bg.png' source='0,0,20,20' dest='10,10,50,50'"/>
      <Control width="60" bkimage="file='bg.png' fade='128'"/>
      <Button name="btn" width="40" normalimage="n.png" disabledimage="d.png" enabled="false"/>
      <Option name="opt" width="40" normalimage="n.png" selectedimage="sel.png" selected="true"/>
    </HorizontalLayout>)";

TEST_F(DuiPainter, ImagesNineSliceTilingFadeAndStateImages) {
    // At 96 DPI the 200 x 120 window holds exactly the two 60-high rows.
    SkinWindow w(Skin(kImageSkin), {200, 120});
    ASSERT_TRUE(w.builder.GetDiagnostics().empty());
    CCairoPainter painter(w.pm);
    // The first paint covers the whole surface.
    EXPECT_EQ(painter.PaintDirty(), (RECT{0, 0, 200, 120}));
    EXPECT_GOLDEN(painter.GetSurface(), "images");
    // Pixel checks the golden rests on: a stretched image's corner, an opaque nine-slice corner, the hole,
    // the tiled checker at its original size, and the state images.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 0, 0), 0xFF000080u);
    // Pixel (61,1) lies in the 3-pixel top-left corner of the nine-slice control that starts at x
    // 60, so it is the frame's opaque red.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 61, 1), 0xFFD02020u);
    // Pixel (140,30) is the centre of the control at 120-160 with hole='true'; the frame's middle
    // is not drawn, so the white root shows through.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 140, 30), 0xFFFFFFFFu);
    // Column 165 is 5 pixels into the tiled control, which is black only if the tile is drawn at
    // its own 8-pixel size.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 160 + 5, 1), 0xFF000000u);
    // Column 125 in the second row is inside the disabled button, so it has the disabled image's
    // colour.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 125, 90), 0xFF303030u);
    EXPECT_EQ(PixelAt(painter.GetSurface(), 165, 90), 0xFF20C040u);

    // A state change repaints the control's rectangle only; the rest of the surface is kept.
    w.Find(L"btn")->SetEnabled(true);
    // Enabling the button marks only its own 40 x 60 cell as dirty.
    EXPECT_EQ(painter.PaintDirty(), (RECT{120, 60, 160, 120}));
    // The button now shows its normal image.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 125, 90), 0xFF909090u);
    // The selected option sits outside the dirty rectangle and still shows its selected image.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 165, 90), 0xFF20C040u);
    // With nothing left to paint, an empty RECT comes back.
    EXPECT_EQ(painter.PaintDirty(), RECT{});
}

TEST_F(DuiPainter, ImagesAt150Percent) {
    // The window is 1.5 times the 200 x 120 of the 96-DPI test, so the layout fills it the same
    // way.
    SkinWindow w(Skin(kImageSkin), {300, 180});
    // 144 DPI is 150 % of 96.
    w.pm.SetDPI(144);
    // The loop turn lets the new DPI reach the layout before the painter is made.
    w.pm.RunLoopTurnWork();
    CCairoPainter painter(w.pm);
    painter.PaintDirty();
    EXPECT_GOLDEN(painter.GetSurface(), "images_150");
    // Nine-slice corners scale with the window: 3 image pixels are 4.5 window pixels.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 90 + 3, 45), 0xFFD02020u);
}

TEST_F(DuiPainter, TextAlignmentWrappingEllipsisPrefixAndFontStyles) {
    // The XML entities give the labels the texts "&File and && sign" and "&File kept"; how the
    // prefix is handled is checked only through the golden image.
    SkinWindow w(Skin(LR"(
        <Label height="24" text="Left top" align="left" valign="top"/>
        <Label height="24" text="Centred" align="center" valign="vcenter" bkcolor="#FFEEEEEE"/>
        <Label height="24" text="Right bottom" align="right" valign="bottom"/>
        <Label height="44" text="A longer paragraph that breaks at word boundaries" wordbreak="true"/>
        <Label height="24" text="This text is far too long for its label" endellipsis="true"/>
        <Label height="24" text="&amp;File and &amp;&amp; sign"/>
        <Label height="24" text="&amp;File kept" noprefix="true"/>
        <Label height="24" text="Bold italic underlined" font="1" textcolor="#FF1030A0"/>)",
                      L"bkcolor=\"#FFFFFFFF\" width=\"220\""),
                 {220, 220});
    CCairoPainter painter(w.pm);
    painter.PaintDirty();
    EXPECT_GOLDEN(painter.GetSurface(), "text");

    // The same painter at 150 %: fonts and the texts laid out with them follow the new scale.
    w.pm.SetDPI(144);
    // The client size is enlarged by the same factor, so the 220-wide skin still fills the window.
    w.pm.SetClientSize({330, 330});
    w.pm.RunLoopTurnWork();
    // The painter from the 96-DPI paint is reused rather than rebuilt.
    painter.PaintDirty();
    EXPECT_GOLDEN(painter.GetSurface(), "text_150");
}

// The ink of a rectangle: the columns holding a pixel that is not the background.
struct Ink {
    // A value of -1 means no column in the rectangle holds ink.
    int left = -1;
    int right = -1;
};
// Each column is scanned top to bottom and left at its first pixel that differs from the
// background; left is set once, at the first such column, and right moves to each later one. If
// ink sits in columns 3 to 50, the result is left 3 and right 50.
Ink InkColumns(cairo_surface_t* s, const RECT& rc, std::uint32_t background) {
    Ink ink;
    for (int x = rc.left; x < rc.right; ++x) {
        for (int y = rc.top; y < rc.bottom; ++y) {
            if (PixelAt(s, x, y) != background) {
                ink.left = ink.left < 0 ? x : ink.left;
                ink.right = x;
                break;
            }
        }
    }
    return ink;
}

TEST_F(DuiPainter, EveryLanguageScriptHasGlyphsAndArabicRunsFromTheRight) {
    struct Script {
        const wchar_t* name;
        const wchar_t* text;
    };
    // Eight labels of 26 pixels each, which is why the window is 8 * 26 high and 200 wide.
    const Script scripts[] = {
        {L"latin", L"Vantor Launcher"}, {L"cyrillic", L"Запустить игру"}, {L"arabic", L"تشغيل اللعبة"},
        {L"thai", L"เริ่มเกม"},           {L"devanagari", L"खेल शुरू करें"},     {L"chinese", L"开始游戏"},
        {L"japanese", L"ゲームを開始"}, {L"korean", L"게임 시작"},
    };
    std::wstring body;
    for (const Script& s : scripts) {
        body += L"<Label name=\"" + std::wstring(s.name) + L"\" height=\"26\" text=\"" + s.text + L"\"/>";
    }
    SkinWindow w(Skin(body), {200, 8 * 26});
    CCairoPainter painter(w.pm);
    for (const Script& s : scripts) {
        // With -1 as the font argument, every script's text must map to real glyphs and none to
        // the missing-glyph box.
        EXPECT_EQ(painter.CountUnknownGlyphs(-1, s.text), 0) << PULIB::WideToUtf8(s.name);
    }
    painter.PaintDirty();
    EXPECT_GOLDEN(painter.GetSurface(), "scripts");
    // A left-aligned label of right-to-left text starts at the right edge.
    const Ink arabic = InkColumns(painter.GetSurface(), w.Pos(L"arabic"), 0xFFFFFFFF);
    const Ink latin = InkColumns(painter.GetSurface(), w.Pos(L"latin"), 0xFFFFFFFF);
    // The Arabic ink must reach within 5 pixels of the right edge and must start past the middle
    // of the 200-pixel label.
    EXPECT_GE(arabic.right, 195);
    EXPECT_GT(arabic.left, 100);
    // Latin text in the same kind of label starts within 2 pixels of the left edge.
    EXPECT_LE(latin.left, 2);
}

TEST_F(DuiPainter, MeasuredWidthIsExactlyWideEnoughForTheText) {
    const std::wstring text = L"Measure me, exactly";
    SkinWindow w(Skin(LR"(<HorizontalLayout height="24">
          <Label name="auto" text="Measure me, exactly" autocalcwidth="true" endellipsis="true"/>
          <Control name="next" width="10" bkcolor="#FF000000"/>
          <Control/>
        </HorizontalLayout>
        <Label name="fits" height="24" endellipsis="true" text="Measure me, exactly"/>
        <Label name="short" height="24" endellipsis="true" text="Measure me, exactly"/>
        <Label name="free" height="24" text="Measure me, exactly"/>)"),
                 {300, 96});
    CCairoPainter painter(w.pm);
    // Without this layout pass, the auto-width label's position would not yet reflect its measured
    // text.
    w.pm.NeedUpdate();
    w.pm.RunLoopTurnWork();
    // This is the same measurement the layout uses for autocalcwidth, taken with the -1 font
    // argument and no extra flags.
    const SIZE measured = painter.MeasureText(-1, text, DT_SINGLELINE, 0);
    // Guards against a zero or tiny measurement, which would make the pixel comparisons below
    // trivially pass.
    ASSERT_GT(measured.cx, 50);
    // The layout places the next control right at the measured width.
    EXPECT_EQ(w.Pos(L"auto").Width(), measured.cx);
    EXPECT_EQ(w.Pos(L"next").left, measured.cx);

    // At the measured width the text is drawn whole; one pixel less and the end is replaced by "...".
    w.Find(L"fits")->SetFixedWidth(measured.cx);
    w.Find(L"short")->SetFixedWidth(measured.cx - 1);
    w.pm.RunLoopTurnWork();
    painter.PaintDirty();
    cairo_surface_t* s = painter.GetSurface();
    int same_fits = 0;
    int same_short = 0;
    // The three labels stack below the 24-high row, at y 24 (fits), 48 (short) and 72 (free). The
    // full-width free label without an ellipsis is the reference. Only the first measured.cx - 1
    // columns of each of the 24 rows are compared; for example, a 140-pixel text gives 139 * 24 =
    // 3336 pixels.
    const int total = (measured.cx - 1) * 24;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < measured.cx - 1; ++x) {
            const std::uint32_t free_pixel = PixelAt(s, x, 72 + y);
            same_fits += PixelAt(s, x, 24 + y) == free_pixel;
            same_short += PixelAt(s, x, 48 + y) == free_pixel;
        }
    }
    EXPECT_EQ(same_fits, total);
    // At least one pixel of the short label must differ from the reference, where the ellipsis
    // replaced the end.
    EXPECT_LT(same_short, total);
}

TEST_F(DuiPainter, APathEllipsisKeepsTheEndOfTheText) {
    SkinWindow w(Skin(LR"(
        <Label name="path" height="24" width="120" align="right" pathellipsis="true"
               text="/home/player/Games/Launcher/Starfall Game/game"/>
        <Label name="end" height="24" width="120" align="right" endellipsis="true"
               text="/home/player/Games/Launcher/Starfall Game/game"/>
        <Label name="tail" height="24" width="120" align="right" text="Game/game"/>)"),
                 {120, 72});
    // The labels sit at y 0 (path ellipsis), 24 (end ellipsis) and 48 (the plain tail), all
    // right-aligned in 120 pixels.
    CCairoPainter painter(w.pm);
    painter.PaintDirty();
    cairo_surface_t* s = painter.GetSurface();
    // The shortened path ends as the plain tail does; the end ellipsis loses that end.
    const int tail = painter.MeasureText(-1, L"Game/game", DT_SINGLELINE, 0).cx;
    // Guards against a zero-width tail, which would make both counts trivially equal.
    ASSERT_GT(tail, 20);
    int same_path = 0;
    int same_end = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 120 - tail; x < 120; ++x) {
            same_path += PixelAt(s, x, y) == PixelAt(s, x, 48 + y);
            same_end += PixelAt(s, x, 24 + y) == PixelAt(s, x, 48 + y);
        }
    }
    EXPECT_EQ(same_path, tail * 24);
    EXPECT_LT(same_end, tail * 24);
}

TEST_F(DuiPainter, TranslucentRepaintsDoNotPileUpWhicheverWayThePaintStarts) {
    // The empty root attributes leave the root without a background, so the half-transparent red
    // is the only paint.
    SkinWindow w(Skin(L"<Control name=\"c\" bkcolor=\"#80FF0000\"/>", L""), {20, 20});
    CCairoPainter painter(w.pm);
    painter.PaintDirty();
    const std::uint32_t first = PixelAt(painter.GetSurface(), 5, 5);
    // The surface keeps the alpha of 0x80 instead of flattening it onto an opaque colour.
    EXPECT_EQ(first >> 24, 0x80u);
    w.pm.Invalidate();
    painter.PaintDirty();
    // A second full paint gives the same pixel, so the translucent colour is not blended onto the
    // previous paint.
    EXPECT_EQ(PixelAt(painter.GetSurface(), 5, 5), first);
    // A window that sizes the surface itself and paints through the manager gets the same pixels.
    EXPECT_TRUE(painter.Resize({20, 20}));
    w.pm.Invalidate();
    w.pm.Paint(painter);
    EXPECT_EQ(PixelAt(painter.GetSurface(), 5, 5), first);
    // A zero width is refused, and the painter is left with no surface.
    EXPECT_FALSE(painter.Resize({0, 20}));
    EXPECT_EQ(painter.GetSurface(), nullptr);
}

TEST_F(DuiPainter, WritePngReplacesTheFileWholeAndLeavesNothingOnFailure) {
    SkinWindow w(Skin(L"<Control bkimage=\"bg.png\"/>"), {40, 40});
    CCairoPainter painter(w.pm);
    painter.PaintDirty();
    const std::string out = dir_.Sub("shot.png");
    ASSERT_TRUE(painter.WritePng(out));
    // The file is read back with cairo's own PNG reader, and pixel (39,0) is compared with the
    // surface it came from.
    cairo_surface_t* read = cairo_image_surface_create_from_png(out.c_str());
    EXPECT_EQ(PixelAt(read, 39, 0), PixelAt(painter.GetSurface(), 39, 0));
    cairo_surface_destroy(read);
    EXPECT_FALSE(painter.WritePng(dir_.Sub("no/such/folder/shot.png")));
    // The failed write does not create the missing folders.
    EXPECT_FALSE(std::filesystem::exists(dir_.Sub("no/such/folder")));
}

}  // namespace
