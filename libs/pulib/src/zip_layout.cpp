/*
 * Reads the central directory of a zip archive that may be split over several volume files, and
 * builds an end-of-directory block for a run of its entries. VolumeBytes opens the volumes in
 * order and presents them as one byte range. FindDirectory locates the end record and any zip64
 * records, and checks that the directory ends right where they begin. ReadZipLayout parses each
 * central record, takes its local header offset and sorts the entries by it, and ZipDirectoryOf
 * joins chosen records and appends new end records.
 */
#include "zip_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace PULIB::detail {
namespace {

constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaxComment = 0xFFFF;
// A central directory read whole is at most this large.
constexpr std::uint64_t kMaxDirectoryBytes = 256u << 20;

std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint64_t Le64(const unsigned char* p) {
    return std::uint64_t{Le32(p)} | std::uint64_t{Le32(p + 4)} << 32;
}

// Where the central directory lies and how many entries it lists.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t ends_at = 0;  // where the record after it (zip64 end record or end record) begins
};

std::optional<Directory> FindDirectory(const VolumeBytes& bytes) {
    const std::uint64_t size = bytes.Size();
    if (size < kEndRecordSize) {
        return std::nullopt;
    }
    // The end record is 22 bytes plus a comment of at most 65535 bytes, so the last 65557 bytes
    // (or the whole file, if smaller) always contain it.
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxComment));
    std::vector<unsigned char> tail(tail_size);
    const std::uint64_t tail_start = size - tail_size;
    if (!bytes.ReadExactly(tail_start, tail.data(), tail.size())) {
        return std::nullopt;
    }
    // The last end record whose comment reaches exactly to the end of the file.
    std::optional<std::size_t> at;
    // The scan runs backwards from the last position where a record fits, so the latest candidate
    // wins. The comment length must reach exactly the tail's end, which filters out signature
    // bytes met inside comments or data.
    for (std::size_t i = tail_size - kEndRecordSize + 1; i-- > 0;) {
        if (Le32(&tail[i]) == kEndRecord && i + kEndRecordSize + Le16(&tail[i + 20]) == tail_size) {
            at = i;
            break;
        }
    }
    if (!at) {
        return std::nullopt;
    }
    const unsigned char* end = &tail[*at];
    const std::uint64_t end_offset = tail_start + *at;
    // Both disk numbers must be 0 and the entries on this disk must equal the total, since the
    // volumes are read as one logical file.
    if (Le16(end + 4) != 0 || Le16(end + 6) != 0 || Le16(end + 8) != Le16(end + 10)) {
        return std::nullopt;  // spanned over several disks
    }
    Directory dir;
    dir.entries = Le16(end + 10);
    dir.size = Le32(end + 12);
    dir.offset = Le32(end + 16);
    dir.ends_at = end_offset;
    unsigned char locator[kZip64LocatorSize];
    // A zip64 locator, when present, fills the 20 bytes right before the end record. Its record's
    // values then replace the 16- and 32-bit ones.
    if (end_offset >= kZip64LocatorSize &&
        bytes.ReadExactly(end_offset - kZip64LocatorSize, locator, sizeof locator) &&
        Le32(locator) == kZip64Locator) {
        const std::uint64_t record_offset = Le64(locator + 8);
        unsigned char record[kZip64EndRecordSize];
        // The locator's disk must be 0 and its disk count at most 1. The zip64 record must fit
        // wholly before the locator, its disk fields must be 0 and its two entry counts must be
        // equal.
        if (Le32(locator + 4) != 0 || Le32(locator + 16) > 1 ||
            end_offset < kZip64LocatorSize + kZip64EndRecordSize ||
            record_offset > end_offset - kZip64LocatorSize - kZip64EndRecordSize ||
            !bytes.ReadExactly(record_offset, record, sizeof record) || Le32(record) != kZip64EndRecord ||
            Le32(record + 16) != 0 || Le32(record + 20) != 0 || Le64(record + 24) != Le64(record + 32)) {
            return std::nullopt;
        }
        dir.entries = Le64(record + 32);
        dir.size = Le64(record + 40);
        dir.offset = Le64(record + 48);
        dir.ends_at = record_offset;
    }
    // The directory must end exactly where the next record starts. For example, a directory at
    // 1000 with size 200 needs that record at 1200.
    if (dir.offset > dir.ends_at || dir.ends_at - dir.offset != dir.size) {
        return std::nullopt;  // not where the record says (a prefixed or damaged zip)
    }
    return dir;
}

