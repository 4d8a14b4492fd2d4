/*
 * Turns a Range header into one inclusive byte span of a file of known size, or into whole-file or
 * unsatisfiable; only a single range in the bytes unit is honoured.
 */
#include "byte_range.h"

#include <charconv>
#include <optional>

namespace publisher {
namespace {

// Strips spaces and tabs at both ends, so "bytes= 10 - 20 " reads like "bytes=10-20".
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Digits only; overflow or any other character gives nothing.
std::optional<std::int64_t> ReadNumber(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ByteRange ParseByteRange(std::string_view header, std::int64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    ByteRange whole;
    header = Trim(header);
    if (header.substr(0, kUnit.size()) != kUnit) {
        return whole;
    }
    std::string_view ranges = Trim(header.substr(kUnit.size()));
    // Several ranges are served as the whole file rather than as separate parts.
    if (ranges.find(',') != std::string_view::npos) {
        return whole;
    }
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos) {
        return whole;
    }
    const std::string_view first_text = Trim(ranges.substr(0, dash));
    const std::string_view last_text = Trim(ranges.substr(dash + 1));

    ByteRange range;
    range.kind = ByteRange::Kind::kPart;
    if (first_text.empty()) {
        const auto suffix = ReadNumber(last_text);
        if (!suffix) {
            return whole;
        }
        // A zero-length suffix, or any suffix of an empty file, selects no byte.
        if (*suffix == 0 || size == 0) {
            return {ByteRange::Kind::kUnsatisfiable, 0, -1};
        }
        // Example: with size 100, "bytes=-30" gives 70..99 and "bytes=-500" gives 0..99.
        range.first = *suffix >= size ? 0 : size - *suffix;
        range.last = size - 1;
        return range;
    }
    const auto first = ReadNumber(first_text);
    if (!first) {
        return whole;
    }
    std::int64_t last = size - 1;
    if (!last_text.empty()) {
        const auto parsed = ReadNumber(last_text);
        // A reversed range such as "bytes=20-10" counts as malformed, so the whole file is sent.
        if (!parsed || *parsed < *first) {
            return whole;
        }
        last = *parsed < size ? *parsed : size - 1;
    }
    // Checked after the end is cut: with size 100, "bytes=100-" is unsatisfiable while
    // "bytes=90-500" becomes 90..99.
    if (*first >= size) {
        return {ByteRange::Kind::kUnsatisfiable, 0, -1};
    }
    range.first = *first;
    range.last = last;
    return range;
}

}  // namespace publisher
