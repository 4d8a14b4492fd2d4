#pragma once
// Decoding image files (PNG, JPEG, ICO) into premultiplied ARGB32 cairo surfaces (RGB24 for a PNG without
// an alpha channel, which cairo draws the same). Internal to the toolkit.
//
// Images may come from servers (banners, icons), so every image passes CheckImage before anything is
// decoded: images above kMaxImageSide or kMaxImagePixels and JPEGs of more scans than encoders write are
// refused; a truncated or corrupt file fails like a missing one. Any thread; no state.

#include <duilib/image.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct SDL_Surface;
struct libdeflate_decompressor;
struct _cairo_user_data_key;

namespace DuiLib::detail {

// Largest image file read.
inline constexpr std::size_t kMaxImageFileSize = 64u * 1024u * 1024u;

enum class ImageKind { kPng, kJpeg, kIco };

// What decoding needs besides the image: the file, the inflated PNG data, a row, the inflater. A caller
// decoding many images (a frame animation) keeps one, so nothing is allocated per image once it has grown;
// without one, each decode uses its own and frees it. One thread at a time.
struct DecodeBuffers {
    DecodeBuffers();
    ~DecodeBuffers();
    DecodeBuffers(const DecodeBuffers&) = delete;
    DecodeBuffers& operator=(const DecodeBuffers&) = delete;

    std::string file;
    std::vector<unsigned char> joined;    // image data split over several chunks, joined
    std::vector<unsigned char> filtered;  // inflated image data: a filter byte and the bytes of each row
    std::vector<unsigned char> row;       // a zero row above the first one; a decoded row for libspng
    libdeflate_decompressor* inflater = nullptr;
};

// Kind and size of the image from its first bytes; false when the data is none of the kinds above or its
// header is cut short. For an icon the largest entry counts.
bool ReadImageHeader(const unsigned char* data, std::size_t size, ImageKind& kind, int& width, int& height);

// Decodes an image held in memory. `mask` (0xAARRGGBB, 0: none) makes pixels of that colour transparent.
// Null and `error` set when the data cannot be decoded or is too large. A PNG without a mask is decoded
// into the surface of `reuse` when that has the image's size and format (nothing is allocated then);
// otherwise `reuse` is freed.
std::unique_ptr<TImageInfo> DecodeImage(const unsigned char* data, std::size_t size, std::uint32_t mask,
                                        std::string& error, std::unique_ptr<TImageInfo> reuse = nullptr,
                                        DecodeBuffers* buffers = nullptr);

// The key under which the painter keeps a scaled copy of an image on its surface; a decoder writing into a
// reused surface drops it.
const _cairo_user_data_key* ScaledCopyKey();

// The largest window icon: desktops show icons up to 256 px, 512 px at 200 %; a larger one would cost its
// decoding (up to the pixel cap, seconds and a gigabyte before the window shows) and nothing else.
inline constexpr int kMaxIconSide = 1024;

// What the check before decoding read of an image.
struct CheckedImage {
    ImageKind kind = ImageKind::kPng;
    int width = 0;
    int height = 0;
};

// The check every image passes before a decoder sees any of it: its kind and size read from the header, the
// sides within `max_side` and kMaxImageSide and the pixels within kMaxImagePixels; a JPEG must reach its end
// marker and hold no more scans than encoders write, counted where libjpeg finds them. False and `error` set
// otherwise.
bool CheckImage(const unsigned char* data, std::size_t size, int max_side, CheckedImage& image,
                std::string& error);

// Decodes an image that passed CheckImage with SDL2_image's decoder of the kind the check read, into an
// ARGB8888 surface no larger than the header said; the caller frees it. Null and `error` set when it
// cannot be decoded.
SDL_Surface* DecodeWithSdlImage(const unsigned char* data, std::size_t size, const CheckedImage& image,
                                std::string& error);

// Reads and decodes a file (UTF-8 path). Null and `error` set when it cannot be read or decoded.
std::unique_ptr<TImageInfo> LoadImageFile(const std::string& path, std::uint32_t mask, std::string& error,
                                          std::unique_ptr<TImageInfo> reuse = nullptr,
                                          DecodeBuffers* buffers = nullptr);

}  // namespace DuiLib::detail
