#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <duilib/duilib.h>
#include <duilib/image.h>
#include <gtest/gtest.h>
#include <pulib/strings.h>
#include <sys/stat.h>
#include <testkit/temp_dir.h>

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "../../src/image_decode.h"
#include "../../src/image_prefetch.h"
#include "duilib/testing/golden.h"

namespace {

using namespace DuiLib;

std::string Bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// The first 24 bytes of a PNG announcing w x h; enough for the size check.
std::string PngHeader(std::uint32_t w, std::uint32_t h) {
    std::string out = Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    for (std::uint32_t v : {w, h}) {
        out += Bytes({v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF});
    }
    return out + Bytes({8, 6, 0, 0, 0, 0, 0, 0, 0});
}

// A skin folder with frame images, a JPEG, and broken files.
class DuiImageCache : public ::testing::Test {
protected:
    void SetUp() override {
        const auto red = [](int, int) -> std::uint32_t { return 0xFFFF0000; };
        const auto green = [](int, int) -> std::uint32_t { return 0xFF00FF00; };
        const auto noise = [](int x, int y) -> std::uint32_t {
            return 0xFF000000u | std::uint32_t((x * 7919 + y * 104729) * 2654435761u >> 8);
        };
        duitest::WritePng(dir_.Sub("f0.png"), 8, 8, red);
        duitest::WritePng(dir_.Sub("f1.png"), 8, 8, green);
        duitest::WritePng(dir_.Sub("a.png"), 4, 4, green);
        duitest::WritePng(dir_.Sub("noise.png"), 64, 64, noise);
        const std::string whole = testkit::ReadFile(dir_.Sub("noise.png"));
        testkit::WriteFile(dir_.Sub("corrupt.png"), whole.substr(0, whole.size() / 2));
        testkit::WriteFile(dir_.Sub("huge.png"), PngHeader(20000, 10));
        testkit::WriteFile(dir_.Sub("megapixels.png"), PngHeader(10000, 10000));
        testkit::WriteFile(dir_.Sub("text.png"), "not an image at all, just text");

        // A JPEG written by the image library, and the same cut short.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(s, nullptr, 0xFF3060C0);
        ASSERT_EQ(IMG_SaveJPG(s, dir_.Sub("photo.jpg").c_str(), 90), 0);
        SDL_FreeSurface(s);
        const std::string jpeg = testkit::ReadFile(dir_.Sub("photo.jpg"));
        testkit::WriteFile(dir_.Sub("cut.jpg"), jpeg.substr(0, jpeg.size() - 40));

        // A 2 x 2 icon of one 32-bit bitmap entry (bottom-up rows, then the 1-bit mask rows).
        std::string ico = Bytes({0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0});
        ico += Bytes({40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 32, 0}) + std::string(24, '\0');
        for (int i = 0; i < 4; ++i) {
            ico += Bytes({0x40, 0x80, 0xC0, 0xFF});
        }
        ico += std::string(8, '\0');
        testkit::WriteFile(dir_.Sub("app.ico"), ico);

        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir_.path().string()));
        CPaintManagerUI::RemoveAllSharedImages();
    }
    void TearDown() override { CPaintManagerUI::RemoveAllSharedImages(); }

    testkit::TempDir dir_;
};

// Draws descriptions the way a control's paint does.
bool Draw(CCairoPainter& painter, const wchar_t* description) {
    return painter.DrawImage(RECT{0, 0, 8, 8}, description);
}

