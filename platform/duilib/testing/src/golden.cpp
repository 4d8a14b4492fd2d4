/*
 * Implements the golden-image helpers declared in golden.h over cairo image surfaces. Every
 * comparison reads pixels through PixelAt, which returns the stored 32-bit word in cairo's
 * premultiplied layout, so SameSurfaces and MatchesGolden compare raw stored words. MatchesGolden
 * loads the PNG golden, fills a diff surface while counting pixels whose largest channel
 * difference exceeds the tolerance, and writes the actual and diff images only when it fails.
 * WritePng premultiplies the caller's colours before storing them, since cairo's ARGB32 holds
 * premultiplied data.
 */
#include "duilib/testing/golden.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace duitest {

namespace {

// Before main, so before fontconfig reads its configuration.
const bool kFontsConfigured = [] {
    ::setenv("FONTCONFIG_FILE", DUI_GOLDEN_FONTS_CONF, 1);
    // The value is never read: the lambda runs for its side effect during static initialization,
    // and the last argument 1 overwrites any FONTCONFIG_FILE the environment already had.
    return true;
}();

std::string GoldenPath(const std::string& name) {
    return std::string(GoldenFolder()) + "/" + name + ".png";
}

std::filesystem::path FailureFolder() {
    std::filesystem::path dir = GoldenFailureFolder();
    // Does nothing when the folder already exists; this overload throws on failure instead of
    // returning an error.
    std::filesystem::create_directories(dir);
    return dir;
}

// Takes the byte at bit offset shift: 0 blue, 8 green, 16 red, 24 alpha; for example 0x80FF4000
// with shift 16 gives 0xFF.
int Channel(std::uint32_t p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
}

}  // namespace

std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
    // A null surface or a point outside it gives 0, the same word as a fully transparent pixel.
    if (!surface || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
        y >= cairo_image_surface_get_height(surface)) {
        return 0;
    }
    // Flushing makes cairo finish pending drawing into the memory read below.
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + std::size_t(y) * cairo_image_surface_get_stride(surface);
    // The word is read in host byte order, which is how cairo stores ARGB32, so alpha is the top
    // byte.
    return reinterpret_cast<const std::uint32_t*>(row)[x];
}

::testing::AssertionResult SameSurfaces(cairo_surface_t* surface, cairo_surface_t* expected) {
    if (cairo_image_surface_get_format(surface) != cairo_image_surface_get_format(expected)) {
        return ::testing::AssertionFailure() << "format " << cairo_image_surface_get_format(surface)
                                             << ", expected " << cairo_image_surface_get_format(expected);
    }
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width != cairo_image_surface_get_width(expected) ||
        height != cairo_image_surface_get_height(expected)) {
        return ::testing::AssertionFailure()
               << "size " << width << "x" << height << ", expected "
               << cairo_image_surface_get_width(expected) << "x" << cairo_image_surface_get_height(expected);
    }
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Counts exact inequality of whole words, with no tolerance; the bool adds as 0 or 1.
            differing += PixelAt(surface, x, y) != PixelAt(expected, x, y);
        }
    }
    if (differing != 0) {
        return ::testing::AssertionFailure() << differing << " pixels differ";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameAsCairosPng(cairo_surface_t* surface, const std::string& path) {
    // On a missing or unreadable file cairo returns an error surface rather than null, so the
    // status is checked below and the unique_ptr still frees it.
    cairo_surface_t* theirs = cairo_image_surface_create_from_png(path.c_str());
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(theirs,
                                                                                   cairo_surface_destroy);
    if (cairo_surface_status(theirs) != CAIRO_STATUS_SUCCESS) {
        return ::testing::AssertionFailure() << "cairo cannot read " << path;
    }
    // The note is appended to the result's message whichever way the comparison went.
    return SameSurfaces(surface, theirs) << " (cairo's reading of " << path << ")";
}

void WritePng(const std::string& path, int w, int h, std::uint32_t (*fn)(int x, int y)) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = fn(x, y);
            // Premultiplies each colour channel by alpha/255, rounding with +127: 0x80FF0000 gives
            // a = 128 and red (255*128+127)/255 = 128, stored as 0x80800000.
            const std::uint32_t a = p >> 24;
            const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre((p >> 16) & 0xFF) << 16) | (pre((p >> 8) & 0xFF) << 8) | pre(p & 0xFF);
        }
    }
    // Tells cairo the buffer was written directly, before it reads it for the PNG.
    cairo_surface_mark_dirty(s);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
    cairo_surface_destroy(s);
}

