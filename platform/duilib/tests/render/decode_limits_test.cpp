// Images whose decoding would cost far more than their files show: JPEGs of endlessly repeated scans (also
// hidden behind markers the decoder passes over), and window icons that declare sizes no window manager
// shows.
#include <duilib/image.h>
#include <duilib/window.h>
#include <gtest/gtest.h>
#include <testkit/temp_dir.h>

#include <cairo.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include "../../src/image_decode.h"
#include "duilib/testing/golden.h"
#include "image_test_support.h"

namespace {

using namespace DuiLib;
using duitest::EndsWithin;

constexpr std::size_t kBound = 4u << 20;

std::uint32_t Uniform(int, int) {
    return 0xFF808080;
}

std::uint32_t Pattern(int x, int y) {
    return 0xFF000000u | std::uint32_t(x * 5 % 256) << 16 | std::uint32_t(y * 3 % 256) << 8 |
           std::uint32_t((x ^ y) * 7 % 256);
}

// How a JPEG is coded beyond its kind: a restart marker after every `restart_mcus` MCUs (none: 0),
// arithmetic coding in place of Huffman's, colour at full resolution (4:4:4) in place of 4:2:0.
struct Coding {
    unsigned restart_mcus = 0;
    bool arithmetic = false;
    bool full_chroma = false;
};

// A JPEG as libjpeg writes it: grey (1 component) or colour (3), baseline or with libjpeg's progression
// (6 scans for grey, 10 for colour).
std::string EncodeJpeg(int w, int h, int components, bool progressive, std::uint32_t (*fn)(int, int),
                       const Coding& coding = {}) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.restart_interval = coding.restart_mcus;
    c.arith_code = coding.arithmetic ? TRUE : FALSE;
    if (coding.full_chroma) {
        c.comp_info[0].h_samp_factor = 1;
        c.comp_info[0].v_samp_factor = 1;
    }
    if (progressive) {
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(w) * components);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = fn(x, y);
            if (components == 1) {
                row[x] = static_cast<JSAMPLE>(p & 0xFF);
            } else {
                row[std::size_t(x) * 3] = static_cast<JSAMPLE>(p >> 16 & 0xFF);
                row[std::size_t(x) * 3 + 1] = static_cast<JSAMPLE>(p >> 8 & 0xFF);
                row[std::size_t(x) * 3 + 2] = static_cast<JSAMPLE>(p & 0xFF);
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return jpeg;
}

// How many scan headers a JPEG written by libjpeg has: its table segments never hold FF DA, and its
// entropy-coded data holds no FF but before a zero or a marker.
int ScanCount(const std::string& jpeg) {
    int count = 0;
    for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos;
         at = jpeg.find("\xFF\xDA", at + 2)) {
        ++count;
    }
    return count;
}

// A progressive JPEG with its last scan (a refinement of every block, a few bytes for a uniform image)
// repeated before the end marker until it has `scans` scans: the tables in force stay those of the last
// scan, and libjpeg-turbo only warns about the repeated refinement.
std::string WithScans(const std::string& progressive, int scans) {
    const std::size_t last = progressive.rfind("\xFF\xDA");
    const std::size_t end = progressive.size() - 2;
    const std::string unit = progressive.substr(last, end - last);
    std::string out = progressive.substr(0, end);
    for (int n = ScanCount(progressive); n < scans; ++n) {
        out += unit;
    }
    return out + "\xFF\xD9";
}

unsigned Be16At(const std::string& data, std::size_t at) {
    return unsigned(static_cast<unsigned char>(data[at])) << 8 | static_cast<unsigned char>(data[at + 1]);
}

// A marker and a two-byte length, as a segment begins.
std::string SegmentStart(unsigned char marker, std::size_t length) {
    return {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
            static_cast<char>(length & 0xFF)};
}

// A progressive JPEG with a restart interval, its last scan repeated until it has `scans` scans, every
// repeat hidden from a walk that takes each marker for a segment: in the entropy-coded data of each scan,
// at its start or after its first restart marker, stands `marker` (one below SOF0, reserved) with a length
// that spans the next scan's header. libjpeg's entropy decoder stops at the marker and decodes the rest of
// that restart interval as empty; at the boundary its resynchronisation passes over the marker byte by byte,
// whatever length follows, and finds the next scan header, leaving the rest of the scan empty. So it decodes
// every scan, each walking every block of the image.
std::string WithHiddenScans(const std::string& progressive, int scans, unsigned char marker,
                            bool after_restart) {
    const std::size_t last = progressive.rfind("\xFF\xDA");
    std::size_t split = last + 2 + Be16At(progressive, last + 2);
    if (after_restart) {
        split = progressive.find("\xFF\xD0", split) + 2;
    }
    // A scan header and what the decoder reads of the scan before it meets the marker.
    const std::string unit = progressive.substr(last, split - last);
    std::string out = progressive.substr(0, split);
    for (int n = ScanCount(progressive); n < scans; ++n) {
        out += SegmentStart(marker, 2 + unit.size()) + unit;
    }
    return out + progressive.substr(split);
}

