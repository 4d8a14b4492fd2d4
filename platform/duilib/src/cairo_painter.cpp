/*
 * Renders the paint manager's controls into an ARGB32 cairo image surface the size of the client
 * area. PaintDirty resizes the surface, has the manager paint its dirty rectangle through
 * PushClip, PopClip, FillRect, DrawBorder, DrawImage and DrawText, and then flushes the pixels for
 * GetData and WritePng. Impl holds the surface and context, the Pango context, font descriptions
 * per font id and scale, a bounded cache of laid-out texts, parsed image descriptions, and the
 * deferred clear of the dirty region. The outermost PushClip marks the region for clearing; the
 * first drawing either clears it or, when opaque and covering, makes the clear unneeded. The
 * painter also serves as the manager's text measurer.
 */
#include <duilib/cairo_painter.h>
#include <duilib/image.h>
#include <duilib/paint_manager.h>

#include <cairo.h>
#include <pango/pangocairo.h>
#include <pulib/strings.h>
#include <timber/timber.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "image_decode.h"

namespace DuiLib {

namespace {

// Unpacks 0xAARRGGBB into cairo's 0..1 components: 0x80FF0000 gives red 1, green 0, blue 0, alpha
// 128/255, about 0.502.
void SetColor(cairo_t* cr, std::uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Says once per skin folder and attribute that an image attribute is read but not drawn.
void NoteNotDrawn(const std::vector<CDuiString>& names) {
    if (names.empty()) {
        return;
    }
    // The static set is shared by every painter, so the mutex guards it. The skin path is part of
    // each key, so the same attribute in another skin folder is logged again.
    static std::mutex lock;
    static std::set<CDuiString> said;
    const CDuiString skin = CPaintManagerUI::GetResourcePath();
    std::lock_guard<std::mutex> hold(lock);
    for (const CDuiString& name : names) {
        // insert answers true only for a pair not seen before.
        if (said.insert(skin + L"\n" + name).second) {
            TLOGI(L"image attribute '%s' is not drawn (skin %s)", name.c_str(), skin.c_str());
        }
    }
}

// A part of the source image drawn into a part of the destination, stretched or tiled.
struct Slice {
    // Source rectangle in image pixels.
    double sx, sy, sw, sh;
    // Destination rectangle in surface pixels.
    double dx, dy, dw, dh;
    bool tile_x, tile_y;
};

void DrawSlice(cairo_t* cr, cairo_surface_t* image, const Slice& s, double alpha) {
    // Empty slices, such as zero-size corners of a nine-slice draw, draw nothing.
    if (s.sw <= 0 || s.sh <= 0 || s.dw <= 0 || s.dh <= 0) {
        return;
    }
    // Same size, no tiling and full alpha: the image is placed so its slice lands on the
    // destination.
    if (!s.tile_x && !s.tile_y && s.sw == s.dw && s.sh == s.dh && alpha >= 1.0) {
        // A plain copy: the fast path of the compositor.
        cairo_set_source_surface(cr, image, s.dx - s.sx, s.dy - s.sy);
        cairo_rectangle(cr, s.dx, s.dy, s.dw, s.dh);
        cairo_fill(cr);
        // The context lets go of the image: a frame freed from the cache can then be decoded into.
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return;
    }
    // A sub-surface keeps stretching and tiling from sampling pixels outside the slice.
    cairo_surface_t* part = cairo_surface_create_for_rectangle(image, s.sx, s.sy, s.sw, s.sh);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
    cairo_matrix_t m;
    // User space -> pattern space.
    const double scale_x = s.tile_x ? 1.0 : s.sw / s.dw;
    const double scale_y = s.tile_y ? 1.0 : s.sh / s.dh;
    cairo_matrix_init_scale(&m, scale_x, scale_y);
    // The translation makes the destination's top-left corner the pattern origin.
    cairo_matrix_translate(&m, -s.dx, -s.dy);
    cairo_pattern_set_matrix(pattern, &m);
    // PAD repeats the edge pixels, so a stretched slice does not fade to transparent at its
    // border; REPEAT tiles.
    cairo_pattern_set_extend(pattern, (s.tile_x || s.tile_y) ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    const bool identity = scale_x == 1.0 && scale_y == 1.0;
    // Nearest sampling keeps a 1:1 draw sharp; scaled draws are filtered.
    cairo_pattern_set_filter(pattern, identity ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_save(cr);
    cairo_rectangle(cr, s.dx, s.dy, s.dw, s.dh);
    // cairo_paint covers the whole clip, so the clip limits it to the destination rectangle.
    cairo_clip(cr);
    cairo_set_source(cr, pattern);
    if (alpha >= 1.0) {
        cairo_paint(cr);
    } else {
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(part);
}

// An image drawn scaled (a banner's thumbnail) is scaled once: the copy hangs on the image's surface
// and goes with it (or when a decoder reuses the surface), and later paints copy it. Only small
// destinations: a window-sized image is drawn once per change anyway.
constexpr std::int64_t kMaxScaledCopyPixels = 512 * 512;

// Deleting it destroys its surface; the destroy callback given to cairo deletes it when the image
// surface goes or the entry is replaced.
struct ScaledCopy {
    RECT source;
    int width = 0;
    int height = 0;
    cairo_surface_t* surface = nullptr;
    ~ScaledCopy() { cairo_surface_destroy(surface); }
};

// The image's part `source` scaled to width x height, made with the filter a direct draw uses; null when
// no surface can be made.
cairo_surface_t* ScaledCopyOf(cairo_surface_t* image, const RECT& source, int width, int height) {
    const cairo_user_data_key_t* key = detail::ScaledCopyKey();
    if (auto* copy = static_cast<ScaledCopy*>(cairo_surface_get_user_data(image, key));
        copy && copy->source == source && copy->width == width && copy->height == height) {
        return copy->surface;
    }
    cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(scaled);
    // cairo_create on a failed surface gives a context in an error state, so this one check covers
    // both.
    const bool made = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    if (made) {
        DrawSlice(cr, image,
                  Slice{double(source.left), double(source.top), double(source.Width()),
                        double(source.Height()), 0, 0, double(width), double(height), false, false},
                  1.0);
    }
    cairo_destroy(cr);
    auto copy = std::make_unique<ScaledCopy>();
    copy->source = source;
    copy->width = width;
    copy->height = height;
    copy->surface = scaled;
    // On either failure the unique_ptr still owns the copy and frees it with its surface; on
    // success ownership passes to the image surface.
    if (!made || cairo_surface_set_user_data(image, key, copy.get(), [](void* data) {
                     delete static_cast<ScaledCopy*>(data);
                 }) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    // The returned surface is borrowed and lives as long as the copy stays on the image surface.
    return copy.release()->surface;
}

// Right-to-left paragraphs mirror the horizontal alignment.
bool IsRightToLeft(PangoLayout* layout) {
    // Only the resolved direction of the first line decides; an empty layout counts as
    // left-to-right.
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    return line && line->resolved_dir == PANGO_DIRECTION_RTL;
}

struct CachedFont {
    TFontInfo info;
    int scale = 0;
    PangoFontDescription* desc = nullptr;
};

}  // namespace

struct CCairoPainter::Impl {
    // The Pango context uses 96 dpi, grayscale antialiasing and slight hinting; font sizes are set
    // in absolute pixels.
    explicit Impl(CPaintManagerUI& m) : pm(m) {
        context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(context, 96.0);
        layout = pango_layout_new(context);
    }
    ~Impl() {
        // Layouts are dropped before the font descriptions they use and before the layout and
        // context are released.
        DropSurface();
        DropLayouts();
        for (auto& [id, font] : fonts) {
            pango_font_description_free(font.desc);
        }
        g_object_unref(layout);
        g_object_unref(context);
    }

    void DropSurface() {
        if (cr) {
            cairo_destroy(cr);
            cr = nullptr;
        }
        if (surface) {
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
        // Resetting size keeps Resize's equality check from matching a dropped surface.
        size = SIZE{};
    }

    const PangoFontDescription* Font(int id) {
        // An unknown font id falls back to Sans 12; the description is rebuilt only when the font
        // info or the scale changed.
        const TFontInfo* info = pm.GetFontInfo(id);
        static const TFontInfo kFallback{L"Sans", 12, false, false, false};
        if (!info) {
            info = &kFallback;
        }
        const int scale = pm.GetScale();
        CachedFont& font = fonts[id];
        const bool same = font.desc && font.scale == scale && font.info.sFontName == info->sFontName &&
                          font.info.iSize == info->iSize && font.info.bBold == info->bBold &&
                          font.info.bItalic == info->bItalic && font.info.bUnderline == info->bUnderline;
        if (!same) {
            // Every cached layout is dropped, not only those of this id.
            DropLayouts();  // they hold the old description
            if (font.desc) {
                pango_font_description_free(font.desc);
            }
            font.info = *info;
            font.scale = scale;
            font.desc = pango_font_description_new();
            const std::string family = PULIB::WideToUtf8(info->sFontName.empty() ? L"Sans" : info->sFontName);
            pango_font_description_set_family(font.desc, family.c_str());
            // The size is scaled by percent and kept at least 1: size 14 at scale 150 gives 21
            // pixels; a size of 0 or less counts as 12.
            const int pixels = std::max(1, MulDiv(info->iSize > 0 ? info->iSize : 12, scale, 100));
            pango_font_description_set_absolute_size(font.desc, double(pixels) * PANGO_SCALE);
            pango_font_description_set_weight(font.desc,
                                              info->bBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
            pango_font_description_set_style(font.desc,
                                             info->bItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        }
        return font.desc;
    }

    // Sets up the layout for the text; width and height in pixels (<= 0: unbounded). Answers whether pango
    // aligns the text itself (a width was set) and the text in UTF-8.
    bool Prepare(PangoLayout* layout, int font, std::wstring_view text, unsigned style, int width, int height,
                 std::string& utf8) {
        const TFontInfo* info = pm.GetFontInfo(font);
        PangoAttrList* attrs = pango_attr_list_new();
        // Without DT_NOPREFIX "&x" shows x underlined and "&&" shows "&".
        std::wstring shown;
        shown.reserve(text.size());
        std::vector<long> underlined;  // character indexes into shown
        const bool prefix = (style & DT_NOPREFIX) == 0;
        // "&File" becomes "File" with index 0 underlined, "a&&b" becomes "a&b", and a final lone
        // "&" stays as it is, since it has no character after it.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (prefix && text[i] == L'&' && i + 1 < text.size()) {
                ++i;
                if (text[i] != L'&') {
                    underlined.push_back(static_cast<long>(shown.size()));
                }
            }
            shown.push_back(text[i]);
        }
        utf8 = PULIB::WideToUtf8(shown);  // one UTF-8 character per wide character
        // The character count bounds the underline indexes before they are turned into byte
        // offsets.
        const long characters = g_utf8_strlen(utf8.c_str(), static_cast<gssize>(utf8.size()));
        for (long index : underlined) {
            if (index >= characters) {
                break;  // a NUL or a joined surrogate pair shortened the text
            }
            const char* begin = g_utf8_offset_to_pointer(utf8.c_str(), index);
            PangoAttribute* attr = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
            // Pango attributes take byte offsets; each covers exactly one UTF-8 character.
            attr->start_index = static_cast<guint>(begin - utf8.c_str());
            attr->end_index = static_cast<guint>(g_utf8_next_char(begin) - utf8.c_str());
            pango_attr_list_insert(attrs, attr);
        }
        if (info && info->bUnderline) {
            // A new attribute spans the whole text, so the font's underline covers everything.
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        }
        pango_layout_set_font_description(layout, Font(font));
        pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
        pango_layout_set_attributes(layout, attrs);
        // The layout keeps its own reference to the list, so this one is released at once.
        pango_attr_list_unref(attrs);
        pango_layout_set_single_paragraph_mode(layout, (style & DT_SINGLELINE) != 0);

        // Wrapping needs DT_WORDBREAK, a multi-line style and a width.
        const bool wrap = (style & DT_WORDBREAK) != 0 && (style & DT_SINGLELINE) == 0 && width > 0;
        // Path ellipsis is mapped to cutting the beginning of the text.
        const bool path = (style & DT_PATH_ELLIPSIS) != 0 && width > 0;
        const bool ellipsis = ((style & DT_END_ELLIPSIS) != 0 || path) && width > 0;
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_ellipsize(
            layout, path ? PANGO_ELLIPSIZE_START : (ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE));
        // A height in Pango units is set only for wrapped, ellipsized text, so lines beyond it end
        // in an ellipsis. -1 limits an ellipsized paragraph to one line.
        pango_layout_set_height(layout, (wrap && ellipsis && height > 0) ? height * PANGO_SCALE : -1);
        const bool bounded = wrap || ellipsis;
        // Without wrapping or ellipsis the width is unbounded, and DrawText aligns the text itself
        // from the extents.
        pango_layout_set_width(layout, bounded ? width * PANGO_SCALE : -1);
        PangoAlignment align = PANGO_ALIGN_LEFT;
        if (style & DT_CENTER) {
            align = PANGO_ALIGN_CENTER;
        } else if (style & DT_RIGHT) {
            align = PANGO_ALIGN_RIGHT;
        }
        pango_layout_set_alignment(layout, align);
        return bounded;
    }

    // Laid-out texts of the last paints, so an unchanged label is not shaped again. Bounded: dropped whole
    // when full.
    // Looked up by a view (no copy of the text per paint), stored with its own copy.
    struct LayoutKeyView {
        int font;
        unsigned style;
        int width;
        int height;
        std::wstring_view text;
        bool operator==(const LayoutKeyView&) const = default;
    };
    struct LayoutKey {
        int font;
        unsigned style;
        int width;
        int height;
        CDuiString text;
    };
    static LayoutKeyView View(const LayoutKeyView& k) { return k; }
    static LayoutKeyView View(const LayoutKey& k) { return {k.font, k.style, k.width, k.height, k.text}; }
    struct LayoutKeyHash {
        using is_transparent = void;
        template <class K>
        std::size_t operator()(const K& key) const {
            const LayoutKeyView k = View(key);
            // Text hash combined with each int field: h = h * 1000003 ^ hash(v).
            std::size_t h = std::hash<std::wstring_view>()(k.text);
            for (int v : {k.font, static_cast<int>(k.style), k.width, k.height}) {
                h = h * 1000003u ^ std::hash<int>()(v);
            }
            return h;
        }
    };
    struct LayoutKeyEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            // A key and a view are equal when all five fields match, text by content.
            return View(a) == View(b);
        }
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::wstring_view text) const { return std::hash<std::wstring_view>()(text); }
    };
    struct LaidOut {
        PangoLayout* layout = nullptr;
        bool aligned = false;  // pango aligns horizontally (a width was set)
        bool rtl = false;
        PangoRectangle logical{};
    };
    // When 1024 layouts are held, the whole cache is dropped before the next one is added.
    static constexpr std::size_t kMaxLayouts = 1024;

    const LaidOut& Layout(int font, std::wstring_view text, unsigned style, int width, int height) {
        Font(font);  // first: a changed font or scale drops the cached layouts
        auto it = layouts.find(LayoutKeyView{font, style, width, height, text});
        if (it != layouts.end()) {
            // A returned reference stays valid until DropLayouts, which a later Layout or Font
            // call can run, so callers use it at once.
            return it->second;
        }
        if (layouts.size() >= kMaxLayouts) {
            DropLayouts();
        }
        LaidOut entry;
        entry.layout = pango_layout_new(context);
        std::string utf8;
        entry.aligned = Prepare(entry.layout, font, text, style, width, height, utf8);
        entry.rtl = IsRightToLeft(entry.layout);
        // Logical extents are kept in Pango units, PANGO_SCALE per pixel.
        pango_layout_get_extents(entry.layout, nullptr, &entry.logical);
        // The key stores its own copy of the text, since the view may point into the caller's
        // buffer.
        return layouts.emplace(LayoutKey{font, style, width, height, CDuiString(text)}, entry).first->second;
    }

    void DropLayouts() {
        for (auto& [key, entry] : layouts) {
            g_object_unref(entry.layout);
        }
        layouts.clear();
    }

    CPaintManagerUI& pm;
    std::unordered_map<LayoutKey, LaidOut, LayoutKeyHash, LayoutKeyEqual> layouts;
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;
    std::unordered_map<int, CachedFont> fonts;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    SIZE size;
    // Nesting depth of PushClip; 1 means only the outermost clip of the paint is active.
    int clip_depth = 0;
    // The dirty region of the current paint still to be cleared to transparent. Clearing waits for the
    // first drawing: when that is opaque and covers the region, the clear is not needed.
    bool clear_pending = false;
    RECT clear_rect;

    void ClearPending() {
        if (!clear_pending) {
            return;
        }
        clear_pending = false;
        // The clear ignores inner clips and uses CLEAR, so the region becomes fully transparent
        // whatever was set before.
        cairo_save(cr);
        cairo_reset_clip(cr);
        cairo_rectangle(cr, clear_rect.left, clear_rect.top, clear_rect.Width(), clear_rect.Height());
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_fill(cr);
        cairo_restore(cr);
    }

    // Before a drawing of `area`, opaque or not: skips the clear when the drawing replaces every pixel of
    // the region (it is opaque, covers it, and no inner clip cuts it), else clears first.
    void BeforeDrawing(const RECT& area, bool opaque) {
        // With a clear region 0,0,100,100, an opaque fill of -10,-10,200,200 intersects to the
        // same rectangle, so the clear is skipped. An inner clip could cut the fill short, hence
        // the depth check.
        if (clear_pending && opaque && clip_depth == 1 && IntersectRect(area, clear_rect) == clear_rect) {
            clear_pending = false;
        }
        ClearPending();
    }
    // Parsed descriptions, for the scale they were parsed at.
    std::unordered_map<CDuiString, TDrawInfo, TextHash, std::equal_to<>> draw_infos;
    // Image descriptions that could not be loaded during the current paint; the outermost PushClip
    // empties it.
    std::vector<CDuiString> failed_images;
    int draw_info_scale = 0;
};

CCairoPainter::CCairoPainter(CPaintManagerUI& manager) : impl_(std::make_unique<Impl>(manager)) {
    // The destructor takes the registration back, so the manager keeps no pointer to a destroyed
    // painter.
    manager.SetTextMeasurer(this);
}

CCairoPainter::~CCairoPainter() {
    impl_->pm.SetTextMeasurer(nullptr);
}

bool CCairoPainter::Resize(SIZE size) {
    Impl& d = *impl_;
    // A size of zero or less leaves no surface and answers false.
    if (size == d.size && d.surface) {
        return true;
    }
    d.DropSurface();
    if (size.cx <= 0 || size.cy <= 0) {
        return false;
    }
    d.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
    d.cr = cairo_create(d.surface);
    if (cairo_status(d.cr) != CAIRO_STATUS_SUCCESS) {
        TLOGE("cannot create a %dx%d paint surface", size.cx, size.cy);
        d.DropSurface();
        return false;
    }
    d.size = size;
    return true;
}

RECT CCairoPainter::PaintDirty() {
    Impl& d = *impl_;
    const SIZE client = d.pm.GetClientSize();
    if (client != d.size || !d.surface) {
        if (!Resize(client)) {
            return RECT{};
        }
        // A new surface holds none of the old drawing, so the whole window is repainted.
        d.pm.Invalidate();
    }
    const RECT dirty = d.pm.GetDirtyRect();
    if (dirty.IsEmpty()) {
        return RECT{};
    }
    d.pm.Paint(*this);
    while (d.clip_depth > 0) {  // a control that forgot a PopClip must not clip the next paint
        PopClip();
    }
    // Flushed so pixels written by cairo are complete before callers read them.
    cairo_surface_flush(d.surface);
    // Answers the painted rectangle, empty when nothing was painted or no surface could be made.
    return dirty;
}

cairo_surface_t* CCairoPainter::GetSurface() const {
    return impl_->surface;
}

const unsigned char* CCairoPainter::GetData() const {
    if (!impl_->surface) {
        return nullptr;
    }
    cairo_surface_flush(impl_->surface);
    return cairo_image_surface_get_data(impl_->surface);
}

int CCairoPainter::GetStride() const {
    return impl_->surface ? cairo_image_surface_get_stride(impl_->surface) : 0;
}

SIZE CCairoPainter::GetSize() const {
    return impl_->size;
}

bool CCairoPainter::WritePng(const std::string& path) const {
    if (!impl_->surface) {
        TLOGE("no surface to write to %s", path.c_str());
        return false;
    }
    // The PNG is written to a temporary name including the process id and then renamed, so the
    // file at path is never seen half written.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const cairo_status_t status = cairo_surface_write_to_png(impl_->surface, temp.c_str());
    if (status != CAIRO_STATUS_SUCCESS || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        TLOGE("cannot write %s: %s", path.c_str(), cairo_status_to_string(status));
        return false;
    }
    return true;
}

const std::vector<CDuiString>& CCairoPainter::GetFailedImages() const {
    return impl_->failed_images;
}

int CCairoPainter::CountUnknownGlyphs(int font, std::wstring_view text) {
    std::string utf8;
    // Measures on the shared scratch layout as one line with no prefixes, then asks Pango how many
    // glyphs the font lacks.
    impl_->Prepare(impl_->layout, font, text, DT_SINGLELINE | DT_NOPREFIX, 0, 0, utf8);
    return pango_layout_get_unknown_glyphs_count(impl_->layout);
}

void CCairoPainter::PushClip(const RECT& rc) {
    Impl& d = *impl_;
    if (!d.cr) {
        return;
    }
    cairo_save(d.cr);
    // Negative widths and heights are taken as 0, giving an empty clip.
    cairo_rectangle(d.cr, rc.left, rc.top, std::max(0, rc.Width()), std::max(0, rc.Height()));
    cairo_clip(d.cr);
    // The first push of a paint resets the failed images and arms the clear for the part of rc
    // inside the surface.
    if (d.clip_depth++ == 0) {
        // The outermost clip is the dirty region of a new paint: it starts transparent.
        d.failed_images.clear();
        d.clear_rect = IntersectRect(rc, RECT{0, 0, d.size.cx, d.size.cy});
        d.clear_pending = !d.clear_rect.IsEmpty();
    }
}

void CCairoPainter::PopClip() {
    Impl& d = *impl_;
    if (!d.cr || d.clip_depth == 0) {
        return;
    }
    if (d.clip_depth == 1) {
        d.ClearPending();  // a paint that drew nothing still clears its region
    }
    // Restore undoes the matching save, clip included.
    cairo_restore(d.cr);
    --d.clip_depth;
}

void CCairoPainter::FillRect(const RECT& rc, std::uint32_t argb) {
    cairo_t* cr = impl_->cr;
    // A fully transparent fill draws nothing and leaves any pending clear for later.
    if (!cr || rc.IsEmpty() || (argb >> 24) == 0) {
        return;
    }
    // Only alpha 0xFF counts as opaque.
    impl_->BeforeDrawing(rc, (argb >> 24) == 0xFF);
    SetColor(cr, argb);
    cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
    cairo_fill(cr);
}

void CCairoPainter::DrawBorder(const RECT& rc, int size, std::uint32_t argb, SIZE round) {
    cairo_t* cr = impl_->cr;
    if (!cr || rc.IsEmpty() || size <= 0 || (argb >> 24) == 0) {
        return;
    }
    // A border never counts as opaque, so the region is cleared first.
    impl_->BeforeDrawing(rc, false);
    // The line lies inside the rectangle.
    const double half = size / 2.0;
    const double x = rc.left + half;
    const double y = rc.top + half;
    const double w = std::max(0.0, rc.Width() - double(size));
    const double h = std::max(0.0, rc.Height() - double(size));
    // Radii are half the round size, capped at half the path: round 20x20 on an 8x8 path gives 4.
    const double rx = std::min(round.cx / 2.0, w / 2);
    const double ry = std::min(round.cy / 2.0, h / 2);
    cairo_new_path(cr);
    if (rx > 0 && ry > 0) {
        cairo_save(cr);
        cairo_translate(cr, x, y);
        // In coordinates scaled by the radii, unit-circle arcs make elliptical corners; wr and hr
        // are the path's size in those units.
        cairo_scale(cr, rx, ry);
        const double wr = w / rx;
        const double hr = h / ry;
        cairo_arc(cr, wr - 1, 1, 1, -M_PI / 2, 0);
        cairo_arc(cr, wr - 1, hr - 1, 1, 0, M_PI / 2);
        cairo_arc(cr, 1, hr - 1, 1, M_PI / 2, M_PI);
        cairo_arc(cr, 1, 1, 1, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        // The state is restored before stroking, so the line width is not scaled by the radii; the
        // path keeps its shape.
        cairo_restore(cr);
    } else {
        cairo_rectangle(cr, x, y, w, h);
    }
    SetColor(cr, argb);
    cairo_set_line_width(cr, size);
    cairo_stroke(cr);
}

bool CCairoPainter::DrawImage(const RECT& rc, std::wstring_view description) {
    Impl& d = *impl_;
    if (d.draw_info_scale != d.pm.GetScale()) {
        d.draw_infos.clear();
        d.draw_info_scale = d.pm.GetScale();
    }
    auto found = d.draw_infos.find(description);
    if (found == d.draw_infos.end()) {
        TDrawInfo parsed;
        parsed.Parse(description, {}, &d.pm);
        NoteNotDrawn(parsed.unsupported);
        found = d.draw_infos.emplace(CDuiString(description), std::move(parsed)).first;
    }
    const TDrawInfo& info = found->second;
    // An empty image name or an image the manager cannot supply counts as failed.
    const TImageInfo* image =
        info.sImageName.empty()
            ? nullptr
            : d.pm.GetImageEx(info.sImageName, info.sResType.empty() ? nullptr : info.sResType.c_str(),
                              info.dwMask, info.bHSL, info.bGdiplus, nullptr, info.sOldImage);
    if (!image) {
        // Each failed description is recorded once per paint, for GetFailedImages.
        if (std::find(d.failed_images.begin(), d.failed_images.end(), description) == d.failed_images.end()) {
            d.failed_images.emplace_back(description);
        }
        return false;
    }
    if (!d.cr) {
        // Without a surface a found image counts as drawn.
        return true;
    }
    RECT dest = rc;
    if (!info.rcDest.IsEmpty()) {
        // rcDest is relative to rc and cut at rc's right and bottom: rc 100,100,300,200 with
        // rcDest 10,10,500,50 gives 110,110,300,150.
        dest = RECT{rc.left + info.rcDest.left, rc.top + info.rcDest.top, rc.left + info.rcDest.right,
                    rc.top + info.rcDest.bottom};
        dest.right = std::min(dest.right, rc.right);
        dest.bottom = std::min(dest.bottom, rc.bottom);
    }
    RECT src = info.rcSource.IsEmpty() ? RECT{0, 0, image->nX, image->nY} : info.rcSource;
    // A source rectangle is cut to the image's bounds.
    src = IntersectRect(src, RECT{0, 0, image->nX, image->nY});
    if (dest.IsEmpty() || src.IsEmpty()) {
        return true;
    }
    // Corners in image pixels on the source side, scaled on the destination side; neither may overlap.
    const RECT& c = info.rcCorner;
    // Corners are clamped so left plus right never exceeds the width: width 10 with corners 6 and
    // 6 gives 6 and 4.
    const int sl = std::clamp(c.left, 0, src.Width());
    const int sr = std::clamp(c.right, 0, src.Width() - sl);
    const int st = std::clamp(c.top, 0, src.Height());
    const int sb = std::clamp(c.bottom, 0, src.Height() - st);
    const CDPI& dpi = *d.pm.GetDPIObj();
    // Destination corners are DPI-scaled and capped the same way.
    const int dl = std::min(dpi.Scale(sl), dest.Width());
    const int dr = std::min(dpi.Scale(sr), dest.Width() - dl);
    const int dt = std::min(dpi.Scale(st), dest.Height());
    const int db = std::min(dpi.Scale(sb), dest.Height() - dt);
    // uFade 255 is opaque.
    const double alpha = info.uFade / 255.0;
    const bool own_size = dest.Width() == src.Width() && dest.Height() == src.Height();
    // The draw replaces every destination pixel only without a hole and when drawn 1:1 or
    // stretched whole with no corners.
    const bool fills_dest = !info.bHole && (own_size || (sl == 0 && sr == 0 && st == 0 && sb == 0));
    // Counted as opaque only for an image without alpha and without fade.
    d.BeforeDrawing(dest, fills_dest && !image->bAlpha && info.uFade == 255);
    if (own_size && !info.bHole) {
        // Drawn at its own size, slicing changes nothing: one copy.
        const Slice whole{double(src.left),
                          double(src.top),
                          double(src.Width()),
                          double(src.Height()),
                          double(dest.left),
                          double(dest.top),
                          double(dest.Width()),
                          double(dest.Height()),
                          false,
                          false};
        DrawSlice(d.cr, image->surface, whole, alpha);
        return true;
    }
    // Small, whole, untiled stretches use the cached scaled copy; when none can be made the
    // nine-slice path below draws instead.
    const bool plain_scale = !info.bHole && !info.bTiledX && !info.bTiledY && sl == 0 && sr == 0 && st == 0 &&
                             sb == 0 && std::int64_t(dest.Width()) * dest.Height() <= kMaxScaledCopyPixels;
    if (plain_scale) {
        if (cairo_surface_t* scaled = ScaledCopyOf(image->surface, src, dest.Width(), dest.Height())) {
            const Slice copy{0,
                             0,
                             double(dest.Width()),
                             double(dest.Height()),
                             double(dest.left),
                             double(dest.top),
                             double(dest.Width()),
                             double(dest.Height()),
                             false,
                             false};
            DrawSlice(d.cr, scaled, copy, alpha);
            return true;
        }
    }
    // Four edges per axis make a 3x3 grid: fixed corners, and middle row and column stretched or
    // tiled.
    const double sx[4] = {double(src.left), double(src.left + sl), double(src.right - sr), double(src.right)};
    const double sy[4] = {double(src.top), double(src.top + st), double(src.bottom - sb), double(src.bottom)};
    const double dx[4] = {double(dest.left), double(dest.left + dl), double(dest.right - dr),
                          double(dest.right)};
    const double dy[4] = {double(dest.top), double(dest.top + dt), double(dest.bottom - db),
                          double(dest.bottom)};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // A hole leaves the center cell out.
            if (info.bHole && row == 1 && col == 1) {
                continue;
            }
            const Slice slice{sx[col],
                              sy[row],
                              sx[col + 1] - sx[col],
                              sy[row + 1] - sy[row],
                              dx[col],
                              dy[row],
                              dx[col + 1] - dx[col],
                              dy[row + 1] - dy[row],
                              info.bTiledX && col == 1,
                              info.bTiledY && row == 1};
            DrawSlice(d.cr, image->surface, slice, alpha);
        }
    }
    return true;
}

void CCairoPainter::DrawText(const RECT& rc, std::wstring_view text, std::uint32_t argb, int font,
                             unsigned style) {
    Impl& d = *impl_;
    if (!d.cr || rc.IsEmpty() || text.empty()) {
        return;
    }
    // Text never counts as opaque.
    d.BeforeDrawing(rc, false);
    // The rectangle's width and height are part of the key, so a resized label is laid out again.
    const Impl::LaidOut& laid = d.Layout(font, text, style, rc.Width(), rc.Height());
    const PangoRectangle& logical = laid.logical;
    double x = rc.left;
    if (!laid.aligned) {
        unsigned horizontal = style & (DT_CENTER | DT_RIGHT);
        // When Pango is not aligning, right-to-left text mirrors left and right: left (0) becomes
        // DT_RIGHT and DT_RIGHT becomes left; centered text stays centered.
        if (laid.rtl && !(style & DT_CENTER)) {
            horizontal = (horizontal & DT_RIGHT) ? DT_LEFT : DT_RIGHT;
        }
        // spare is negative for text wider than rc, so right-aligned overflow starts left of
        // rc.left.
        const double spare = rc.Width() - double(logical.width) / PANGO_SCALE;
        if (horizontal & DT_CENTER) {
            x += std::floor(spare / 2);
        } else if (horizontal & DT_RIGHT) {
            x += spare;
        }
        // Subtracting logical.x makes the logical box, not the layout origin, start at x.
        x -= double(logical.x) / PANGO_SCALE;
    }
    double y = rc.top;
    const double spare_y = rc.Height() - double(logical.height) / PANGO_SCALE;
    if (style & DT_VCENTER) {
        y += std::floor(spare_y / 2);
    } else if (style & DT_BOTTOM) {
        y += spare_y;
    }
    // Rounded to whole pixels so the text sits on the pixel grid.
    x = std::round(x);
    y = std::round(y);
    // Text whose line boxes stay inside the rectangle needs no clip of its own.
    const double left = x + double(logical.x) / PANGO_SCALE;
    const double top = y + double(logical.y) / PANGO_SCALE;
    const bool inside = left >= rc.left && top >= rc.top &&
                        left + double(logical.width) / PANGO_SCALE <= rc.right &&
                        top + double(logical.height) / PANGO_SCALE <= rc.bottom;
    cairo_t* cr = d.cr;
    cairo_save(cr);
    // Overflowing text is clipped to rc.
    if (!inside) {
        cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
        cairo_clip(cr);
    }
    SetColor(cr, argb);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, laid.layout);
    cairo_restore(cr);
}

SIZE CCairoPainter::MeasureText(int font, std::wstring_view text, unsigned style, int width) {
    if (text.empty()) {
        return SIZE{};
    }
    std::string utf8;
    // Ellipsis flags are removed so the full text is measured, not a shortened one.
    impl_->Prepare(impl_->layout, font, text, style & ~(DT_END_ELLIPSIS | DT_PATH_ELLIPSIS), width, 0, utf8);
    PangoRectangle logical;
    pango_layout_get_extents(impl_->layout, nullptr, &logical);
    // Rounded up, so text drawn into a rectangle of the measured size is neither cut nor shortened.
    const auto up = [](int units) { return std::max(0, (units + PANGO_SCALE - 1) / PANGO_SCALE); };
    return SIZE{up(logical.width), up(logical.height)};
}

}  // namespace DuiLib