::testing::AssertionResult MatchesGolden(cairo_surface_t* surface, const std::string& name,
                                         GoldenTolerance limits) {
    if (!surface) {
        return ::testing::AssertionFailure() << name << ": nothing was painted";
    }
    const std::string golden_path = GoldenPath(name);
    const char* update = std::getenv("DUI_UPDATE_GOLDENS");
    // Only the exact value "1" switches to update mode; the surface is written as the new golden
    // and the check passes without comparing.
    if (update && std::string(update) == "1") {
        if (cairo_surface_write_to_png(surface, golden_path.c_str()) != CAIRO_STATUS_SUCCESS) {
            return ::testing::AssertionFailure() << "cannot write " << golden_path;
        }
        return ::testing::AssertionSuccess();
    }
    cairo_surface_t* golden = cairo_image_surface_create_from_png(golden_path.c_str());
    // Writes the actual image, and the diff when given, into the failure folder and returns their
    // paths for the message; it is called only on failing paths, so a passing test writes no
    // files.
    const auto fail_with_files = [&](cairo_surface_t* diff) {
        const std::filesystem::path dir = FailureFolder();
        const std::string actual = (dir / (name + ".actual.png")).string();
        cairo_surface_write_to_png(surface, actual.c_str());
        std::string message = "actual: " + actual;
        if (diff) {
            const std::string diff_path = (dir / (name + ".diff.png")).string();
            cairo_surface_write_to_png(diff, diff_path.c_str());
            message += ", diff: " + diff_path;
        }
        return message;
    };
    // With no readable golden the actual image is still saved, so it can be inspected and copied
    // in as the golden.
    if (cairo_surface_status(golden) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(golden);
        return ::testing::AssertionFailure()
               << name << ": no golden at " << golden_path << " (run with DUI_UPDATE_GOLDENS=1); "
               << fail_with_files(nullptr);
    }
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    // Sizes must match exactly; no diff image is made, since the pixels would not line up.
    if (w != cairo_image_surface_get_width(golden) || h != cairo_image_surface_get_height(golden)) {
        cairo_surface_destroy(golden);
        return ::testing::AssertionFailure()
               << name << ": size differs from the golden; " << fail_with_files(nullptr);
    }
    cairo_surface_t* diff = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    long differing = 0;
    int worst = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t a = PixelAt(surface, x, y);
            const std::uint32_t b = PixelAt(golden, x, y);
            int delta = 0;
            // delta is the largest absolute difference over all four channels, alpha included:
            // 0xFF102030 against 0xFF10203A gives 10 in blue, within the default tolerance of 24.
            for (int shift : {0, 8, 16, 24}) {
                delta = std::max(delta, std::abs(Channel(a, shift) - Channel(b, shift)));
            }
            worst = std::max(worst, delta);
            const bool bad = delta > limits.tolerance;
            differing += bad ? 1 : 0;
            // Differing pixels red, the rest a faded grey of the golden.
            const int grey = (Channel(b, 16) + Channel(b, 8) + Channel(b, 0)) / 3 / 4 + 160;
            // grey maps the golden's mean colour 0..255 into 160..223 (a mean of 200 gives
            // 200/4+160 = 210), so red marks stand out on a light background.
            const std::uint32_t out = bad ? 0xFFFF0000 : (0xFF000000u | (grey << 16) | (grey << 8) | grey);
            auto* row = reinterpret_cast<std::uint32_t*>(
                cairo_image_surface_get_data(diff) + std::size_t(y) * cairo_image_surface_get_stride(diff));
            row[x] = out;
        }
    }
    cairo_surface_mark_dirty(diff);
    cairo_surface_destroy(golden);
    // share is the fraction of pixels over the tolerance; with max_share 0.01 a 100x100 surface
    // passes with 100 such pixels and fails with 101. A 0x0 surface gives 0/0, which is NaN and
    // compares false, so it passes.
    const double share = double(differing) / (double(w) * h);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // The diff image reaches disk only through this failure path.
    if (share > limits.max_share) {
        result = ::testing::AssertionFailure()
                 << name << ": " << differing << " pixels differ (share " << share
                 << ", largest channel difference " << worst << "); " << fail_with_files(diff);
    }
    cairo_surface_destroy(diff);
    return result;
}

void UseOneMonitor(int width, int height, int dpi) {
    DuiLib::MonitorInfo monitor;
    // The work area is the whole monitor, so nothing is reserved at its edges, and this one
    // monitor is the primary.
    monitor.rcMonitor = DuiLib::RECT{0, 0, width, height};
    monitor.rcWork = monitor.rcMonitor;
    monitor.dpi = dpi;
    monitor.primary = true;
    DuiLib::SetFakeMonitors({monitor});
}

}  // namespace duitest