// The local header offset of one central record, from its zip64 extra field when the 32-bit field is
// saturated.
std::optional<std::uint64_t> LocalOffset(const unsigned char* record, const unsigned char* extra,
                                         std::size_t extra_size) {
    const std::uint32_t offset32 = Le32(record + 42);
    if (offset32 != 0xFFFFFFFF) {
        return offset32;
    }
    // The extra field is walked as blocks of id, size and data. The walk stops at a block that
    // would run past the extra field.
    for (std::size_t at = 0; at + 4 <= extra_size;) {
        const std::uint16_t id = Le16(extra + at);
        const std::size_t size = Le16(extra + at + 2);
        if (at + 4 + size > extra_size) {
            break;
        }
        if (id == 0x0001) {
            // The saturated fields in their order: size, compressed size, offset.
            std::size_t field = at + 4;
            // With both sizes saturated the offset starts 16 bytes into the block's data, with one
            // saturated 8 bytes in, and with neither at 0.
            if (Le32(record + 24) == 0xFFFFFFFF) {
                field += 8;
            }
            if (Le32(record + 20) == 0xFFFFFFFF) {
                field += 8;
            }
            // A zip64 block too short to hold the offset gives no offset, and the caller then
            // refuses the archive.
            if (field + 8 <= at + 4 + size) {
                return Le64(extra + field);
            }
            return std::nullopt;
        }
        at += 4 + size;
    }
    return std::nullopt;
}

}  // namespace

VolumeBytes::~VolumeBytes() {
    // Descriptors are closed only here, including those of volumes opened before a failed Open.
    for (const auto& volume : volumes_) {
        close(volume.fd);
    }
}

bool VolumeBytes::Open(const std::vector<std::string>& volumes) {
    for (const auto& name : volumes) {
        const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return false;
        }
        // Each volume starts where the running total stood before it: volumes of 100 and 50 bytes
        // start at 0 and 100, for a total of 150.
        volumes_.push_back({fd, size_, static_cast<std::uint64_t>(st.st_size)});
        size_ += static_cast<std::uint64_t>(st.st_size);
    }
    return true;
}

