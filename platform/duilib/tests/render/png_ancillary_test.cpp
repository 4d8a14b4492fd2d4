#include <duilib/image.h>
#include <duilib/window.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <testkit/temp_dir.h>
#include <testkit/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "../../src/image_decode.h"
#include "duilib/testing/golden.h"
#include "image_test_support.h"

namespace {

using namespace DuiLib;
using duitest::EndsWithin;
using duitest::PngChunkOf;
using duitest::PutBe32;

// ---- PNGs made chunk by chunk ----

// What deflate gives for `in` with `flush`, on a stream already begun.
std::string DeflatePart(z_stream& z, const std::string& in, int flush) {
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    return out;
}

// A zlib stream of `prefix` and then `mib` MiB of zeros, about 1 KiB a MiB. Made from the same compressed MiB
// repeated: a full flush starts each MiB afresh, so every one after the first packs the same, and the
// stream is made without compressing all of it.
std::string ZerosStream(std::uint32_t mib, const std::string& prefix = {}) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    const std::string zeros(1u << 20, '\0');
    std::string out = prefix.empty() ? std::string() : DeflatePart(z, prefix, Z_FULL_FLUSH);
    out += DeflatePart(z, zeros, Z_FULL_FLUSH);
    const std::string again = DeflatePart(z, zeros, Z_FULL_FLUSH);
    const std::string end = DeflatePart(z, {}, Z_FINISH);
    deflateEnd(&z);
    for (std::uint32_t i = 1; i < mib; ++i) {
        out += again;
    }
    // The final block, then the Adler-32 of the whole: over zeros its sum A stays 1 and B counts the bytes.
    out += end.substr(0, end.size() - 4);
    const std::uint64_t zero_bytes = static_cast<std::uint64_t>(mib) << 20;
    const uLong of_prefix = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(prefix.data()),
                                    static_cast<uInt>(prefix.size()));
    PutBe32(out, static_cast<std::uint32_t>(adler32_combine(of_prefix, (zero_bytes % 65521) << 16 | 1,
                                                            static_cast<z_off_t>(zero_bytes))));
    return out;
}

// How many bytes a zlib stream inflates to, checked to its end; 0 when it is not whole.
std::uint64_t InflatedSize(const std::string& stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::string out(1u << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
    }
    const std::uint64_t total = z.total_out;
    inflateEnd(&z);
    return rc == Z_STREAM_END ? total : 0;
}

struct TestPng {
    std::uint8_t depth, colour;  // as IHDR gives them
    int bytes_per_pixel;
    std::string palette, transparency;  // PLTE and tRNS, when given
    bool interlaced = false;
};

// 8-bit palette of 16 colours, each with a transparency of its own.
TestPng PaletteWithTransparency(bool interlaced) {
    TestPng kind{8, 3, 1, {}, {}, interlaced};
    for (int i = 0; i < 16; ++i) {
        kind.palette +=
            {static_cast<char>(i * 16), static_cast<char>(255 - i * 16), static_cast<char>(i * 40)};
        kind.transparency.push_back(static_cast<char>(i * 17));
    }
    return kind;
}

// A PNG of w x h whose pixel bytes come from the position; `before` goes after IHDR, `after` after IDAT.
std::string MakePng(const TestPng& kind, int w, int h, const std::string& before, const std::string& after) {
    std::string ihdr;
    PutBe32(ihdr, static_cast<std::uint32_t>(w));
    PutBe32(ihdr, static_cast<std::uint32_t>(h));
    ihdr += std::string{static_cast<char>(kind.depth), static_cast<char>(kind.colour), 0, 0,
                        static_cast<char>(kind.interlaced ? 1 : 0)};
    // Each pass's first column and row and its steps: the seven of Adam7, or the whole image in one.
    struct Pass {
        int x, y, dx, dy;
    };
    static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
    const int bpp = kind.bytes_per_pixel;
    std::string rows;
    for (const Pass& pass : kind.interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kWhole)) {
        for (int y = pass.y; y < h && pass.x < w; y += pass.dy) {
            rows.push_back(0);  // no filter
            for (int x = pass.x; x < w; x += pass.dx) {
                for (int i = x * bpp; i < (x + 1) * bpp; ++i) {
                    rows.push_back(kind.colour == 3 ? static_cast<char>((i + y) % 16)
                                                    : static_cast<char>((i * 37 + y * 101 + i * y) & 0xFF));
                }
            }
        }
    }
    std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf packed_size = static_cast<uLongf>(packed.size());
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                       reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size())),
              Z_OK);
    packed.resize(packed_size);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += PngChunkOf("IHDR", ihdr) + before;
    if (!kind.palette.empty()) {
        png += PngChunkOf("PLTE", kind.palette);
    }
    if (!kind.transparency.empty()) {
        png += PngChunkOf("tRNS", kind.transparency);
    }
    return png + PngChunkOf("IDAT", packed) + after + PngChunkOf("IEND", {});
}

