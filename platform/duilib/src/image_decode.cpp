#include "image_decode.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <cairo.h>
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pulib/files.h"
#include "pulib/strings.h"

namespace DuiLib::detail {

namespace {

unsigned Be16(const unsigned char* p) {
    return (unsigned(p[0]) << 8) | p[1];
}
std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
unsigned Le16(const unsigned char* p) {
    return p[0] | (unsigned(p[1]) << 8);
}
std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool ReadPng(const unsigned char* data, std::size_t size, int& width, int& height) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (size < 24 || std::memcmp(data, kPngSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) {
        return false;
    }
    const std::uint32_t w = Be32(data + 16);
    const std::uint32_t h = Be32(data + 20);
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// Walks the segments of a JPEG from its start marker. The size comes from the frame header; `scan` (when
// given) receives the offset of the first scan header, and the walk goes on to it. False when the data is
// no JPEG or the headers are cut short.
bool ReadJpeg(const unsigned char* data, std::size_t size, int& width, int& height,
              std::size_t* scan = nullptr) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    bool have_frame = false;
    std::size_t i = 2;
    while (i + 4 <= size) {
        if (data[i] != 0xFF) {
            return false;
        }
        const unsigned marker = data[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xDA) {
            if (scan) {
                *scan = i;
            }
            return have_frame;
        }
        if (marker == 0xD9) {
            return false;
        }
        const unsigned length = Be16(data + i + 2);
        if (length < 2) {
            return false;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !have_frame) {
            if (i + 9 > size || length < 7) {
                return false;
            }
            height = static_cast<int>(Be16(data + i + 5));
            width = static_cast<int>(Be16(data + i + 7));
            have_frame = true;
            if (!scan) {
                return true;
            }
        }
        i += 2 + length;
    }
    return false;
}

// Whether libjpeg, meeting this marker after the first scan header, looks on for the next marker byte by
// byte, reading no length after it. Its entropy decoder stops at any marker but FF 00 (a stuffed FF) and
// leaves it to the restart logic or, at the end of the scan, to the marker reader: TEM and the restart
// markers have no parameters; a marker below SOF0 (0x02..0xBF, reserved) is passed over by the
// resynchronisation at a restart boundary (jpeg_resync_to_restart scans on to the next marker, whatever
// length seems to follow it) and fails the decoder where the marker reader meets it; SOI there fails it too.
// The other markers it reads by their length, ends the image at (EOI) or fails at (a second frame header,
// the extensions' markers), so jumping over them by their length skips nothing it would read.
bool DecoderPassesOver(unsigned marker) {
    return marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD8);
}

// Where the next marker after `from` starts that the decoder reads by its length or that ends the image,
// found as libjpeg finds it (next_marker): past entropy-coded data, fill bytes, stray bytes and the markers
// it passes over. Each byte is looked at once. 0 when the data ends first.
std::size_t NextJpegMarker(const unsigned char* data, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i < size; ++i) {
        if (data[i] != 0xFF) {
            continue;
        }
        std::size_t at = i;
        while (at + 1 < size && data[at + 1] == 0xFF) {
            ++at;
        }
        if (at + 1 >= size) {
            return 0;
        }
        if (!DecoderPassesOver(data[at + 1])) {
            return at;
        }
        i = at + 1;
    }
    return 0;
}

// Each scan of a progressive JPEG makes the decoder walk every block of the components it holds, however
// few bytes the scan has: an end-of-band run over all blocks is a scan of a few dozen bytes, and nothing
// in the format limits how often scans repeat (libjpeg-turbo warns about a repeated refinement and decodes
// on). Encoders write far fewer: libjpeg's progression 6 scans for grey, 10 for colour and at most 60 for
// its 10 components, mozjpeg's and jpegtran's scripts a few dozen. A fixed ceiling, not one per component,
// since a scan may cover every component at once: at the pixel cap (kMaxImagePixels, a million blocks a
// component) a scan costs SDL2_image's decoder about 8 ms a component, so 100 scans stay within a few
// seconds, where the 170,000 scans that fit in a 16 MiB file would hold the painting thread for tens of
// minutes.
constexpr int kMaxJpegScans = 100;