// A stray marker below SOF0 (FF 05, as a flipped bit makes one) in front of the second restart marker, with
// a byte after it that a walk taking it for a segment reads as a length far beyond the file. libjpeg meets
// it at the restart boundary, passes over it to the restart marker and decodes on.
std::string WithStrayMarker(const std::string& jpeg) {
    const std::size_t restart = jpeg.find("\xFF\xD1", jpeg.find("\xFF\xDA"));
    std::string damaged = jpeg;
    damaged.insert(restart, "\xFF\x05\x7F");
    return damaged;
}

// libjpeg's error handling for the reference decoding: nothing printed, a failure jumps back.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->back, 1);
}

void Silent(j_common_ptr) {}

// Decodes a JPEG through libjpeg itself, driven as SDL2_image drives it (the library's defaults, RGB out, up
// to jpeg_finish_decompress), into `rgb`. The scans libjpeg decoded; -1 when it fails on the data.
int DecodeWithLibjpeg(const std::string& jpeg, std::vector<unsigned char>& rgb, int& width, int& height) {
    JpegFailure failure;
    jpeg_decompress_struct d;
    d.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JumpBack;
    failure.manager.output_message = Silent;
    jpeg_create_decompress(&d);
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_decompress(&d);
        return -1;
    }
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    width = static_cast<int>(d.output_width);
    height = static_cast<int>(d.output_height);
    rgb.resize(std::size_t(width) * height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb.data() + std::size_t(d.output_scanline) * width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    const int scans = d.input_scan_number;
    jpeg_destroy_decompress(&d);
    return scans;
}

using Surface = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

// What libjpeg itself makes of a JPEG: the scans it decodes and the image as an opaque ARGB32 surface
// (null when it fails on the data).
struct LibjpegImage {
    int scans = -1;
    Surface image{nullptr, cairo_surface_destroy};
};

LibjpegImage DecodedByLibjpeg(const std::string& jpeg) {
    LibjpegImage out;
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
    out.scans = DecodeWithLibjpeg(jpeg, rgb, width, height);
    if (out.scans < 0) {
        return out;
    }
    out.image.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_surface_flush(out.image.get());
    unsigned char* pixels = cairo_image_surface_get_data(out.image.get());
    const int stride = cairo_image_surface_get_stride(out.image.get());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = rgb.data() + (std::size_t(y) * width + x) * 3;
            row[x] = 0xFF000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        }
    }
    cairo_surface_mark_dirty(out.image.get());
    return out;
}

std::unique_ptr<TImageInfo> Decode(const std::string& data, std::string& error) {
    return detail::DecodeImage(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0, error);
}

bool LoadsAsIcon(const std::string& path) {
    return LoadIconFile(std::filesystem::path(path).wstring()) != nullptr;
}