// The start of a colour profile of `size` bytes for colour or grey images, with no tags: what libpng checks
// before it inflates the rest.
std::string ProfileHeader(std::uint32_t size, bool colour) {
    std::string header;
    PutBe32(header, size);
    PutBe32(header, 0);           // no colour management module
    PutBe32(header, 0x02100000);  // version 2.1
    header += std::string("mntr") + (colour ? "RGB " : "GRAY") + "XYZ ";
    header += std::string(12, '\0') + "acsp";  // no date
    header.resize(64, '\0');
    PutBe32(header, 0);  // perceptual
    for (std::uint32_t d50 : {0xF6D6u, 0x10000u, 0xD32Du}) {
        PutBe32(header, d50);
    }
    header.resize(128, '\0');
    PutBe32(header, 0);  // no tags
    return header;
}

// Where the first chunk of `type` starts in `png`; past its end when there is none.
std::size_t ChunkAt(const std::string& png, const char* type) {
    std::size_t at = 8;
    while (at + 8 <= png.size() && png.compare(at + 4, 4, type) != 0) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length = length << 8 | static_cast<std::uint8_t>(png[at + i]);
        }
        at += 12 + std::size_t{length};
    }
    return at + 8 <= png.size() ? at : png.size();
}

// How an image is read: decoded for painting, decoded with a colour mask (by SDL2_image), or read as a
// window's icon (by SDL2_image, from a file).
enum class Reader { kPaint, kColourMask, kWindowIcon };

constexpr std::uint32_t kGreenMask = 0xFF00FF00;  // the first colour of the test palette

std::unique_ptr<TImageInfo> Decode(const std::string& png, Reader how, std::string& error) {
    return detail::DecodeImage(reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                               how == Reader::kColourMask ? kGreenMask : 0, error);
}

// Whether `png` is read as `how` says; an icon is written to `file` first.
bool Reads(const std::string& png, Reader how, const std::string& file) {
    if (how == Reader::kWindowIcon) {
        testkit::WriteFile(file, png);
        return LoadIconFile(std::filesystem::path(file).wstring()) != nullptr;
    }
    std::string error;
    return Decode(png, how, error) != nullptr;
}

// Compressed text and colour profiles change no pixel, so no decoder is given them: libspng would inflate
// them whatever they come to, libpng (cairo's reader of interlaced images, SDL2_image's for a colour mask or
// a window's icon) each up to its limit of 8 MB. An image whose texts or profiles inflate to 256 MiB and to
// 7 MiB is read within a few MiB, to the pixels of the image without them.
TEST(DuiImageDecode, CompressedTextAndProfilesInAPngAreNotInflated) {
    constexpr std::uint32_t kBombMiB = 256;
    constexpr std::uint32_t kUnderLibpngsLimitMiB = 7;
    constexpr std::size_t kBound = 4u << 20;
    const std::string zeros = ZerosStream(kBombMiB);
    const std::string under_limit = ZerosStream(kUnderLibpngsLimitMiB);
    ASSERT_EQ(InflatedSize(zeros), std::uint64_t{kBombMiB} << 20);
    ASSERT_EQ(InflatedSize(under_limit), std::uint64_t{kUnderLibpngsLimitMiB} << 20);
    const auto profile = [&](bool colour) {
        constexpr std::uint32_t kSize = 132 + (kUnderLibpngsLimitMiB << 20);
        const std::string stream = ZerosStream(kUnderLibpngsLimitMiB, ProfileHeader(kSize, colour));
        EXPECT_EQ(InflatedSize(stream), kSize);
        return PngChunkOf("iCCP", std::string("ICC profile\0\0", 13) + stream);
    };
    const std::string colour_profile = profile(true);
    const std::string grey_profile = profile(false);
    const TestPng grey{8, 0, 1, {}, {}};
    const TestPng rgba16{16, 6, 8, {}, {}};
    const TestPng interlaced_grey{8, 0, 1, {}, {}, true};
    const TestPng interlaced_rgba16{16, 6, 8, {}, {}, true};
    const struct {
        const char* what;
        TestPng kind;
        Reader how;
    } images[] = {
        {"grey", grey, Reader::kPaint},
        {"palette with transparency", PaletteWithTransparency(false), Reader::kPaint},
        {"16-bit RGBA", rgba16, Reader::kPaint},
        {"interlaced grey", interlaced_grey, Reader::kPaint},
        {"interlaced palette with transparency", PaletteWithTransparency(true), Reader::kPaint},
        {"interlaced 16-bit RGBA", interlaced_rgba16, Reader::kPaint},
        {"palette with transparency and a colour mask", PaletteWithTransparency(false), Reader::kColourMask},
        {"interlaced 16-bit RGBA with a colour mask", interlaced_rgba16, Reader::kColourMask},
        {"interlaced palette with transparency as a window's icon", PaletteWithTransparency(true),
         Reader::kWindowIcon},
    };
    testkit::TempDir dir;
    for (const auto& image : images) {
        const std::string text = std::string("Comment\0\0", 9);
        const std::string international = std::string("Comment\0\1\0\0\0", 12);
        const struct {
            const char* what;
            std::string before, after;  // around the image data
        } bombs[] = {
            {"zTXt", PngChunkOf("zTXt", text + zeros) + PngChunkOf("zTXt", text + under_limit), {}},
            {"iTXt after the image data",
             {},
             PngChunkOf("iTXt", international + zeros) + PngChunkOf("iTXt", international + under_limit)},
            {"iCCP",
             ((image.kind.colour & 2) ? colour_profile : grey_profile) +
                 PngChunkOf("iCCP", std::string("ICC profile\0\0", 13) + zeros),
             {}},
        };
        const std::string clean = MakePng(image.kind, 40, 24, {}, {});
        testkit::WriteFile(dir.Sub("clean.png"), clean);
        std::string error;
        const std::unique_ptr<TImageInfo> expected = Decode(clean, image.how, error);
        ASSERT_TRUE(expected) << image.what << ": " << error;
        for (const auto& bomb : bombs) {
            SCOPED_TRACE(std::string(image.what) + ", " + bomb.what);
            const std::string png = MakePng(image.kind, 40, 24, bomb.before, bomb.after);
            EXPECT_TRUE(EndsWithin(kBound, true, [&] { return Reads(png, image.how, dir.Sub("icon.png")); }));
            if (image.how == Reader::kWindowIcon) {
                continue;  // the icon's pixels are SDL's
            }
            const std::unique_ptr<TImageInfo> ours = Decode(png, image.how, error);
            ASSERT_TRUE(ours) << error;
            EXPECT_TRUE(image.how == Reader::kPaint
                            ? duitest::SameAsCairosPng(ours->surface, dir.Sub("clean.png"))
                            : duitest::SameSurfaces(ours->surface, expected->surface));
        }
    }
}