ssize_t VolumeBytes::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) const {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // Reading stops at the combined end, so a range past it returns a short count rather than -1.
    while (done < length && offset + done < size_) {
        const std::uint64_t at = offset + done;
        // The volume holding at: the last one starting at or before it (empty ones start where the next
        // does).
        auto it = std::upper_bound(volumes_.begin(), volumes_.end(), at,
                                   [](std::uint64_t where, const Volume& v) { return where < v.start; });
        // upper_bound finds the first volume starting after at, so the one before it holds at.
        // That volume exists because the first starts at 0 and at is below size_.
        --it;
        // Each read is limited to the rest of the current volume, so a read that crosses a
        // boundary continues in the next volume on the next pass.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - done, it->start + it->size - at));
        const ssize_t got = pread(it->fd, out + done, want, static_cast<off_t>(at - it->start));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;  // the volume is shorter than it was
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool VolumeBytes::ReadExactly(std::uint64_t offset, void* buffer, std::size_t length) const {
    return ReadAt(offset, buffer, length) == static_cast<ssize_t>(length);
}

std::optional<ZipLayout> ReadZipLayout(const VolumeBytes& bytes, std::size_t max_entries) {
    const std::optional<Directory> dir = FindDirectory(bytes);
    // The directory is refused above the caller's entry limit, above 256 MiB, or when too small
    // for 46 bytes per entry; 10 entries need at least 460 bytes.
    if (!dir || dir->entries > max_entries || dir->size > kMaxDirectoryBytes ||
        dir->size < dir->entries * kCentralHeaderSize) {
        return std::nullopt;
    }
    std::string records(static_cast<std::size_t>(dir->size), '\0');
    if (!bytes.ReadExactly(dir->offset, records.data(), records.size())) {
        return std::nullopt;
    }
    ZipLayout layout;
    layout.directory_offset = dir->offset;
    layout.entries.reserve(static_cast<std::size_t>(dir->entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < dir->entries; ++i) {
        const auto* record = reinterpret_cast<const unsigned char*>(records.data() + at);
        if (at + kCentralHeaderSize > records.size() || Le32(record) != kCentralHeader) {
            return std::nullopt;
        }
        const std::size_t name_size = Le16(record + 28);
        const std::size_t extra_size = Le16(record + 30);
        // A record spans its 46 fixed bytes plus the name, extra field and comment. A nonzero
        // disk-start field at 34 refuses the archive.
        const std::size_t record_size = kCentralHeaderSize + name_size + extra_size + Le16(record + 32);
        if (at + record_size > records.size() || Le16(record + 34) != 0) {
            return std::nullopt;
        }
        const std::optional<std::uint64_t> offset =
            LocalOffset(record, record + kCentralHeaderSize + name_size, extra_size);
        // A local header must lie before the directory, so an offset at or past it refuses the
        // archive.
        if (!offset || *offset >= dir->offset) {
            return std::nullopt;
        }
        layout.entries.push_back(
            {*offset, records.substr(at + kCentralHeaderSize, name_size), records.substr(at, record_size)});
        at += record_size;
    }
    // Leftover bytes after the counted records mean the size and the count disagree.
    if (at != records.size()) {
        return std::nullopt;
    }
    std::sort(layout.entries.begin(), layout.entries.end(),
              [](const ZipEntryPlace& a, const ZipEntryPlace& b) { return a.offset < b.offset; });
    // After sorting, equal neighbours would be two entries sharing one local header.
    for (std::size_t i = 1; i < layout.entries.size(); ++i) {
        if (layout.entries[i].offset == layout.entries[i - 1].offset) {
            return std::nullopt;
        }
    }
    return layout;
}

// The range from first to end (end exclusive) indexes the offset-sorted entries, and the records
// are copied in that order.
std::string ZipDirectoryOf(const ZipLayout& layout, std::size_t first, std::size_t end) {
    std::string out;
    for (std::size_t i = first; i < end; ++i) {
        out += layout.entries[i].record;
    }
    const std::uint64_t size = out.size();
    const std::uint64_t count = end - first;
    const std::uint64_t offset = layout.directory_offset;
    // Little-endian fields of 2, 4 and 8 bytes.
    const auto put = [&out](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    const auto put16 = [&put](std::uint64_t v) { put(v, 2); };
    const auto put32 = [&put](std::uint64_t v) { put(v, 4); };
    const auto put64 = [&put](std::uint64_t v) { put(v, 8); };
    // Zip64 end record and its locator: the counts and the offset need not fit 16 and 32 bits.
    const std::uint64_t zip64_at = offset + size;
    put32(kZip64EndRecord);
    // The size field leaves out the record's first 12 bytes, giving 44. Made-by and needed
    // versions are both 45, the zip64 level.
    put64(kZip64EndRecordSize - 12);
    put16(45);
    put16(45);
    put32(0);
    put32(0);
    put64(count);
    put64(count);
    put64(size);
    put64(offset);
    // The locator gives disk 0, the zip64 record's offset and 1 disk in total.
    put32(kZip64Locator);
    put32(0);
    put64(zip64_at);
    put32(1);
    put32(kEndRecord);
    put16(0);
    put16(0);
    // The classic end record saturates counts above 0xFFFF and sizes or offsets above 0xFFFFFFFF,
    // which points readers to the zip64 values. Its comment is empty.
    put16(std::min<std::uint64_t>(count, 0xFFFF));
    put16(std::min<std::uint64_t>(count, 0xFFFF));
    put32(std::min<std::uint64_t>(size, 0xFFFFFFFF));
    put32(std::min<std::uint64_t>(offset, 0xFFFFFFFF));
    put16(0);
    return out;
}

}  // namespace PULIB::detail
