#pragma once
// CCairoPainter: the painter of one window. It keeps an ARGB32 cairo image surface of the window's client
// size between paints, so a paint redraws only the dirty region, and it implements IRenderContext (cairo
// for shapes and images, pango for text) and ITextMeasurer (the same pango layouts).
//
// A window's entry point is PaintDirty: once per loop turn, after CPaintManagerUI::RunLoopTurnWork, it
// paints the manager's dirty region into the surface and returns that rectangle, which the window then
// presents (uploads that part of GetData to its texture). A headless window writes the surface to a PNG.
// A window that manages its surface itself may instead call Resize and then CPaintManagerUI::Paint with
// the painter as context: the outermost PushClip (the dirty region, which Paint pushes first) clears its
// rectangle to transparent, so both ways give the same pixels.
//
// Images: descriptions are parsed with TDrawInfo::Parse and drawn from the manager's image caches
// (GetImageEx, which also frees a replaced "oldImage"). The painter draws file, dest, source, corner
// (nine-slice), fade, xtiled, ytiled and hole; other attributes are logged once per skin folder as not drawn.
//
// Text: pango with the manager's `<Font>` entries (size = em height in pixels at 100 %, scaled by the
// window's DPI), fontconfig fallback for missing glyphs, fixed font options (grey antialiasing, slight
// hinting, hinted metrics) so output is the same on every machine. Styles: DT_LEFT/CENTER/RIGHT,
// DT_TOP/VCENTER/BOTTOM, DT_SINGLELINE, DT_WORDBREAK, DT_END_ELLIPSIS, and the "&" prefix (the next
// character underlined, "&&" for "&") unless DT_NOPREFIX. Right-to-left text is aligned from the right.
// Text is clipped to its rectangle.
//
// Threads: the manager's home thread only. The painter registers itself as the manager's text measurer
// for its lifetime; it must not outlive the manager.

#include <duilib/render.h>
#include <duilib/ui_types.h>

#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace DuiLib {

class CPaintManagerUI;

class CCairoPainter final : public IRenderContext, public ITextMeasurer {
public:
    explicit CCairoPainter(CPaintManagerUI& manager);
    ~CCairoPainter();
    CCairoPainter(const CCairoPainter&) = delete;
    CCairoPainter& operator=(const CCairoPainter&) = delete;

    // Brings the surface to the manager's client size (a new size makes the whole window dirty), paints
    // the dirty region (cleared to transparent first) and returns it; empty when nothing was dirty.
    RECT PaintDirty();

    // Makes the surface `size`: a new size gives a transparent surface, the same size changes nothing;
    // nothing is invalidated. False for an empty size or when the surface cannot be made (no surface then).
    bool Resize(SIZE size);

    // The surface (null while the client size is empty). Pixels are premultiplied ARGB32, rows GetStride()
    // bytes apart; valid until the size changes. GetData flushes the drawing first.
    cairo_surface_t* GetSurface() const;
    const unsigned char* GetData() const;
    int GetStride() const;
    SIZE GetSize() const;

    // Writes the surface as PNG through a temporary file renamed into place, so a failed write leaves no
    // partial file. False (and a log line) when there is no surface or it cannot be written.
    bool WritePng(const std::string& path) const;

    // Image descriptions that could not be drawn during the last paint (each once), so that a tool can
    // report a skin whose images are missing or broken.
    const std::vector<CDuiString>& GetFailedImages() const;

    // Glyphs pango could not find in any font for the text with the given font (-1: default).
    int CountUnknownGlyphs(int font, std::wstring_view text);

    // IRenderContext
    void PushClip(const RECT& rc) override;
    void PopClip() override;
    void FillRect(const RECT& rc, std::uint32_t argb) override;
    void DrawBorder(const RECT& rc, int size, std::uint32_t argb, SIZE round) override;
    bool DrawImage(const RECT& rc, std::wstring_view description) override;
    void DrawText(const RECT& rc, std::wstring_view text, std::uint32_t argb, int font,
                  unsigned style) override;

    // ITextMeasurer
    SIZE MeasureText(int font, std::wstring_view text, unsigned style, int width) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace DuiLib