// A JPEG decoder fills what is missing at the end with grey and reports success: a file cut short is
// recognised by its missing end marker. After the first scan header the walk finds the markers where the
// decoder finds them: it jumps over a segment by its length only where the decoder reads it so (scan
// headers, tables, APPn, COM...) and looks for the next marker byte by byte past everything else, so a scan
// header behind a marker the decoder passes over (FF 02 and a "length" spanning whole scans, after a
// restart interval is set) is counted as the decoder will decode it. A JPEG of too many scans is refused
// before anything of it is decoded.
bool CheckJpegScans(const unsigned char* data, std::size_t size, std::string& error) {
    int width = 0;
    int height = 0;
    std::size_t at = 0;
    if (!ReadJpeg(data, size, width, height, &at)) {
        error = "JPEG data cut short";
        return false;
    }
    int scans = 0;
    for (;;) {
        const unsigned marker = data[at + 1];
        if (marker == 0xD9) {
            return true;
        }
        if (size - at < 4 || Be16(data + at + 2) < 2 || size - at - 2 < Be16(data + at + 2)) {
            error = "JPEG data cut short";
            return false;
        }
        if (marker == 0xDA && ++scans > kMaxJpegScans) {
            error = "JPEG of more than " + std::to_string(kMaxJpegScans) + " scans refused";
            return false;
        }
        at = NextJpegMarker(data, size, at + 2 + Be16(data + at + 2));
        if (at == 0) {
            error = "JPEG data cut short";
            return false;
        }
    }
}

bool ReadIco(const unsigned char* data, std::size_t size, int& width, int& height) {
    if (size < 6 || Le16(data) != 0 || Le16(data + 2) != 1) {
        return false;
    }
    const unsigned count = Le16(data + 4);
    if (count == 0 || 6 + std::size_t(count) * 16 > size) {
        return false;
    }
    width = 0;
    height = 0;
    for (unsigned n = 0; n < count; ++n) {
        const unsigned char* entry = data + 6 + std::size_t(n) * 16;
        int w = entry[0] == 0 ? 256 : entry[0];
        int h = entry[1] == 0 ? 256 : entry[1];
        // The decoder trusts the header of the entry's own data, not the directory: read that one.
        const std::uint32_t bytes = Le32(entry + 8);
        const std::uint32_t offset = Le32(entry + 12);
        if (offset >= size || bytes > size - offset) {
            return false;
        }
        const unsigned char* image = data + offset;
        if (bytes >= 8 && std::memcmp(image, kPngSignature, 8) == 0) {
            if (!ReadPng(image, bytes, w, h)) {
                return false;
            }
        } else if (bytes >= 12) {
            const std::int32_t bw = static_cast<std::int32_t>(Le32(image + 4));
            const std::int32_t bh = static_cast<std::int32_t>(Le32(image + 8));
            if (bw <= 0 || bh == 0 || bh == INT32_MIN) {
                return false;
            }
            w = bw;
            h = (bh < 0 ? -bh : bh) / 2;  // the height counts the colour and the mask rows
        } else {
            return false;
        }
        width = std::max(width, w);
        height = std::max(height, h);
    }
    return true;
}

void EnsureImageLibrary() {
    static const bool ready = [] {
        IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
        return true;
    }();
    (void)ready;
}

// Whether any pixel of an image surface is not fully opaque.
bool HasAlpha(cairo_surface_t* surface) {
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        return false;
    }
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + std::size_t(y) * stride);
        if (std::any_of(row, row + width, [](std::uint32_t p) { return (p >> 24) != 0xFF; })) {
            return true;
        }
    }
    return false;
}

// Whether the pixels need a chunk of this type: the critical ones (the header, the palette, the image data
// and its end) and the transparency. No decoder here asks for gamma or colour conversion, so the other
// ancillary chunks change no pixel; compressed text (zTXt, iTXt) and colour profiles (iCCP) among them are
// what the decoders would inflate before the pixels: libspng whatever they come to (a file of 1 MB took
// 1 GB), libpng each up to 8 MB, a thousand of them.
bool PixelsNeed(const unsigned char* type) {
    return (type[0] & 0x20) == 0 || std::memcmp(type, "tRNS", 4) == 0;
}

