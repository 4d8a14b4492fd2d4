#pragma once
// The paint seam. A window's painter (a cairo context on the window's image surface, pango for text)
// implements IRenderContext; controls paint themselves through it in CControlUI::DoPaint. Text measuring
// for auto-sized controls goes through ITextMeasurer, which the same painter implements; tests install
// fakes of either.
//
// Threads: both are used on the home thread of the paint manager that holds them.

#include <duilib/ui_types.h>

#include <string_view>

namespace DuiLib {

class CPaintManagerUI;

class ITextMeasurer {
public:
    // Size of the text laid out in one line (DT_SINGLELINE) or wrapped at `width` (DT_WORDBREAK), in
    // pixels, with the font of the given id (-1: the manager's default font). Never negative.
    virtual SIZE MeasureText(int font, std::wstring_view text, unsigned style, int width) = 0;

protected:
    ~ITextMeasurer() = default;
};

class IRenderContext {
public:
    // Clipping nests: every drawing call is clipped to the intersection of the pushed rectangles.
    virtual void PushClip(const RECT& rc) = 0;
    virtual void PopClip() = 0;
    virtual void FillRect(const RECT& rc, std::uint32_t argb) = 0;
    virtual void DrawBorder(const RECT& rc, int size, std::uint32_t argb, SIZE round) = 0;
    // Draws an image description ("img/a.png" or "file='img/a.png' dest='0,0,10,10' ..."); false when the
    // image cannot be loaded (nothing is drawn then).
    virtual bool DrawImage(const RECT& rc, std::wstring_view description) = 0;
    virtual void DrawText(const RECT& rc, std::wstring_view text, std::uint32_t argb, int font,
                          unsigned style) = 0;

protected:
    ~IRenderContext() = default;
};

}  // namespace DuiLib
