#pragma once
// Where the entries of a zip lie, read from its central directory, and the zip's volumes read as one
// stream from any point: what lets each thread of a parallel extraction start reading at its own first
// entry instead of walking every header before it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PULIB::detail {

// The volumes of an archive as one run of bytes (a split zip is its volumes one after the other). Reads
// are positioned, so several threads can read through one object at once.
class VolumeBytes {
public:
    VolumeBytes() = default;
    ~VolumeBytes();
    VolumeBytes(const VolumeBytes&) = delete;
    VolumeBytes& operator=(const VolumeBytes&) = delete;

    // False when a volume cannot be opened or is not a regular file.
    bool Open(const std::vector<std::string>& volumes);
    std::uint64_t Size() const { return size_; }
    // Up to length bytes from offset on, across volumes: the count read (0 at the end), -1 on an error.
    ssize_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const;
    // Exactly length bytes from offset on.
    bool ReadExactly(std::uint64_t offset, void* buffer, std::size_t length) const;

private:
    struct Volume {
        int fd = -1;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
    };
    std::vector<Volume> volumes_;
    std::uint64_t size_ = 0;
};

// One entry of a zip's central directory.
struct ZipEntryPlace {
    std::uint64_t offset = 0;  // of its local header, from the start of the first volume
    std::string name;          // the name's bytes as stored
    std::string record;        // its central directory record, whole
};

struct ZipLayout {
    std::uint64_t directory_offset = 0;  // where the central directory begins
    std::vector<ZipEntryPlace> entries;  // by offset, first to last
};

// The entries of a zip by their place in the file, when the zip is laid out plainly: one disk, the
// central directory right before its end record, every listed offset distinct and before the directory.
// nullopt for anything else (a damaged, spanned or prefixed zip, a directory of more than max_entries
// entries), which a reader then takes from the start.
std::optional<ZipLayout> ReadZipLayout(const VolumeBytes& bytes, std::size_t max_entries);

// A central directory listing only the entries [first, end) of the layout, with its end records: put
// after the zip's bytes up to layout.directory_offset, it makes a zip of those entries alone, which a
// seekable reader lists without reading the records of the others.
std::string ZipDirectoryOf(const ZipLayout& layout, std::size_t first, std::size_t end);

}  // namespace PULIB::detail