// Progressive JPEGs as encoders write them decode to the pixels of the same image written without
// progression; the ceiling on scans lies far above what they hold.
TEST(DuiJpegScans, ProgressiveJpegsDecodeAsTheirBaselineTwins) {
    const struct {
        const char* what;
        int components;
        int scans;
    } cases[] = {{"grey", 1, 6}, {"colour", 3, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string progressive = EncodeJpeg(61, 37, c.components, true, Pattern);
        ASSERT_EQ(ScanCount(progressive), c.scans);
        std::string error;
        const auto baseline = Decode(EncodeJpeg(61, 37, c.components, false, Pattern), error);
        ASSERT_TRUE(baseline) << error;
        const auto ours = Decode(progressive, error);
        ASSERT_TRUE(ours) << error;
        EXPECT_TRUE(duitest::SameSurfaces(ours->surface, baseline->surface));
    }
}

// Each scan makes the decoder walk every block of the image again however few bytes it has: a JPEG of more
// scans than encoders write is refused from its headers, before any of it is decoded. 20,000 scans of a
// 2048 x 2048 image are refused at once, holding nothing like the image; 100 scans are still decoded.
TEST(DuiJpegScans, AJpegOfEndlesslyRepeatedScansIsRefusedBeforeDecoding) {
    const std::string grey = EncodeJpeg(64, 64, 1, true, Uniform);
    const struct {
        const char* what;
        std::string jpeg;
        bool decoded;
    } cases[] = {
        {"100 scans", WithScans(grey, 100), true},
        {"101 scans", WithScans(grey, 101), false},
        {"20,000 scans of a colour image", WithScans(EncodeJpeg(64, 64, 3, true, Uniform), 20000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto image = Decode(c.jpeg, error);
        EXPECT_EQ(image != nullptr, c.decoded) << error;
        if (!c.decoded) {
            EXPECT_NE(error.find("scans refused"), std::string::npos) << error;
        }
    }
    const std::string hostile = WithScans(EncodeJpeg(2048, 2048, 1, true, Uniform), 20000);
    EXPECT_TRUE(EndsWithin(kBound, false, [&] {
        std::string error;
        return Decode(hostile, error) != nullptr;
    }));
}

// JPEGs as encoders write them, and one damaged as a file on the network may be, decode pixel for pixel as
// libjpeg itself decodes them: the walk that counts scans refuses none of them, restart markers, arithmetic
// coding and a stray marker the decoder passes over included.
TEST(DuiJpegScans, JpegsLibjpegDecodesDecodeAsLibjpegDecodesThem) {
    const struct {
        const char* what;
        std::string jpeg;
        int scans;
    } cases[] = {
        {"baseline grey", EncodeJpeg(61, 37, 1, false, Pattern), 1},
        {"baseline colour", EncodeJpeg(61, 37, 3, false, Pattern), 1},
        {"progressive grey", EncodeJpeg(61, 37, 1, true, Pattern), 6},
        {"progressive colour", EncodeJpeg(61, 37, 3, true, Pattern), 10},
        {"progressive colour at full resolution (4:4:4)",
         EncodeJpeg(61, 37, 3, true, Pattern, {.full_chroma = true}), 10},
        {"baseline, a restart marker after every MCU",
         EncodeJpeg(61, 37, 3, false, Pattern, {.restart_mcus = 1}), 1},
        {"progressive, a restart marker after every MCU",
         EncodeJpeg(61, 37, 3, true, Pattern, {.restart_mcus = 1}), 10},
        {"arithmetic coding, baseline", EncodeJpeg(61, 37, 3, false, Pattern, {.arithmetic = true}), 1},
        {"arithmetic coding, progressive, restart markers",
         EncodeJpeg(61, 37, 3, true, Pattern, {.restart_mcus = 3, .arithmetic = true}), 10},
        {"a stray reserved marker in a baseline scan",
         WithStrayMarker(EncodeJpeg(61, 37, 3, false, Pattern, {.restart_mcus = 2})), 1},
        {"a stray reserved marker in a progressive scan",
         WithStrayMarker(EncodeJpeg(61, 37, 1, true, Pattern, {.restart_mcus = 4})), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LibjpegImage reference = DecodedByLibjpeg(c.jpeg);
        ASSERT_EQ(reference.scans, c.scans);
        std::string error;
        const auto ours = Decode(c.jpeg, error);
        EXPECT_TRUE(ours) << error;
        if (ours) {
            EXPECT_TRUE(duitest::SameSurfaces(ours->surface, reference.image.get()));
        }
    }
}

// Scans hidden behind a marker that libjpeg passes over byte by byte (with a restart interval set, one below
// SOF0 in a scan's entropy-coded data, whatever length follows it) are counted where libjpeg finds and
// decodes them: 100 still decode, 101 are refused, and 20,000 scans of a 2048 x 2048 image are refused at
// once, holding nothing like the image, as in the window's icon (DuiWindowIcon.*).
TEST(DuiJpegScans, ScansHiddenBehindMarkersTheDecoderPassesOverAreCounted) {
    const std::string grey = EncodeJpeg(64, 64, 1, true, Uniform, {.restart_mcus = 16});
    const struct {
        const char* what;
        unsigned char marker;
        bool after_restart;
    } cases[] = {
        {"FF 02 at the start of each scan", 0x02, false},
        {"FF BF at the start of each scan", 0xBF, false},
        {"FF 02 after each scan's first restart marker", 0x02, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int scans : {100, 101, 20000}) {
            SCOPED_TRACE(std::to_string(scans) + " scans");
            const std::string jpeg = WithHiddenScans(grey, scans, c.marker, c.after_restart);
            ASSERT_EQ(DecodedByLibjpeg(jpeg).scans, scans) << "libjpeg decodes every hidden scan";
            std::string error;
            const auto image = Decode(jpeg, error);
            if (scans <= 100) {
                EXPECT_TRUE(image) << error;
            } else {
                EXPECT_FALSE(image);
                EXPECT_EQ(error, "JPEG of more than 100 scans refused");
            }
        }
        const std::string hostile =
            WithHiddenScans(EncodeJpeg(2048, 2048, 1, true, Uniform, {.restart_mcus = 1024}), 20000, c.marker,
                            c.after_restart);
        EXPECT_TRUE(EndsWithin(kBound, false, [&] {
            std::string error;
            return Decode(hostile, error) != nullptr;
        }));
    }
}

// A PNG of the given size whose image data is a few bytes: 66 bytes for any size.
std::string TinyPng(std::uint32_t w, std::uint32_t h) {
    std::string header;
    duitest::PutBe32(header, w);
    duitest::PutBe32(header, h);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + duitest::PngChunkOf("IHDR", header) +
           duitest::PngChunkOf("IDAT", std::string("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9)) +
           duitest::PngChunkOf("IEND", {});
}

// An icon file of one entry holding `image`, its directory saying 16 x 16.
std::string IconOf(const std::string& image) {
    std::string ico("\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x20\x00", 14);
    ico += std::string(8, '\0');
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t v = i == 0 ? static_cast<std::uint32_t>(image.size()) : 22u;
        for (int shift = 0; shift < 32; shift += 8) {
            ico[14 + i * 4 + shift / 8] = static_cast<char>(v >> shift & 0xFF);
        }
    }
    return ico + image;
}

// A bitmap header (the start of an ICO entry or of a BMP file's pixels) of w x h, 32 bits a pixel.
std::string BitmapInfo(std::int32_t w, std::int32_t h) {
    std::string info(40, '\0');
    const std::uint32_t fields[] = {40, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    for (int i = 0; i < 3; ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            info[i * 4 + shift / 8] = static_cast<char>(fields[i] >> shift & 0xFF);
        }
    }
    info[12] = 1;   // planes
    info[14] = 32;  // bits a pixel
    return info;
}

// A small baseline JPEG whose frame header says w x h.
std::string JpegDeclaring(int w, int h) {
    std::string jpeg = EncodeJpeg(16, 16, 1, false, Pattern);
    const std::size_t frame = jpeg.find("\xFF\xC0");
    jpeg[frame + 5] = static_cast<char>(h >> 8);
    jpeg[frame + 6] = static_cast<char>(h & 0xFF);
    jpeg[frame + 7] = static_cast<char>(w >> 8);
    jpeg[frame + 8] = static_cast<char>(w & 0xFF);
    return jpeg;
}

// The window's icon passes the check every image passes, with the sides an icon may have: whatever lies
// under the icon's name is refused from its header at once, holding nothing like the size it declares, and
// the window goes on without an icon. Icons of sizes a desktop shows still load.
TEST(DuiWindowIcon, AnIconIsCheckedBeforeItIsDecoded) {
    testkit::TempDir dir;
    const struct {
        const char* what;
        std::string data;
    } refused[] = {
        {"66-byte PNG declaring 16384 x 16384", TinyPng(16384, 16384)},
        {"66-byte PNG declaring 8000 x 8000", TinyPng(8000, 8000)},
        {"icon of a PNG entry declaring 16384 x 16384", IconOf(TinyPng(16384, 16384))},
        {"icon of a bitmap entry declaring 8000 x 8000",
         IconOf(BitmapInfo(8000, 16000) + std::string(64, '\0'))},
        {"JPEG declaring 8000 x 8000", JpegDeclaring(8000, 8000)},
        {"JPEG of 20,000 scans", WithScans(EncodeJpeg(64, 64, 1, true, Uniform), 20000)},
        {"JPEG of 20,000 scans hidden behind FF 02",
         WithHiddenScans(EncodeJpeg(64, 64, 1, true, Uniform, {.restart_mcus = 16}), 20000, 0x02, false)},
        {"BMP declaring 8000 x 8000",
         std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0", 14) + BitmapInfo(8000, 8000) + std::string(64, '\0')},
    };
    int n = 0;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Sub("refused" + std::to_string(n++) + "/icon.ico");
        testkit::WriteFile(path, c.data);
        EXPECT_TRUE(EndsWithin(kBound, false, [&] { return LoadsAsIcon(path); }));
    }

    duitest::WritePng(dir.Sub("largest.png"), detail::kMaxIconSide, 8, Pattern);
    duitest::WritePng(dir.Sub("too_wide.png"), detail::kMaxIconSide + 1, 8, Pattern);
    testkit::WriteFile(dir.Sub("bitmap.ico"),
                       IconOf(BitmapInfo(2, 4) + std::string(16, '\x7F') + std::string(8, '\0')));
    testkit::WriteFile(dir.Sub("photo.ico"), EncodeJpeg(48, 48, 3, true, Pattern));
    EXPECT_TRUE(LoadsAsIcon(dir.Sub("largest.png")));
    EXPECT_FALSE(LoadsAsIcon(dir.Sub("too_wide.png")));
    EXPECT_TRUE(LoadsAsIcon(dir.Sub("bitmap.ico")));
    EXPECT_TRUE(LoadsAsIcon(dir.Sub("photo.ico")));
}

}  // namespace
