/*
 * Produces a deterministic byte pattern from a seed, so a file can be written, checked later, or
 * any slice of it recomputed without keeping the data. Each byte depends only on its absolute
 * offset and the seed: offset / 8 picks a block, and that block's index mixed with the seed gives
 * its eight bytes. WritePatternFile and IsPatternFile walk the file in 1 MiB blocks and fill each
 * one with Fill at its absolute offset. PatternBytes returns the same bytes for any range.
 */
#include "publisher/pattern_file.h"

#include <endian.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace publisher {
namespace {

// splitmix64: one well-mixed 64-bit word per 8-byte block of the file.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

void Fill(std::uint64_t offset, char* out, std::size_t size, std::uint32_t seed) {
    // The seed sits above bit 40, so block indices below 2^40 never touch its bits, and two seeds
    // feed Mix different inputs for the same block.
    const std::uint64_t key = static_cast<std::uint64_t>(seed) << 40;
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = offset + done;
        // Little-endian bytes of the block's word, whatever the machine.
        const std::uint64_t word = htole64(Mix((at / 8) ^ key));
        // A range may start mid-block. For example, offset 5 with size 10 copies bytes 5..7 of
        // block 0's word, then bytes 0..6 of block 1's word.
        const std::size_t skip = at % 8;
        const std::size_t n = std::min<std::size_t>(8 - skip, size - done);
        std::memcpy(out + done, reinterpret_cast<const char*>(&word) + skip, n);
        done += n;
    }
}

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

// Gives exactly the bytes a pattern file of this seed holds at offset .. offset + size, because
// Fill depends only on the absolute offset.
std::string PatternBytes(std::uint64_t offset, std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    Fill(offset, bytes.data(), size, seed);
    return bytes;
}

bool WritePatternFile(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(kBlock);
    // Stops at the first failed write, and a size of 0 leaves an empty file. A failed directory
    // creation shows up here as a stream that never opened, so the result is false.
    for (std::uint64_t at = 0; out && at < size; at += kBlock) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
        Fill(at, block.data(), n, seed);
        out.write(block.data(), static_cast<std::streamsize>(n));
    }
    out.close();
    return out.good();
}

bool IsPatternFile(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed) {
    std::error_code ec;
    // A wrong size fails before anything is read. On error, the returned size is never trusted,
    // because ec fails the test too.
    if (std::filesystem::file_size(path, ec) != size || ec) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> got(kBlock);
    std::vector<char> want(kBlock);
    for (std::uint64_t at = 0; at < size; at += kBlock) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
        if (!in.read(got.data(), static_cast<std::streamsize>(n))) {
            return false;
        }
        Fill(at, want.data(), n, seed);
        // Compares block by block and returns at the first difference, so a mismatch early in a
        // large file is found without reading the rest.
        if (std::memcmp(got.data(), want.data(), n) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace publisher
