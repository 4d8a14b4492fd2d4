#pragma once
// Decoding image files (PNG, JPEG, ICO) into premultiplied ARGB32 cairo surfaces (RGB24 for a PNG without
// an alpha channel, which cairo draws the same). Internal to the toolkit.
//
// Images may come from servers (banners, icons), so the size is read from the header before anything is
// decoded and images above kMaxImageSide or kMaxImagePixels are refused; a truncated or corrupt file fails
// like a missing one. Any thread; no state.

#include <duilib/image.h>

#include <cstddef>
#include <memory>
#include <string>

namespace DuiLib::detail {

// Largest image file read.
inline constexpr std::size_t kMaxImageFileSize = 64u * 1024u * 1024u;

enum class ImageKind { kPng, kJpeg, kIco };

// Kind and size of the image from its first bytes; false when the data is none of the kinds above or its
// header is cut short. For an icon the largest entry counts.
bool ReadImageHeader(const unsigned char* data, std::size_t size, ImageKind& kind, int& width, int& height);

// Decodes an image held in memory. `mask` (0xAARRGGBB, 0: none) makes pixels of that colour transparent.
// Null and `error` set when the data cannot be decoded or is too large.
std::unique_ptr<TImageInfo> DecodeImage(const unsigned char* data, std::size_t size, std::uint32_t mask,
                                        std::string& error);

// Reads and decodes a file (UTF-8 path). Null and `error` set when it cannot be read or decoded.
std::unique_ptr<TImageInfo> LoadImageFile(const std::string& path, std::uint32_t mask, std::string& error);

}  // namespace DuiLib::detail
