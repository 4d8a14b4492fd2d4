#pragma once
// The Range header of a file request, read against the file's size.

#include <cstdint>
#include <string_view>

namespace publisher {

struct ByteRange {
    enum class Kind {
        kWhole,          // no usable Range header: send the whole file with 200
        kPart,           // send bytes first..last (inclusive) with 206
        kUnsatisfiable,  // nothing of the file matches: 416
    };
    Kind kind = Kind::kWhole;
    std::int64_t first = 0;
    std::int64_t last = -1;
};

// Reads "bytes=a-b", "bytes=a-" and "bytes=-n". A header for several ranges, in another unit or malformed is
// ignored (whole file), as HTTP allows; a range that starts past the end is unsatisfiable; an end past the
// end of the file is cut to the last byte.
ByteRange ParseByteRange(std::string_view header, std::int64_t size);

}  // namespace publisher