// The end of the chunk at `at`, its CRC included; 0 when its header or its data are cut short.
std::size_t ChunkEndAt(const unsigned char* data, std::size_t size, std::size_t at) {
    if (size - at < 12) {
        return 0;
    }
    const std::uint32_t length = Be32(data + at);
    return length <= 0x7FFFFFFF && size - at - 12 >= length ? at + 12 + length : 0;
}

// What every PNG decoder reads of a PNG (the fast path reads only the image data and passes over the rest
// itself): the signature and the chunks the pixels need, in their order; the others are passed over unread.
// A chunk cut short is handed over as it is, for the decoder to refuse.
class PixelChunks {
public:
    PixelChunks(const unsigned char* data, std::size_t size)
        : data_(data), size_(size), chunk_end_(std::min<std::size_t>(8, size)) {}

    // Hands over up to `length` bytes to `out` (passes over them when it is null); fewer only at the end.
    std::size_t Read(unsigned char* out, std::size_t length) {
        std::size_t done = 0;
        while (done < length) {
            if (at_ == chunk_end_) {
                std::size_t end = ChunkEndAt(data_, size_, at_);
                while (end != 0 && !PixelsNeed(data_ + at_ + 4)) {
                    at_ = end;
                    end = ChunkEndAt(data_, size_, at_);
                }
                chunk_end_ = end != 0 ? end : size_;
            }
            const std::size_t n = std::min(length - done, chunk_end_ - at_);
            if (n == 0) {
                break;
            }
            if (out) {
                std::memcpy(out + done, data_ + at_, n);
            }
            at_ += n;
            done += n;
        }
        position_ += done;
        return done;
    }

    // How many bytes have been handed over.
    std::size_t Position() const { return position_; }

    void Rewind() { *this = PixelChunks(data_, size_); }

    // Whether the chunks are whole up to the end chunk.
    bool Whole() const {
        std::size_t at = std::min<std::size_t>(8, size_);
        for (std::size_t end = ChunkEndAt(data_, size_, at); end != 0; end = ChunkEndAt(data_, size_, at)) {
            if (std::memcmp(data_ + at + 4, "IEND", 4) == 0) {
                return true;
            }
            at = end;
        }
        return false;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;     // the next byte handed over
    std::size_t chunk_end_;  // the end of what is being handed over: the signature, then a chunk
    std::size_t position_ = 0;
};

cairo_status_t ReadPixelChunksForCairo(void* closure, unsigned char* out, unsigned int length) {
    return static_cast<PixelChunks*>(closure)->Read(out, length) == length ? CAIRO_STATUS_SUCCESS
                                                                           : CAIRO_STATUS_READ_ERROR;
}

int ReadPixelChunksForSpng(spng_ctx*, void* user, void* out, std::size_t length) {
    return static_cast<PixelChunks*>(user)->Read(static_cast<unsigned char*>(out), length) == length
               ? 0
               : SPNG_IO_EOF;
}

// SDL's stream over a PNG's pixel chunks.
PixelChunks& ChunksOf(SDL_RWops* rw) {
    return *static_cast<PixelChunks*>(rw->hidden.unknown.data1);
}

Sint64 SizeOfPixelChunks(SDL_RWops* rw) {
    PixelChunks whole = ChunksOf(rw);
    whole.Rewind();
    return static_cast<Sint64>(whole.Read(nullptr, SIZE_MAX));
}

Sint64 SeekPixelChunks(SDL_RWops* rw, Sint64 offset, int whence) {
    PixelChunks& chunks = ChunksOf(rw);
    Sint64 target = offset;
    if (whence == RW_SEEK_CUR) {
        target += static_cast<Sint64>(chunks.Position());
    } else if (whence == RW_SEEK_END) {
        target += SizeOfPixelChunks(rw);
    } else if (whence != RW_SEEK_SET) {
        return SDL_SetError("unknown seek origin");
    }
    // As SDL's memory streams: a position outside the data is taken as its nearest end.
    const std::size_t to = static_cast<std::size_t>(std::max<Sint64>(target, 0));
    if (to < chunks.Position()) {
        chunks.Rewind();
    }
    chunks.Read(nullptr, to - chunks.Position());
    return static_cast<Sint64>(chunks.Position());
}

std::size_t ReadPixelChunksForSdl(SDL_RWops* rw, void* out, std::size_t size, std::size_t count) {
    if (size == 0) {
        return 0;
    }
    count = std::min(count, SIZE_MAX / size);
    return ChunksOf(rw).Read(static_cast<unsigned char*>(out), size * count) / size;
}

std::size_t WritePixelChunks(SDL_RWops*, const void*, std::size_t, std::size_t) {
    SDL_SetError("an image stream is read only");
    return 0;
}

int ClosePixelChunks(SDL_RWops* rw) {
    delete &ChunksOf(rw);
    SDL_FreeRW(rw);
    return 0;
}

// Interlaced PNGs (rare in skins, never in frame animations) go through cairo's libpng reader.
std::unique_ptr<TImageInfo> DecodePngCairo(const unsigned char* data, std::size_t size, int width, int height,
                                           std::string& error) {
    PixelChunks source(data, size);
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPixelChunksForCairo, &source);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot decode: ") + cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    if (cairo_image_surface_get_width(surface) != width ||
        cairo_image_surface_get_height(surface) != height) {
        cairo_surface_destroy(surface);
        error = "the decoded image differs from its header";
        return nullptr;
    }
    auto info = std::make_unique<TImageInfo>();
    info->nX = width;
    info->nY = height;
    info->surface = surface;
    info->bAlpha = HasAlpha(surface);
    return info;
}

