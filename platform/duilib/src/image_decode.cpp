#include "image_decode.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <cairo.h>

#include <algorithm>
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

// A JPEG decoder fills what is missing at the end with grey and reports success; a file cut short is
// recognised by its missing end marker. Entropy-coded data never holds FF D9, so an end marker after the
// first scan header is the real end.
bool JpegIsComplete(const unsigned char* data, std::size_t size) {
    int width = 0;
    int height = 0;
    std::size_t scan = 0;
    if (!ReadJpeg(data, size, width, height, &scan)) {
        return false;
    }
    const unsigned char eoi[2] = {0xFF, 0xD9};
    return std::search(data + scan, data + size, eoi, eoi + 2) != data + size;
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

const char* TypeName(ImageKind kind) {
    switch (kind) {
        case ImageKind::kPng:
            return "PNG";
        case ImageKind::kJpeg:
            return "JPG";
        case ImageKind::kIco:
            return "ICO";
    }
    return "PNG";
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

struct PngReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t at = 0;
};

cairo_status_t ReadPngBytes(void* closure, unsigned char* out, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    if (length > r->size - r->at) {
        return CAIRO_STATUS_READ_ERROR;  // cut short
    }
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// A PNG without a colour mask goes straight into the cairo surface (libpng through cairo premultiplies
// while it decodes): no intermediate copies of a window-sized background.
std::unique_ptr<TImageInfo> DecodePngDirect(const unsigned char* data, std::size_t size, int width,
                                            int height, std::string& error) {
    PngReader reader{data, size};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPngBytes, &reader);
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

std::unique_ptr<TImageInfo> DecodeImage(const unsigned char* data, std::size_t size, std::uint32_t mask,
                                        std::string& error) {
    ImageKind kind;
    int width = 0;
    int height = 0;
    if (!data || !ReadImageHeader(data, size, kind, width, height)) {
        error = "not a PNG, JPEG or ICO image";
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        std::int64_t(width) * height > kMaxImagePixels) {
        error = "image size " + std::to_string(width) + "x" + std::to_string(height) + " refused";
        return nullptr;
    }
    if (kind == ImageKind::kJpeg && !JpegIsComplete(data, size)) {
        error = "JPEG data cut short";
        return nullptr;
    }
    if (kind == ImageKind::kPng && mask == 0) {
        return DecodePngDirect(data, size, width, height, error);
    }
    EnsureImageLibrary();
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
    SDL_Surface* decoded = rw ? IMG_LoadTyped_RW(rw, 1, TypeName(kind)) : nullptr;
    if (!decoded) {
        error = std::string("cannot decode: ") + SDL_GetError();
        return nullptr;
    }
    // The decoder must produce what the header announced (an icon: one of its entries).
    SDL_Surface* argb = (decoded->w <= width && decoded->h <= height)
                            ? SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0)
                            : nullptr;
    SDL_FreeSurface(decoded);
    if (!argb) {
        error = "cannot convert the decoded image";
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

std::unique_ptr<TImageInfo> LoadImageFile(const std::string& path, std::uint32_t mask, std::string& error) {
    // Skin images and downloaded pictures lie in the program's own folders: a FIFO or a link planted
    // there neither hangs the painting thread nor redirects it.
    std::string bytes;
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
    return DecodeImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mask, error);
}

}  // namespace DuiLib::detail