// A chunk cut short whose length says 2 GiB is refused before that much is allocated, by whichever decoder
// meets it.
TEST(DuiImageDecode, AChunkCutShortIsRefusedBeforeItsLengthIsAllocated) {
    constexpr std::size_t kBound = 4u << 20;
    testkit::TempDir dir;
    const struct {
        const char* what;
        TestPng kind;
        std::string before;  // after IHDR
        const char* cut;     // the chunk whose length is changed and which the file ends in
        Reader how;
    } cases[] = {
        {"8-bit RGB, image data", {8, 2, 3, {}, {}}, {}, "IDAT", Reader::kPaint},
        {"palette, transparency", PaletteWithTransparency(false), {}, "tRNS", Reader::kPaint},
        {"grey, text",
         {8, 0, 1, {}, {}},
         PngChunkOf("tEXt", std::string("Comment\0something", 17)),
         "tEXt",
         Reader::kPaint},
        {"grey, Exif",
         {8, 0, 1, {}, {}},
         PngChunkOf("eXIf", std::string("MM\0*\0\0\0\x08", 8)),
         "eXIf",
         Reader::kPaint},
        {"interlaced grey, image data", {8, 0, 1, {}, {}, true}, {}, "IDAT", Reader::kPaint},
        {"palette with a colour mask, transparency",
         PaletteWithTransparency(false),
         {},
         "tRNS",
         Reader::kColourMask},
        {"interlaced grey with a colour mask, image data",
         {8, 0, 1, {}, {}, true},
         {},
         "IDAT",
         Reader::kColourMask},
        {"palette as a window's icon, transparency",
         PaletteWithTransparency(false),
         {},
         "tRNS",
         Reader::kWindowIcon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string png = MakePng(c.kind, 40, 24, c.before, {});
        const std::size_t at = ChunkAt(png, c.cut);
        ASSERT_LT(at, png.size());
        std::string length;
        PutBe32(length, 0x7FFFFFFF);
        png.replace(at, 4, length);
        png.resize(at + 8 + 6);
        EXPECT_TRUE(EndsWithin(kBound, false, [&] { return Reads(png, c.how, dir.Sub("icon.png")); }));
    }
}

// The chunks passed over still count where the file ends: a PNG for libspng cut anywhere fails, inside a
// chunk it passes over as well.
TEST(DuiImageDecode, APngForLibspngCutShortFailsWhereverItIsCut) {
    const std::string text = PngChunkOf("zTXt", std::string("Comment\0\0", 9) + ZerosStream(1));
    const std::string note = PngChunkOf("tEXt", std::string("Author\0someone", 14));
    const std::string png = MakePng({8, 0, 1, {}, {}}, 40, 24, text, note);
    const std::size_t text_at = 8 + 25;
    const std::size_t iend_at = png.size() - 12;
    const std::size_t note_at = iend_at - note.size();
    const struct {
        const char* what;
        std::size_t keep;
        bool ok;
    } cases[] = {
        {"whole", png.size(), true},
        {"inside the compressed text", text_at + text.size() / 2, false},
        {"inside the image data", (text_at + text.size() + note_at) / 2, false},
        {"inside the text after the image data", note_at + note.size() - 3, false},
        {"without its end chunk", iend_at, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto image =
            detail::DecodeImage(reinterpret_cast<const unsigned char*>(png.data()), c.keep, 0, error);
        EXPECT_EQ(image != nullptr, c.ok) << error;
    }
}

}  // namespace