struct SpngCtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The common PNG of skins and frame animations (8-bit RGB or RGBA, not interlaced, no palette and no
// transparency chunk) decoded with libdeflate, which inflates several times faster than zlib (which libpng
// and libspng use); the rows are unfiltered in place and converted straight into the surface. Anything
// else, or anything this walk does not expect, goes to libspng, which also gives the error.
struct PngChunk {
    std::uint32_t length;
    const unsigned char* type;
    const unsigned char* data;
};

// The chunk at `at`, its CRC checked; false when it is cut short or its CRC is wrong.
bool ReadChunk(const unsigned char* data, std::size_t size, std::size_t at, PngChunk& chunk) {
    if (size - at < 12) {
        return false;
    }
    chunk.length = Be32(data + at);
    if (chunk.length > 0x7FFFFFFF || size - at - 12 < chunk.length) {
        return false;
    }
    chunk.type = data + at + 4;
    chunk.data = data + at + 8;
    return libdeflate_crc32(0, chunk.type, chunk.length + 4) == Be32(chunk.data + chunk.length);
}

// Adds the filtered row `cur` (n bytes, bpp bytes a pixel) to its predictor from the row above (`prev`).
template <int bpp>
bool Unfilter(unsigned char* cur, const unsigned char* prev, std::size_t n, unsigned filter) {
    switch (filter) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < n; ++i) {
                cur[i] = static_cast<unsigned char>(cur[i] + cur[i - bpp]);
            }
            return true;
        case 2:
            for (std::size_t i = 0; i < n; ++i) {
                cur[i] = static_cast<unsigned char>(cur[i] + prev[i]);
            }
            return true;
        case 3:
            for (std::size_t i = 0; i < bpp; ++i) {
                cur[i] = static_cast<unsigned char>(cur[i] + (prev[i] >> 1));
            }
            for (std::size_t i = bpp; i < n; ++i) {
                cur[i] = static_cast<unsigned char>(cur[i] + ((cur[i - bpp] + prev[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < bpp; ++i) {
                cur[i] = static_cast<unsigned char>(cur[i] + prev[i]);
            }
            for (std::size_t i = bpp; i < n; ++i) {
                const int a = cur[i - bpp];
                const int b = prev[i];
                const int c = prev[i - bpp];
                const int pa = std::abs(b - c);
                const int pb = std::abs(a - c);
                const int pc = std::abs(a + b - 2 * c);
                const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                cur[i] = static_cast<unsigned char>(cur[i] + predictor);
            }
            return true;
        default:
            return false;
    }
}

// cairo's own premultiplication (its PNG reader's), so every decoder gives the same pixels.
inline std::uint32_t Premultiply(std::uint32_t alpha, std::uint32_t colour) {
    const std::uint32_t t = alpha * colour + 0x80;
    return ((t >> 8) + t) >> 8;
}

// Converts one row of RGBA8 (bpp 4) or RGB8 (bpp 3) into ARGB32 / RGB24; `all_alpha` ANDs the alphas.
template <int bpp>
void ConvertRow(const unsigned char* in, std::uint32_t* out, int width, std::uint32_t& all_alpha) {
    for (int x = 0; x < width; ++x, in += bpp) {
        const std::uint32_t rgb = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        if constexpr (bpp == 3) {
            out[x] = 0xFF000000u | rgb;
        } else {
            const std::uint32_t a = in[3];
            all_alpha &= a;
            if (a == 0xFF) {
                out[x] = 0xFF000000u | rgb;
            } else if (a == 0) {
                out[x] = 0;
            } else {
                out[x] = (a << 24) | (Premultiply(a, in[0]) << 16) | (Premultiply(a, in[1]) << 8) |
                         Premultiply(a, in[2]);
            }
        }
    }
}

// The surface of `reuse` when it has the size and format, else a new one; null when none can be made.
std::unique_ptr<TImageInfo> TargetImage(std::unique_ptr<TImageInfo>& reuse, int width, int height,
                                        cairo_format_t format) {
    std::unique_ptr<TImageInfo> info;
    if (reuse && reuse->surface && reuse->nX == width && reuse->nY == height &&
        cairo_image_surface_get_format(reuse->surface) == format) {
        info = std::move(reuse);
        cairo_surface_flush(info->surface);
        cairo_surface_set_user_data(info->surface, ScaledCopyKey(), nullptr, nullptr);
        info->bAlpha = false;
        info->bUseHSL = false;
        info->dwMask = 0;
        info->sResType.clear();
        return info;
    }
    info = std::make_unique<TImageInfo>();
    info->nX = width;
    info->nY = height;
    info->surface = cairo_image_surface_create(format, width, height);
    if (cairo_surface_status(info->surface) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return info;
}

enum class FastPng { kDone, kFailed, kNotMine };

FastPng DecodePngFast(const unsigned char* data, std::size_t size, int width, int height,
                      std::unique_ptr<TImageInfo>& reuse, std::unique_ptr<TImageInfo>& result,
                      DecodeBuffers& buffers, std::string& error) {
    PngChunk chunk{};
    if (!ReadChunk(data, size, 8, chunk) || chunk.length != 13 || std::memcmp(chunk.type, "IHDR", 4) != 0) {
        return FastPng::kNotMine;
    }
    const unsigned depth = chunk.data[8];
    const unsigned colour = chunk.data[9];
    if (depth != 8 || (colour != 2 && colour != 6) || chunk.data[10] != 0 || chunk.data[11] != 0 ||
        chunk.data[12] != 0) {
        return FastPng::kNotMine;
    }
    const int bpp = colour == 6 ? 4 : 3;
    // The image data: one chunk is inflated where it lies, several are joined first.
    std::vector<unsigned char>& joined = buffers.joined;
    joined.clear();
    const unsigned char* stream = nullptr;
    std::size_t stream_size = 0;
    bool in_idat = false;
    bool had_idat = false;
    bool ended = false;
    for (std::size_t at = 8 + 12 + 13; at < size && !ended; at += 12 + std::size_t(chunk.length)) {
        if (!ReadChunk(data, size, at, chunk)) {
            return FastPng::kNotMine;
        }
        const bool idat = std::memcmp(chunk.type, "IDAT", 4) == 0;
        if (idat) {
            if (!in_idat && had_idat) {
                return FastPng::kNotMine;  // image data split by another chunk
            }
            had_idat = true;
            if (!stream) {
                stream = chunk.data;
                stream_size = chunk.length;
            } else {
                if (joined.empty()) {
                    joined.assign(stream, stream + stream_size);
                }
                joined.insert(joined.end(), chunk.data, chunk.data + chunk.length);
            }
        } else if (std::memcmp(chunk.type, "IEND", 4) == 0) {
            ended = true;
        } else if (PixelsNeed(chunk.type)) {
            return FastPng::kNotMine;  // a palette or another critical chunk, or a transparent colour
        }
        in_idat = idat;
    }
    if (!ended || !stream) {
        return FastPng::kNotMine;
    }
    if (!joined.empty()) {
        stream = joined.data();
        stream_size = joined.size();
    }
    const std::size_t row_bytes = std::size_t(width) * bpp;
    const std::size_t expected = (row_bytes + 1) * std::size_t(height);
    std::vector<unsigned char>& filtered = buffers.filtered;
    if (!buffers.inflater) {
        buffers.inflater = libdeflate_alloc_decompressor();
        if (!buffers.inflater) {
            return FastPng::kNotMine;
        }
    }
    filtered.resize(expected);
    std::size_t got = 0;
    if (libdeflate_zlib_decompress(buffers.inflater, stream, stream_size, filtered.data(), expected, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != expected) {
        error = "cannot decode: the PNG image data is corrupt or cut short";
        return FastPng::kFailed;
    }
    const cairo_format_t format = bpp == 4 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    std::unique_ptr<TImageInfo> info = TargetImage(reuse, width, height, format);
    if (!info) {
        error = "cannot allocate the image surface";
        return FastPng::kFailed;
    }
    std::vector<unsigned char>& zero_row = buffers.row;
    zero_row.assign(row_bytes, 0);
    unsigned char* pixels = cairo_image_surface_get_data(info->surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(info->surface));
    const unsigned char* prev = zero_row.data();
    std::uint32_t all_alpha = 0xFF;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = filtered.data() + std::size_t(y) * (row_bytes + 1);
        const bool ok = bpp == 4 ? Unfilter<4>(row + 1, prev, row_bytes, row[0])
                                 : Unfilter<3>(row + 1, prev, row_bytes, row[0]);
        if (!ok) {
            error = "cannot decode: unknown PNG row filter";
            return FastPng::kFailed;
        }
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * stride);
        if (bpp == 4) {
            ConvertRow<4>(row + 1, out, width, all_alpha);
        } else {
            ConvertRow<3>(row + 1, out, width, all_alpha);
        }
        prev = row + 1;
    }
    info->bAlpha = all_alpha != 0xFF;
    cairo_surface_mark_dirty(info->surface);
    result = std::move(info);
    return FastPng::kDone;
}

// Other PNGs without a colour mask, decoded row by row with libspng straight into the cairo surface: one
// row buffer, no whole-image copy, and the surface of `reuse` when it has the image's size and format.
std::unique_ptr<TImageInfo> DecodePngRows(const unsigned char* data, std::size_t size, int width, int height,
                                          std::unique_ptr<TImageInfo> reuse, DecodeBuffers& buffers,
                                          std::string& error) {
    std::unique_ptr<TImageInfo> fast;
    switch (DecodePngFast(data, size, width, height, reuse, fast, buffers, error)) {
        case FastPng::kDone:
            return fast;
        case FastPng::kFailed:
            return nullptr;
        case FastPng::kNotMine:
            break;
    }
    PixelChunks source(data, size);
    // No chunk is longer than the data that holds it: a chunk cut short that declares more is refused
    // before libspng allocates its length (as it does for some ancillary ones). libspng takes a chunk limit
    // only up to its limit for all the chunks it keeps.
    const std::size_t longest = std::min<std::size_t>(size, 0x7FFFFFFF);
    std::unique_ptr<spng_ctx, SpngCtxDeleter> ctx(spng_ctx_new(0));
    if (!ctx || spng_set_png_stream(ctx.get(), ReadPixelChunksForSpng, &source) != 0 ||
        spng_set_image_limits(ctx.get(), kMaxImageSide, kMaxImageSide) != 0 ||
        spng_set_chunk_limits(ctx.get(), longest, longest) != 0) {
        error = "cannot start the PNG decoder";
        return nullptr;
    }
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) {
        error = std::string("cannot decode: ") + spng_strerror(rc);
        return nullptr;
    }
    if (static_cast<int>(ihdr.width) != width || static_cast<int>(ihdr.height) != height) {
        error = "the decoded image differs from its header";
        return nullptr;
    }
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        return DecodePngCairo(data, size, width, height, error);
    }
    spng_trns trns{};
    const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
    const bool alpha_channel = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                               ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || has_trns;
    // As cairo's reader: colour without any transparency becomes RGB24.
    const cairo_format_t format = alpha_channel ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    if (int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8,
                                   SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        rc != 0) {
        error = std::string("cannot decode: ") + spng_strerror(rc);
        return nullptr;
    }
    std::unique_ptr<TImageInfo> info = TargetImage(reuse, width, height, format);
    if (!info) {
        error = "cannot allocate the image surface";
        return nullptr;
    }
    unsigned char* pixels = cairo_image_surface_get_data(info->surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(info->surface));
    std::vector<unsigned char>& row = buffers.row;
    row.resize(std::size_t(width) * 4);
    std::uint32_t all_alpha = 0xFF;
    for (int y = 0; y < height; ++y) {
        const int rc = spng_decode_row(ctx.get(), row.data(), row.size());
        if (rc != 0 && !(rc == SPNG_EOI && y == height - 1)) {
            error = std::string("cannot decode: ") + spng_strerror(rc);
            return nullptr;
        }
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * stride);
        ConvertRow<4>(row.data(), out, width, all_alpha);
    }
    // The chunks after the image data up to the end marker: a file cut there fails like one cut earlier.
    if (int rc = spng_decode_chunks(ctx.get()); rc != 0) {
        error = std::string("cannot decode: ") + spng_strerror(rc);
        return nullptr;
    }
    // RGBA8 of an opaque image carries alpha 255: the RGB24 surface ignores it.
    info->bAlpha = format == CAIRO_FORMAT_ARGB32 && all_alpha != 0xFF;
    cairo_surface_mark_dirty(info->surface);
    return info;
}

