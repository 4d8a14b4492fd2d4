#pragma once
// Decoded images and parsed image descriptions.
//
// - `TImageInfo` is one decoded image: a premultiplied ARGB32 cairo surface and what it was loaded with. The
//   image caches of the paint manager own them (CPaintManagerUI::GetImageEx / AddImage).
// - `TDrawInfo` is an image description as skins write it: a plain image name ("img/a.png") or attributes
//   name='value' separated by blanks ("file='img/a.png' dest='0,0,10,10' corner='4,4,4,4'"). The painter
//   draws file, dest, source, corner (nine-slice), fade, xtiled, ytiled and hole; the other attributes are
//   read and kept, and named in `unsupported` so that the painter can say once per skin that it does not
//   draw them.
//
// Threads: values without thread affinity; the caches that hold TImageInfo are used on the UI thread only.

#include <duilib/ui_types.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace DuiLib {

class CPaintManagerUI;

// Largest image the decoder accepts, read from the file's header before decoding.
inline constexpr int kMaxImageSide = 16384;
inline constexpr std::int64_t kMaxImagePixels = 64LL * 1000 * 1000;

struct tagTImageInfo {
    tagTImageInfo() = default;
    ~tagTImageInfo();
    tagTImageInfo(const tagTImageInfo&) = delete;
    tagTImageInfo& operator=(const tagTImageInfo&) = delete;

    cairo_surface_t* surface = nullptr;  // owned; premultiplied ARGB32 (RGB24: a PNG without alpha)
    int nX = 0;                          // width in pixels
    int nY = 0;                          // height in pixels
    bool bAlpha = false;                 // some pixel is not opaque
    bool bUseHSL = false;
    CDuiString sResType;
    std::uint32_t dwMask = 0;  // colour made transparent at load (0xAARRGGBB; 0: none)
};
using TImageInfo = tagTImageInfo;

// Hash of image names that also takes views, so a cache is searched without copying the name.
struct TImageNameHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view name) const { return std::hash<std::wstring_view>()(name); }
};

struct tagTDrawInfo {
    // Reads `description`, then `modify` the same way over it. With a manager, dest is scaled by its DPI
    // (source and corner count in image pixels). Attributes: file, res (both the image name), restype, dest,
    // source, corner, mask, fade (0-255), hole, xtiled, ytiled, gdiplus, hsl, rotate, size, align, padding,
    // and oldImage (the name of the image this one replaces in the cache; an empty value sets nothing).
    // Unknown attribute names are ignored.
    void Parse(std::wstring_view description, std::wstring_view modify, const CPaintManagerUI* manager);
    void Clear();

    CDuiString sDrawString;
    CDuiString sDrawModify;
    CDuiString sImageName;
    CDuiString sResType;
    CDuiString sOldImage;
    RECT rcDest;    // relative to the painted rectangle; empty: all of it
    RECT rcSource;  // empty: the whole image
    RECT rcCorner;  // widths of the fixed borders of a nine-slice image, in image pixels
    std::uint32_t dwMask = 0;
    unsigned char uFade = 255;
    bool bHole = false;
    bool bTiledX = false;
    bool bTiledY = false;
    bool bGdiplus = false;
    bool bHSL = false;
    int nRotate = 0;
    SIZE szImage;
    CDuiString sAlign;
    RECT rcPadding;
    // Attributes that were given but are not drawn (in order of appearance, each once).
    std::vector<CDuiString> unsupported;
};
using TDrawInfo = tagTDrawInfo;

}  // namespace DuiLib
