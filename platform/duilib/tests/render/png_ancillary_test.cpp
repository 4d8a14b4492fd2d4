#include <duilib/image.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <testkit/temp_dir.h>
#include <unistd.h>
#include <zlib.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "../../src/image_decode.h"
#include "duilib/testing/golden.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DUI_TEST_HEAP_HOOKS 1
// The sanitizers' allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace {

using namespace DuiLib;

// ---- Holding a decode to a bound of memory ----

#ifdef DUI_TEST_HEAP_HOOKS
// The heap the calling thread holds beyond what it held when counting began, and the most it held.
thread_local bool heap_counting = false;
thread_local std::int64_t heap_now = 0;
thread_local std::int64_t heap_peak = 0;

void CountMalloc(const volatile void*, std::size_t size) {
    if (heap_counting) {
        heap_now += static_cast<std::int64_t>(size);
        heap_peak = std::max(heap_peak, heap_now);
    }
}

void CountFree(const volatile void* p) {
    if (heap_counting) {
        heap_now -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
    }
}
#endif

// Whether `work` succeeds holding no more than `bound` bytes at once. The sanitizers reserve terabytes of
// address space, so under them the heap is counted through their allocation hooks; otherwise `work` runs
// in a child process whose address space is capped at what it maps plus the bound (and leaves nothing
// behind in this one).
::testing::AssertionResult SucceedsWithin(std::size_t bound, const std::function<bool()>& work) {
#ifdef DUI_TEST_HEAP_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree) != 0;
    if (!installed) {
        return ::testing::AssertionFailure() << "the allocation hooks could not be installed";
    }
    heap_now = 0;
    heap_peak = 0;
    heap_counting = true;
    const bool ok = work();
    heap_counting = false;
    if (!ok || heap_peak > static_cast<std::int64_t>(bound)) {
        return ::testing::AssertionFailure()
               << (ok ? "succeeded" : "failed") << " holding up to " << heap_peak << " bytes";
    }
    return ::testing::AssertionSuccess();
#else
    const pid_t child = fork();
    if (child == 0) {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + bound;
        const rlimit limit{cap, cap};
        _exit(setrlimit(RLIMIT_AS, &limit) == 0 && work() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "failed within " << bound << " bytes more address space";
    }
    return ::testing::AssertionSuccess();
#endif
}

// ---- PNGs made chunk by chunk ----

void PutBe32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

std::string PngChunkOf(const char* type, const std::string& data) {
    std::string out;
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    PutBe32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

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

// A zlib stream of `mib` MiB of zeros, about 1 KiB a MiB. Made from the same compressed MiB repeated: a full
// flush starts each MiB afresh, so every one after the first (which carries the stream's header) packs the
// same, and the stream is made without compressing all of it.
std::string ZerosStream(std::uint32_t mib) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    const std::string zeros(1u << 20, '\0');
    std::string out = DeflatePart(z, zeros, Z_FULL_FLUSH);
    const std::string again = DeflatePart(z, zeros, Z_FULL_FLUSH);
    const std::string end = DeflatePart(z, {}, Z_FINISH);
    deflateEnd(&z);
    for (std::uint32_t i = 1; i < mib; ++i) {
        out += again;
    }
    // The final block, then the Adler-32 of the whole: over zeros its sum A stays 1 and B counts the bytes.
    out += end.substr(0, end.size() - 4);
    PutBe32(out, ((static_cast<std::uint64_t>(mib) << 20) % 65521) << 16 | 1);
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
};

// A PNG of w x h whose pixel bytes come from the position; `before` goes after IHDR, `after` after IDAT.
std::string MakePng(const TestPng& kind, int w, int h, const std::string& before, const std::string& after) {
    std::string ihdr;
    PutBe32(ihdr, static_cast<std::uint32_t>(w));
    PutBe32(ihdr, static_cast<std::uint32_t>(h));
    ihdr += std::string{static_cast<char>(kind.depth), static_cast<char>(kind.colour), 0, 0, 0};
    std::string rows;
    for (int y = 0; y < h; ++y) {
        rows.push_back(0);  // no filter
        for (int i = 0; i < w * kind.bytes_per_pixel; ++i) {
            rows.push_back(kind.colour == 3 ? static_cast<char>((i + y) % 16)
                                            : static_cast<char>((i * 37 + y * 101 + i * y) & 0xFF));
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

// A PNG that is not 8-bit RGB or RGBA goes to libspng, which inflated compressed text and colour profiles
// whatever they came to. None of them changes the pixels, so none is inflated: an image whose text or
// profile inflates to 256 MiB decodes within a few MiB, to the pixels cairo's reader gives.
TEST(DuiImageDecode, CompressedTextAndProfilesInAPngAreNotInflated) {
    constexpr std::uint32_t kBombMiB = 256;
    constexpr std::size_t kBound = 4u << 20;
    const std::string zeros = ZerosStream(kBombMiB);
    ASSERT_EQ(InflatedSize(zeros), std::uint64_t{kBombMiB} << 20);
    std::string palette;
    std::string alphas;
    for (int i = 0; i < 16; ++i) {
        palette += {static_cast<char>(i * 16), static_cast<char>(255 - i * 16), static_cast<char>(i * 40)};
        alphas.push_back(static_cast<char>(i * 17));
    }
    const struct {
        const char* what;
        TestPng kind;
    } images[] = {
        {"grey", {8, 0, 1, {}, {}}},
        {"palette with transparency", {8, 3, 1, palette, alphas}},
        {"16-bit RGBA", {16, 6, 8, {}, {}}},
    };
    const struct {
        const char* what;
        std::string before, after;  // around the image data
    } bombs[] = {
        {"zTXt", PngChunkOf("zTXt", std::string("Comment\0\0", 9) + zeros), {}},
        {"iTXt after the image data", {}, PngChunkOf("iTXt", std::string("Comment\0\1\0\0\0", 12) + zeros)},
        {"iCCP", PngChunkOf("iCCP", std::string("ICC profile\0\0", 13) + zeros), {}},
    };
    testkit::TempDir dir;
    for (const auto& image : images) {
        for (const auto& bomb : bombs) {
            SCOPED_TRACE(std::string(image.what) + ", " + bomb.what);
            const std::string png = MakePng(image.kind, 40, 24, bomb.before, bomb.after);
            std::string error;
            std::unique_ptr<TImageInfo> ours;
            const auto decode = [&] {
                ours = detail::DecodeImage(reinterpret_cast<const unsigned char*>(png.data()), png.size(), 0,
                                           error);
                return ours != nullptr;
            };
            EXPECT_TRUE(SucceedsWithin(kBound, decode)) << error;
            if (!ours) {
                decode();  // decoded in a child process
            }
            ASSERT_TRUE(ours) << error;
            testkit::WriteFile(dir.Sub("bomb.png"), png);
            EXPECT_TRUE(duitest::SameAsCairosPng(ours->surface, dir.Sub("bomb.png")));
        }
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