// A stream for SDL2_image over an image in memory that `data` outlives: a PNG as every PNG decoder here
// reads it (the chunks its pixels need), anything else as it is. Null, with SDL's error set, for a PNG cut
// short: SDL2_image's PNG reader does not notice the end of its stream and reads on past it. Closing the
// stream frees it.
SDL_RWops* OpenImageStream(const unsigned char* data, std::size_t size) {
    if (size < 8 || std::memcmp(data, kPngSignature, 8) != 0) {
        return SDL_RWFromConstMem(data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    }
    PixelChunks chunks(data, size);
    if (!chunks.Whole()) {
        SDL_SetError("PNG data cut short");
        return nullptr;
    }
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) {
        return nullptr;
    }
    rw->size = SizeOfPixelChunks;
    rw->seek = SeekPixelChunks;
    rw->read = ReadPixelChunksForSdl;
    rw->write = WritePixelChunks;
    rw->close = ClosePixelChunks;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = new PixelChunks(chunks);
    return rw;
}

}  // namespace

bool ReadImageHeader(const unsigned char* data, std::size_t size, ImageKind& kind, int& width, int& height) {
    if (ReadPng(data, size, width, height)) {
        kind = ImageKind::kPng;
        return true;
    }
    if (ReadJpeg(data, size, width, height)) {
        kind = ImageKind::kJpeg;
        return true;
    }
    if (ReadIco(data, size, width, height)) {
        kind = ImageKind::kIco;
        return true;
    }
    return false;
}

