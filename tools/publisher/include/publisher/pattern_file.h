#pragma once
// Deterministic file contents for download tests and benchmarks: every byte depends on its offset and a seed,
// so a byte written at the wrong place, a repeated range or a missing range all show as a mismatch.

#include <cstdint>
#include <filesystem>
#include <string>

namespace publisher {

// `size` bytes of the pattern starting at `offset`.
std::string PatternBytes(std::uint64_t offset, std::size_t size, std::uint32_t seed = 0);
// Writes a file of `size` pattern bytes (folders made as needed). False when it cannot be written.
bool WritePatternFile(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed = 0);
// Whether the file holds exactly `size` pattern bytes of `seed`.
bool IsPatternFile(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed = 0);

}  // namespace publisher
