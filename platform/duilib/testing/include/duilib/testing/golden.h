#pragma once
// Golden-image comparison for the painter tests, and the fixtures they share.
//
// ExpectMatchesGolden compares a surface with <GoldenFolder()>/<name>.png: a pixel differs when one of
// its channels (premultiplied ARGB) differs by more than `tolerance`; the comparison fails when more than
// `max_share` of the pixels differ, or the sizes differ. On failure <name>.actual.png and <name>.diff.png
// (differing pixels red over a faded copy of the golden) are written to GoldenFailureFolder().
// With DUI_UPDATE_GOLDENS=1 in the environment the golden is rewritten from the surface instead.
//
// Linking this helper makes the test program use testing/data/fonts.conf (set before fontconfig starts), so
// painted text does not depend on what else is installed.

#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace duitest {

// The program's golden images and the folder for the images of failed comparisons; each test program that
// links this helper defines both (from paths its CMakeLists.txt passes in).
const char* GoldenFolder();
const char* GoldenFailureFolder();

struct GoldenTolerance {
    int tolerance = 24;
    double max_share = 0.01;
};

::testing::AssertionResult MatchesGolden(cairo_surface_t* surface, const std::string& name,
                                         GoldenTolerance limits = {});
#define EXPECT_GOLDEN(surface, name, ...) \
    EXPECT_TRUE(::duitest::MatchesGolden((surface), (name), ##__VA_ARGS__))

// The pixel at x, y as 0xAARRGGBB (premultiplied), 0 outside the surface.
std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y);

// Whether two image surfaces have the same format and size and every pixel equal.
::testing::AssertionResult SameSurfaces(cairo_surface_t* surface, cairo_surface_t* expected);

// Whether `surface` is what cairo's own PNG reader makes of the file at `path`: the same format and every
// pixel equal.
::testing::AssertionResult SameAsCairosPng(cairo_surface_t* surface, const std::string& path);

// Writes a PNG of w x h whose pixels are given by fn(x, y) -> 0xAARRGGBB (not premultiplied).
void WritePng(const std::string& path, int w, int h, std::uint32_t (*fn)(int x, int y));

// One primary monitor of width x height at dpi stands in for the screens (SetFakeMonitors): windows
// created after it take its scale. SetFakeMonitors({}) gives the real screens back.
void UseOneMonitor(int width, int height, int dpi);

}  // namespace duitest