const cairo_user_data_key_t* ScaledCopyKey() {
    static const cairo_user_data_key_t key{};
    return &key;
}

DecodeBuffers::DecodeBuffers() = default;

DecodeBuffers::~DecodeBuffers() {
    if (inflater) {
        libdeflate_free_decompressor(inflater);
    }
}

bool CheckImage(const unsigned char* data, std::size_t size, int max_side, CheckedImage& image,
                std::string& error) {
    if (!data || !ReadImageHeader(data, size, image.kind, image.width, image.height)) {
        error = "not a PNG, JPEG or ICO image";
        return false;
    }
    const int side = std::min(max_side, kMaxImageSide);
    if (image.width <= 0 || image.height <= 0 || image.width > side || image.height > side ||
        std::int64_t(image.width) * image.height > kMaxImagePixels) {
        error = "image size " + std::to_string(image.width) + "x" + std::to_string(image.height) + " refused";
        return false;
    }
    return image.kind != ImageKind::kJpeg || CheckJpegScans(data, size, error);
}

SDL_Surface* DecodeWithSdlImage(const unsigned char* data, std::size_t size, const CheckedImage& image,
                                std::string& error) {
    EnsureImageLibrary();
    // The decoder of the kind the check read, not SDL2_image's guess from the data: no other decoder of
    // the library (BMP, GIF, TIFF, WebP...) ever sees an image here.
    SDL_RWops* rw = OpenImageStream(data, size);
    SDL_Surface* decoded = nullptr;
    if (rw) {
        switch (image.kind) {
            case ImageKind::kPng:
                decoded = IMG_LoadPNG_RW(rw);
                break;
            case ImageKind::kJpeg:
                decoded = IMG_LoadJPG_RW(rw);
                break;
            case ImageKind::kIco:
                decoded = IMG_LoadICO_RW(rw);
                break;
        }
        SDL_RWclose(rw);
    }
    if (!decoded) {
        error = std::string("cannot decode: ") + SDL_GetError();
        return nullptr;
    }
    // The decoder must produce what the header announced (an icon: one of its entries).
    SDL_Surface* argb = (decoded->w <= image.width && decoded->h <= image.height)
                            ? SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0)
                            : nullptr;
    SDL_FreeSurface(decoded);
    if (!argb) {
        error = "cannot convert the decoded image";
    }
    return argb;
}