TEST_F(DuiImageCache, SwappingAndFallbackFollowTheCacheRules) {
    struct Case {
        const char* what;
        std::vector<const wchar_t*> before;  // drawn first, in order
        const wchar_t* shared_before;        // put into the shared cache first
        const wchar_t* draw;
        bool drawn;
        std::vector<const wchar_t*> cached;  // in the window's cache afterwards
        std::vector<const wchar_t*> gone;    // in neither cache afterwards
        std::vector<const wchar_t*> shared;  // in the shared cache afterwards
    };
    const Case cases[] = {
        {"frame 1 replaces frame 0",
         {L"f0.png"},
         nullptr,
         L"file='f1.png' oldImage='f0.png'",
         true,
         {L"f1.png"},
         {L"f0.png"},
         {}},
        {"a second draw while frame 1 is cached frees nothing",
         {L"f0.png", L"file='f1.png' oldImage='f0.png'", L"f0.png"},
         nullptr,
         L"file='f1.png' oldImage='f0.png'",
         true,
         {L"f0.png", L"f1.png"},
         {},
         {}},
        {"a missing frame 1 keeps frame 0",
         {L"f0.png"},
         nullptr,
         L"file='missing.png' oldImage='f0.png'",
         false,
         {L"f0.png"},
         {L"missing.png"},
         {}},
        {"an old name that is not cached is ignored",
         {L"f0.png"},
         nullptr,
         L"file='f1.png' oldImage='none.png'",
         true,
         {L"f0.png", L"f1.png"},
         {},
         {}},
        {"the shared cache is untouched",
         {},
         L"f0.png",
         L"file='f1.png' oldImage='f0.png'",
         true,
         {L"f1.png"},
         {},
         {L"f0.png"}},
        {"a missing scale suffix falls back, cached under the suffixed name",
         {},
         nullptr,
         L"a@150.png",
         true,
         {L"a@150.png"},
         {L"a.png"},
         {}},
        {"a corrupt PNG fails like a missing file",
         {L"f0.png"},
         nullptr,
         L"file='corrupt.png' oldImage='f0.png'",
         false,
         {L"f0.png"},
         {L"corrupt.png"},
         {}},
        {"a header above 16384 px a side is refused",
         {L"f0.png"},
         nullptr,
         L"file='huge.png' oldImage='f0.png'",
         false,
         {L"f0.png"},
         {L"huge.png"},
         {}},
        {"a header above 64 megapixels is refused",
         {},
         nullptr,
         L"megapixels.png",
         false,
         {},
         {L"megapixels.png"},
         {}},
        {"a file that is no image fails", {}, nullptr, L"text.png", false, {}, {L"text.png"}, {}},
        {"a JPEG decodes", {}, nullptr, L"photo.jpg", true, {L"photo.jpg"}, {}, {}},
        {"an icon decodes", {}, nullptr, L"app.ico", true, {L"app.ico"}, {}, {}},
        {"a JPEG cut short fails", {}, nullptr, L"cut.jpg", false, {}, {L"cut.jpg"}, {}},
        {"a resource type gives nothing", {}, nullptr, L"file='1' restype='PNG'", false, {}, {L"1"}, {}},
        {"a name leaving the skin folder gives nothing",
         {},
         nullptr,
         L"../f0.png",
         false,
         {},
         {L"../f0.png"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPaintManagerUI::RemoveAllSharedImages();
        CPaintManagerUI pm;
        pm.SetClientSize({8, 8});
        CCairoPainter painter(pm);
        painter.PaintDirty();
        if (c.shared_before) {
            ASSERT_NE(pm.AddImage(c.shared_before, nullptr, 0, false, false, true), nullptr);
        }
        for (const wchar_t* d : c.before) {
            ASSERT_TRUE(Draw(painter, d)) << PULIB::WideToUtf8(d);
        }
        EXPECT_EQ(Draw(painter, c.draw), c.drawn);
        for (const wchar_t* name : c.cached) {
            EXPECT_TRUE(pm.IsImageCached(name)) << PULIB::WideToUtf8(name);
        }
        for (const wchar_t* name : c.gone) {
            EXPECT_FALSE(pm.IsImageCached(name)) << PULIB::WideToUtf8(name);
            EXPECT_FALSE(pm.IsImageCached(name, true)) << PULIB::WideToUtf8(name);
        }
        for (const wchar_t* name : c.shared) {
            EXPECT_TRUE(pm.IsImageCached(name, true)) << PULIB::WideToUtf8(name);
        }
    }
}

TEST_F(DuiImageCache, ForcedSharedImagesGoToTheSharedCacheAndAHitIsReturnedAsItIs) {
    CPaintManagerUI pm;
    pm.SetForceUseSharedRes(true);
    const TImageInfo* first = pm.GetImageEx(L"f0.png");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(pm.IsImageCached(L"f0.png", true));
    EXPECT_FALSE(pm.IsImageCached(L"f0.png"));
    EXPECT_EQ(first->nX, 8);
    // A hit frees nothing, even with an old name.
    EXPECT_EQ(pm.GetImageEx(L"f0.png", nullptr, 0, false, false, nullptr, L"f0.png"), first);

    CPaintManagerUI other;
    EXPECT_EQ(other.GetImage(L"f0.png"), first);  // every window sees the shared cache
}

// A PNG without a colour mask is decoded straight into its surface, one with a mask through the image
// library: both give the same premultiplied pixels. A PNG without an alpha channel is opaque.
TEST(DuiImageDecode, BothPngPathsGiveTheSamePremultipliedPixels) {
    testkit::TempDir dir;
    duitest::WritePng(dir.Sub("alpha.png"), 4, 1, [](int x, int) -> std::uint32_t {
        const std::uint32_t pixels[] = {0x80FF8040, 0xFF102030, 0x00000000, 0x01FFFFFF};
        return pixels[x];
    });
    std::string error;
    const auto direct = detail::LoadImageFile(dir.Sub("alpha.png"), 0, error);
    const auto masked = detail::LoadImageFile(dir.Sub("alpha.png"), 0xFF123456, error);
    ASSERT_TRUE(direct && masked) << error;
    EXPECT_TRUE(direct->bAlpha);
    EXPECT_TRUE(masked->bAlpha);
    ASSERT_EQ(direct->nX, 4);
    for (int x = 0; x < 4; ++x) {
        const std::uint32_t a = duitest::PixelAt(direct->surface, x, 0);
        const std::uint32_t b = duitest::PixelAt(masked->surface, x, 0);
        for (int shift : {0, 8, 16, 24}) {
            EXPECT_NEAR(int((a >> shift) & 0xFF), int((b >> shift) & 0xFF), 1) << "pixel " << x;
        }
    }
    EXPECT_EQ(duitest::PixelAt(direct->surface, 1, 0), 0xFF102030u);

    SDL_Surface* rgb = SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 24, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(rgb, nullptr);
    SDL_FillRect(rgb, nullptr, SDL_MapRGB(rgb->format, 0x30, 0x60, 0xC0));
    ASSERT_EQ(IMG_SavePNG(rgb, dir.Sub("rgb.png").c_str()), 0);
    SDL_FreeSurface(rgb);
    const auto opaque = detail::LoadImageFile(dir.Sub("rgb.png"), 0, error);
    ASSERT_TRUE(opaque) << error;
    EXPECT_FALSE(opaque->bAlpha);
    EXPECT_EQ(duitest::PixelAt(opaque->surface, 1, 1) & 0xFFFFFF, 0x3060C0u);
}

// PNGs are decoded row by row with libspng: the pixels, the format and the alpha flag are those of cairo's
// own libpng reader, for translucent and for opaque images.
TEST(DuiImageDecode, PngRowsGiveWhatCairosReaderGives) {
    testkit::TempDir dir;
    duitest::WritePng(dir.Sub("rgba.png"), 37, 5, [](int x, int y) -> std::uint32_t {
        const std::uint32_t alpha = std::uint32_t(x * 7 + y * 50) & 0xFF;
        return (alpha << 24) | std::uint32_t(x * 6151 + y * 40503) % 0xFFFFFF;
    });
    SDL_Surface* rgb = SDL_CreateRGBSurfaceWithFormat(0, 19, 3, 24, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(rgb, nullptr);
    for (int y = 0; y < rgb->h; ++y) {
        for (int x = 0; x < rgb->w * 3; ++x) {
            static_cast<unsigned char*>(rgb->pixels)[y * rgb->pitch + x] =
                static_cast<unsigned char>(x * 13 + y);
        }
    }
    ASSERT_EQ(IMG_SavePNG(rgb, dir.Sub("rgb.png").c_str()), 0);
    SDL_FreeSurface(rgb);
    for (const char* name : {"rgba.png", "rgb.png"}) {
        SCOPED_TRACE(name);
        std::string error;
        const auto ours = detail::LoadImageFile(dir.Sub(name), 0, error);
        ASSERT_TRUE(ours) << error;
        EXPECT_TRUE(duitest::SameAsCairosPng(ours->surface, dir.Sub(name)));
        EXPECT_EQ(ours->bAlpha, std::string(name) == "rgba.png");
    }
}

// A PNG cut anywhere fails like a missing file, also when only its end marker is missing.
TEST(DuiImageDecode, APngCutShortFails) {
    testkit::TempDir dir;
    duitest::WritePng(dir.Sub("whole.png"), 16, 16, [](int x, int y) -> std::uint32_t {
        return 0xFF000000u | std::uint32_t(x * 977 + y * 7919) * 2654435761u >> 8;
    });
    const std::string whole = testkit::ReadFile(dir.Sub("whole.png"));
    const struct {
        const char* what;
        std::size_t keep;
        bool ok;
    } cases[] = {
        {"whole", whole.size(), true},
        {"without its end chunk", whole.size() - 12, false},
        {"cut inside the image data", whole.size() / 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto image =
            detail::DecodeImage(reinterpret_cast<const unsigned char*>(whole.data()), c.keep, 0, error);
        EXPECT_EQ(image != nullptr, c.ok) << error;
    }
}

// A PNG decoded with an image of its size and format to reuse writes into that image's surface; another
// size gets a surface of its own.
TEST(DuiImageDecode, APngIsDecodedIntoTheSurfaceItIsGiven) {
    testkit::TempDir dir;
    duitest::WritePng(dir.Sub("red.png"), 8, 4, [](int, int) -> std::uint32_t { return 0xFFFF0000; });
    duitest::WritePng(dir.Sub("blue.png"), 8, 4, [](int, int) -> std::uint32_t { return 0xFF0000FF; });
    duitest::WritePng(dir.Sub("small.png"), 4, 4, [](int, int) -> std::uint32_t { return 0xFF00FF00; });
    std::string error;
    auto red = detail::LoadImageFile(dir.Sub("red.png"), 0, error);
    ASSERT_TRUE(red) << error;
    // Held here as well, so that a surface freed and allocated again could not come back at this address.
    cairo_surface_t* kept = cairo_surface_reference(red->surface);
    auto blue = detail::LoadImageFile(dir.Sub("blue.png"), 0, error, std::move(red));
    ASSERT_TRUE(blue) << error;
    EXPECT_EQ(blue->surface, kept);
    EXPECT_EQ(duitest::PixelAt(blue->surface, 7, 3), 0xFF0000FFu);
    auto small = detail::LoadImageFile(dir.Sub("small.png"), 0, error, std::move(blue));
    ASSERT_TRUE(small) << error;
    EXPECT_NE(small->surface, kept);
    EXPECT_EQ(small->nX, 4);
    EXPECT_EQ(duitest::PixelAt(small->surface, 3, 3), 0xFF00FF00u);
    cairo_surface_destroy(kept);
}

// The decoding thread: a request is decoded once and taken once (waiting for it), a failed decode is
// reported as asked for but empty, and a recycled image of the same size is decoded into, unless its
// surface is still referenced elsewhere.
TEST(DuiImagePrefetch, DecodesAheadTakesOnceAndReusesFreedSurfaces) {
    testkit::TempDir dir;
    duitest::WritePng(dir.Sub("f1.png"), 6, 6, [](int, int) -> std::uint32_t { return 0xFFFF0000; });
    duitest::WritePng(dir.Sub("f2.png"), 6, 6, [](int, int) -> std::uint32_t { return 0xFF00FF00; });
    duitest::WritePng(dir.Sub("f3.png"), 6, 6, [](int, int) -> std::uint32_t { return 0xFF0000FF; });
    detail::ImagePrefetcher prefetch;
    std::unique_ptr<TImageInfo> image;
    EXPECT_FALSE(prefetch.Take(L"f1.png", image));

    prefetch.Request(L"f1.png", dir.Sub("f1.png"));
    prefetch.Request(L"f1.png", dir.Sub("f1.png"));  // asked for already: decoded once
    prefetch.Request(L"missing.png", dir.Sub("missing.png"));
    ASSERT_TRUE(prefetch.Take(L"f1.png", image));
    ASSERT_TRUE(image);
    EXPECT_EQ(duitest::PixelAt(image->surface, 5, 5), 0xFFFF0000u);
    std::unique_ptr<TImageInfo> missing;
    EXPECT_TRUE(prefetch.Take(L"missing.png", missing));
    EXPECT_FALSE(missing);
    EXPECT_EQ(prefetch.Stats().decoded, 2u);
    std::unique_ptr<TImageInfo> again;
    EXPECT_FALSE(prefetch.Take(L"f1.png", again));

    // The thread keeps a reference on the image it decoded last: the next decode releases it.
    std::unique_ptr<TImageInfo> green;
    prefetch.Request(L"f2.png", dir.Sub("f2.png"));
    ASSERT_TRUE(prefetch.Take(L"f2.png", green) && green);
    cairo_surface_t* recycled = image->surface;
    prefetch.Recycle(std::move(image));
    EXPECT_EQ(prefetch.SpareCount(), 1u);
    prefetch.Request(L"f3.png", dir.Sub("f3.png"));
    ASSERT_TRUE(prefetch.Take(L"f3.png", image) && image);
    EXPECT_EQ(image->surface, recycled);
    EXPECT_EQ(duitest::PixelAt(image->surface, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(prefetch.SpareCount(), 0u);
    EXPECT_EQ(prefetch.Stats().reused, 1u);

    // Still a cairo context's source somewhere: freed, never written.
    cairo_surface_t* elsewhere = cairo_surface_reference(green->surface);
    prefetch.Recycle(std::move(green));
    EXPECT_EQ(prefetch.SpareCount(), 0u);
    prefetch.Request(L"f1.png", dir.Sub("f1.png"));
    ASSERT_TRUE(prefetch.Take(L"f1.png", image) && image);
    EXPECT_NE(image->surface, elsewhere);
    EXPECT_EQ(duitest::PixelAt(elsewhere, 0, 0), 0xFF00FF00u);
    cairo_surface_destroy(elsewhere);
}

// A window that stops painting takes nothing: after two images wait, further requests decode nothing.
TEST(DuiImagePrefetch, StopsDecodingWhileNothingIsTaken) {
    testkit::TempDir dir;
    for (const char* name : {"f1.png", "f2.png", "f3.png"}) {
        duitest::WritePng(dir.Sub(name), 4, 4, [](int, int) -> std::uint32_t { return 0xFF102030; });
    }
    detail::ImagePrefetcher prefetch;
    prefetch.Request(L"f1.png", dir.Sub("f1.png"));
    prefetch.Request(L"f2.png", dir.Sub("f2.png"));
    prefetch.Request(L"f3.png", dir.Sub("f3.png"));
    std::unique_ptr<TImageInfo> image;
    EXPECT_FALSE(prefetch.Take(L"f3.png", image));
    ASSERT_TRUE(prefetch.Take(L"f2.png", image) && image);
    EXPECT_EQ(prefetch.Stats().decoded, 2u);
    prefetch.Request(L"f3.png", dir.Sub("f3.png"));  // taking one makes room again
    ASSERT_TRUE(prefetch.Take(L"f3.png", image) && image);
}

// Each decode finds where its image differs from the one decoded before it: a bounding box in pixels,
// empty for the same pixels, nothing for another size.
TEST(DuiImagePrefetch, FindsWhereAnImageDiffersFromTheOneDecodedBefore) {
    testkit::TempDir dir;
    duitest::WritePng(dir.Sub("a.png"), 8, 6, [](int, int) -> std::uint32_t { return 0xFFFF0000; });
    duitest::WritePng(dir.Sub("b.png"), 8, 6, [](int x, int y) -> std::uint32_t {
        return (x == 2 && y == 1) || (x == 5 && y == 3) ? 0xFF0000FF : 0xFFFF0000;
    });
    duitest::WritePng(dir.Sub("c.png"), 8, 6, [](int x, int y) -> std::uint32_t {
        return (x == 2 && y == 1) || (x == 5 && y == 3) ? 0xFF0000FF : 0xFFFF0000;
    });
    duitest::WritePng(dir.Sub("small.png"), 4, 6, [](int, int) -> std::uint32_t { return 0xFFFF0000; });
    detail::ImagePrefetcher prefetch;
    RECT changed;
    SIZE size;
    std::vector<std::unique_ptr<TImageInfo>> shown(4);
    prefetch.Request(L"a.png", dir.Sub("a.png"));
    EXPECT_FALSE(prefetch.Change(L"a.png", changed, size));  // nothing decoded before it
    ASSERT_TRUE(prefetch.Take(L"a.png", shown[0]));
    prefetch.Request(L"b.png", dir.Sub("b.png"));
    ASSERT_TRUE(prefetch.Change(L"b.png", changed, size));
    EXPECT_EQ(changed, (RECT{2, 1, 6, 4}));
    EXPECT_EQ(size, (SIZE{8, 6}));
    ASSERT_TRUE(prefetch.Take(L"b.png", shown[1]));
    prefetch.Request(L"c.png", dir.Sub("c.png"));
    ASSERT_TRUE(prefetch.Change(L"c.png", changed, size));
    EXPECT_TRUE(changed.IsEmpty());
    ASSERT_TRUE(prefetch.Take(L"c.png", shown[2]));
    prefetch.Request(L"small.png", dir.Sub("small.png"));
    EXPECT_FALSE(prefetch.Change(L"small.png", changed, size));
    EXPECT_FALSE(prefetch.Change(L"never.png", changed, size));
}

// A looping frame animation as the launcher plays it: each tick draws frame k naming frame k-1 as the
// old image and prefetches frame k+1. Every frame shows its own pixels, the cache holds the frame shown
// only, every frame comes from the decoding thread, and after the first round each is decoded into the
// surface of a frame freed before.
TEST_F(DuiImageCache, APrefetchedAnimationShowsEachFrameAndReusesTheFreedOnes) {
    const std::uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    std::uint32_t (*const fills[])(int, int) = {[](int, int) -> std::uint32_t { return 0xFFFF0000; },
                                                [](int, int) -> std::uint32_t { return 0xFF00FF00; },
                                                [](int, int) -> std::uint32_t { return 0xFF0000FF; }};
    for (int i = 0; i < 3; ++i) {
        duitest::WritePng(dir_.Sub("frame" + std::to_string(i + 1) + ".png"), 8, 8, fills[i]);
    }
    const auto name = [](int k) { return L"frame" + std::to_wstring(k) + L".png"; };
    CPaintManagerUI pm;
    pm.SetClientSize({8, 8});
    CCairoPainter painter(pm);
    painter.PaintDirty();
    EXPECT_EQ(pm.GetImagePrefetchStats().decoded, 0u);
    pm.PrefetchImage(name(1));
    int previous = 0;
    constexpr int kTicks = 12;
    for (int tick = 0; tick < kTicks; ++tick) {
        const int k = tick % 3 + 1;
        SCOPED_TRACE(tick);
        const CDuiString description = L"file='" + name(k) + L"' oldImage='" + name(previous) + L"'";
        ASSERT_TRUE(painter.DrawImage(RECT{0, 0, 8, 8}, description));
        // Asked for once the frame before has been freed, so that it is there to be decoded into.
        pm.PrefetchImage(name(k % 3 + 1));
        EXPECT_EQ(duitest::PixelAt(painter.GetSurface(), 4, 4), colours[k - 1]);
        EXPECT_TRUE(pm.IsImageCached(name(k)));
        if (previous != 0) {
            EXPECT_FALSE(pm.IsImageCached(name(previous)));
        }
        previous = k;
    }
    const ImagePrefetchStats stats = pm.GetImagePrefetchStats();
    EXPECT_EQ(stats.taken, std::size_t{kTicks});
    EXPECT_GE(stats.reused, std::size_t{kTicks - 3});
}

// A FIFO or a link planted where an image is looked for is refused at once, never waited on or followed.
TEST(DuiImageDecode, WhatIsNotARegularFileIsRefusedWithoutBlocking) {
    testkit::TempDir dir;
    duitest::WritePng(dir.Sub("real.png"), 2, 2, [](int, int) -> std::uint32_t { return 0xFF102030; });
    ASSERT_EQ(::mkfifo(dir.Sub("fifo.png").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.Sub("real.png"), dir.Sub("link.png"));
    for (const char* name : {"fifo.png", "link.png"}) {
        std::string error;
        EXPECT_EQ(detail::LoadImageFile(dir.Sub(name), 0, error), nullptr) << name;
        EXPECT_EQ(error, "not a regular file") << name;
    }
    std::string error;
    EXPECT_NE(detail::LoadImageFile(dir.Sub("real.png"), 0, error), nullptr) << error;
}

TEST(DuiImageHeader, ReadsTheSizeWithoutDecodingAndRefusesWhatIsCutShort) {
    using detail::ImageKind;
    struct Case {
        const char* what;
        std::string data;
        bool ok;
        ImageKind kind;
        int w, h;
    };
    // An icon whose directory says 16 x 16 but whose bitmap header says 40000 x 40000 (height doubled).
    std::string ico = Bytes({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0});
    ico += Bytes({40, 0, 0, 0, 0x40, 0x9C, 0, 0, 0x80, 0x38, 0x01, 0, 1, 0, 32, 0});
    ico += std::string(24, '\0');
    const Case cases[] = {
        {"PNG", PngHeader(300, 200), true, ImageKind::kPng, 300, 200},
        {"PNG cut inside the header", PngHeader(300, 200).substr(0, 20), false, ImageKind::kPng, 0, 0},
        {"JPEG frame header after an APP0 segment",
         Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0x01, 0x2C, 0x02, 0x58, 3}), true,
         ImageKind::kJpeg, 600, 300},
        {"JPEG without a frame header", Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 4, 0, 0}), false, ImageKind::kJpeg,
         0, 0},
        {"icon sized by its bitmap header", ico, true, ImageKind::kIco, 40000, 40000},
        {"icon whose entry lies outside the file", ico.substr(0, 30), false, ImageKind::kIco, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageKind kind{};
        int w = 0;
        int h = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(c.data.data());
        ASSERT_EQ(detail::ReadImageHeader(data, c.data.size(), kind, w, h), c.ok);
        if (c.ok) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
            if (w > kMaxImageSide) {
                std::string error;
                EXPECT_EQ(detail::DecodeImage(data, c.data.size(), 0, error), nullptr);
                EXPECT_NE(error.find("refused"), std::string::npos) << error;
            }
        }
    }
}

TEST(DuiDrawInfo, ParsesNamesAttributesAndTheModifier) {
    CPaintManagerUI pm;
    pm.SetDPI(144);  // 150 %
    TDrawInfo info;
    info.Parse(
        L"file='img/a.png' dest='1,2,11,12' source='0,0,5,5' corner='2,2,2,2' fade='300' hole='true' "
        L"xtiled='true' oldImage='img/old.png' rotate='90' mask='#FFFF00FF'",
        L"ytiled='true' file='img/b.png'", &pm);
    EXPECT_EQ(info.sImageName, L"img/b.png");      // the modifier is read after the description
    EXPECT_EQ(info.rcDest, (RECT{2, 3, 17, 18}));  // dest scales; source and corner count image pixels
    EXPECT_EQ(info.rcSource, (RECT{0, 0, 5, 5}));
    EXPECT_EQ(info.rcCorner, (RECT{2, 2, 2, 2}));
    EXPECT_EQ(info.uFade, 255);
    EXPECT_TRUE(info.bHole && info.bTiledX && info.bTiledY);
    EXPECT_EQ(info.sOldImage, L"img/old.png");
    EXPECT_EQ(info.dwMask, 0xFFFF00FFu);
    EXPECT_EQ(info.unsupported, (std::vector<CDuiString>{L"rotate"}));

    info.Parse(L"  img/plain name.png ", L"", nullptr);
    EXPECT_EQ(info.sImageName, L"img/plain name.png");
    EXPECT_TRUE(info.rcDest.IsEmpty());
    info.Parse(L"file='x.png' oldImage=''", L"", nullptr);
    EXPECT_TRUE(info.sOldImage.empty());
}

}  // namespace
