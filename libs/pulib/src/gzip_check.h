#pragma once
// The gzip side of extraction: what the header and the trailer of a gzip stream record, and the check of
// the data libarchive handed over against the trailers (libarchive does not check them itself).

#include <cstdint>
#include <string>
#include <vector>

namespace PULIB::detail {

// The size a gzip stream records in its trailer (modulo 4 GiB), 0 when it cannot be read.
std::uint64_t GzipTrailerSize(const std::string& last_volume);

// Whether the gzip header records the original file name (flag FNAME).
bool GzipHasName(const std::string& first_volume);

// Whether the gzip stream in volumes decompresses to data of this CRC-32 and length. A one-member stream
// (the usual case) is settled by its last eight bytes; otherwise every member is decompressed again with
// zlib, which checks each trailer, and their CRC-32 values are combined. As libarchive does, the stream
// ends at the first member end not followed by another member header (padding after the last member).
bool GzipIntact(const std::vector<std::string>& volumes, std::uint32_t crc, std::uint64_t length);

}  // namespace PULIB::detail