std::unique_ptr<TImageInfo> DecodeImage(const unsigned char* data, std::size_t size, std::uint32_t mask,
                                        std::string& error, std::unique_ptr<TImageInfo> reuse,
                                        DecodeBuffers* buffers) {
    CheckedImage image;
    if (!CheckImage(data, size, kMaxImageSide, image, error)) {
        return nullptr;
    }
    if (image.kind == ImageKind::kPng && mask == 0) {
        DecodeBuffers own;
        return DecodePngRows(data, size, image.width, image.height, std::move(reuse),
                             buffers ? *buffers : own, error);
    }
    SDL_Surface* argb = DecodeWithSdlImage(data, size, image, error);
    if (!argb) {
        return nullptr;
    }
    auto info = std::make_unique<TImageInfo>();
    info->nX = argb->w;
    info->nY = argb->h;
    info->dwMask = mask;
    info->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, argb->w, argb->h);
    if (cairo_surface_status(info->surface) != CAIRO_STATUS_SUCCESS) {
        SDL_FreeSurface(argb);
        error = "cannot allocate the image surface";
        return nullptr;
    }
    if (mask != 0) {
        for (int y = 0; y < argb->h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(argb->pixels) +
                                                         std::size_t(y) * argb->pitch);
            for (int x = 0; x < argb->w; ++x) {
                if ((row[x] & 0x00FFFFFF) == (mask & 0x00FFFFFF)) {
                    row[x] = 0;
                }
            }
        }
    }
    cairo_surface_flush(info->surface);
    unsigned char* pixels = cairo_image_surface_get_data(info->surface);
    const int stride = cairo_image_surface_get_stride(info->surface);
    SDL_PremultiplyAlpha(argb->w, argb->h, SDL_PIXELFORMAT_ARGB8888, argb->pixels, argb->pitch,
                         SDL_PIXELFORMAT_ARGB8888, pixels, stride);
    SDL_FreeSurface(argb);
    info->bAlpha = HasAlpha(info->surface);
    cairo_surface_mark_dirty(info->surface);
    return info;
}

std::unique_ptr<TImageInfo> LoadImageFile(const std::string& path, std::uint32_t mask, std::string& error,
                                          std::unique_ptr<TImageInfo> reuse, DecodeBuffers* buffers) {
    // Skin images and downloaded pictures lie in the program's own folders: a FIFO or a link planted
    // there neither hangs the painting thread nor redirects it.
    std::string own;
    std::string& bytes = buffers ? buffers->file : own;
    switch (PULIB::ReadRegularFile(PULIB::Utf8ToWide(path), kMaxImageFileSize, bytes)) {
        case PULIB::ReadFileResult::kOk:
            break;
        case PULIB::ReadFileResult::kTooLarge:
            error = "file too large";
            return nullptr;
        case PULIB::ReadFileResult::kNotRegular:
            error = "not a regular file";
            return nullptr;
        default:
            error = "cannot open the file";
            return nullptr;
    }
    if (bytes.empty()) {
        error = "empty or unreadable file";
        return nullptr;
    }
    return DecodeImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mask, error,
                       std::move(reuse), buffers);
}

}  // namespace DuiLib::detail
