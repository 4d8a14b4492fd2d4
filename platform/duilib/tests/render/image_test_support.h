#pragma once
// What the image decoding tests share: holding a decode to a bound of time and memory, PNG chunks.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace duitest {

// Whether `work` answers `ok` holding no more than `bound` bytes at once. It runs in a child process, so a
// decoder that never ends is ended, and nothing it did is left in this one. The sanitizers reserve terabytes
// of address space, so under them the heap is counted through their allocation hooks; otherwise through the
// child's peaks of address space (begun afresh by the fork) and of resident memory.
::testing::AssertionResult EndsWithin(std::size_t bound, bool ok, const std::function<bool()>& work);

// Appends `value` big-endian.
void PutBe32(std::string& out, std::uint32_t value);

// A PNG chunk of `type` holding `data`, its CRC right.
std::string PngChunkOf(const char* type, const std::string& data);

}  // namespace duitest
