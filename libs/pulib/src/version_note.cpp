// Reading the version section of an ELF file. The file may be anything (damaged, truncated, hostile):
// every offset and size read from it is checked against the file's size before it is used, in 64-bit
// arithmetic that cannot wrap, and nothing is read beyond what the checks allow.

#include "version_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fd_io.h"

namespace PULIB::detail {
namespace {

constexpr unsigned kElfIdentSize = 16;
constexpr unsigned char kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
constexpr unsigned char kClass32 = 1, kClass64 = 2;
constexpr unsigned char kDataLittle = 1, kDataBig = 2;
constexpr std::uint32_t kSectionTypeNote = 7;
constexpr std::uint32_t kSectionIndexExtended = 0xffff;  // SHN_XINDEX
// A section table above this is not one of our programs (65535 entries of 64 bytes fit).
constexpr std::uint64_t kMaxSectionTableSize = 4u << 20;

// Field positions of the ELF header and section header, by file class.
struct Layout {
    unsigned header_size;
    unsigned shoff, shentsize, shnum, shstrndx;  // in the ELF header
    unsigned section_size;
    unsigned sh_name, sh_type, sh_offset, sh_size, sh_link;  // in a section header
    unsigned word;                                           // size of an address or offset field
};
constexpr Layout kLayout32 = {52, 32, 46, 48, 50, 40, 0, 4, 16, 20, 24, 4};
constexpr Layout kLayout64 = {64, 40, 58, 60, 62, 64, 0, 4, 24, 32, 40, 8};

// Reads fixed-size fields from a byte block in the file's byte order.
class Fields {
public:
    Fields(const unsigned char* data, bool big_endian) : data_(data), big_(big_endian) {}
    std::uint64_t Get(unsigned offset, unsigned size) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            const unsigned char byte = data_[offset + (big_ ? i : size - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }
    std::uint32_t U16(unsigned offset) const { return static_cast<std::uint32_t>(Get(offset, 2)); }
    std::uint32_t U32(unsigned offset) const { return static_cast<std::uint32_t>(Get(offset, 4)); }

private:
    const unsigned char* data_;
    bool big_;
};

class ElfFile {
public:
    explicit ElfFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    // Reads length bytes at offset into out; false unless the range lies inside the file and was read.
    bool ReadAt(std::uint64_t offset, std::uint64_t length, void* out) const {
        if (offset > size_ || length > size_ - offset)
            return false;
        auto* bytes = static_cast<unsigned char*>(out);
        while (length > 0) {
            const ssize_t n = pread(fd_, bytes, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::uint64_t>(n);
        }
        return true;
    }
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

Section SectionAt(const std::vector<unsigned char>& table, std::uint64_t index, const Layout& layout,
                  std::uint64_t entry_size, bool big) {
    const Fields f(table.data() + index * entry_size, big);
    return {f.U32(layout.sh_name), f.U32(layout.sh_type), f.Get(layout.sh_offset, layout.word),
            f.Get(layout.sh_size, layout.word), f.U32(layout.sh_link)};
}

constexpr std::uint64_t Padded4(std::uint64_t n) {
    return (n + 3) & ~std::uint64_t{3};
}

// Walks the notes of the section's bytes; false when one runs past the end.
bool ParseNotes(const std::vector<unsigned char>& bytes, bool big, VersionNote* note) {
    constexpr std::uint64_t kHeader = 12;
    const std::uint64_t owner_size = sizeof kVersionNoteOwner;  // with its NUL
    std::uint64_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < kHeader)
            return false;
        const Fields f(bytes.data() + at, big);
        const std::uint64_t name_size = f.U32(0);
        const std::uint64_t desc_size = f.U32(4);
        const std::uint32_t type = f.U32(8);
        at += kHeader;
        const std::uint64_t name_span = Padded4(name_size);
        if (name_span > bytes.size() - at)
            return false;
        const unsigned char* name = bytes.data() + at;
        at += name_span;
        if (desc_size > bytes.size() - at)
            return false;
        const unsigned char* desc = bytes.data() + at;
        at += std::min<std::uint64_t>(Padded4(desc_size), bytes.size() - at);

        if (name_size != owner_size || std::memcmp(name, kVersionNoteOwner, owner_size) != 0)
            continue;
        const Fields d(desc, big);
        if (type == kNoteFileVersion && desc_size >= 8) {
            for (unsigned i = 0; i < 4; ++i)
                note->version[i] = static_cast<std::uint16_t>(d.U16(i * 2));
            note->has_version = true;
        } else if (type == kNoteTranslation && desc_size >= 4) {
            note->translation = d.U32(0);
            note->has_translation = true;
        } else if (type == kNoteDescription) {
            const auto* text = reinterpret_cast<const char*>(desc);
            note->description.assign(text, strnlen(text, desc_size));
            note->has_description = true;
        }
    }
    return true;
}

bool ReadNote(const ElfFile& file, VersionNote* note) {
    unsigned char ident[kElfIdentSize];
    if (!file.ReadAt(0, kElfIdentSize, ident) || std::memcmp(ident, kElfMagic, sizeof kElfMagic) != 0)
        return false;
    const unsigned char elf_class = ident[4];
    const unsigned char data = ident[5];
    if ((elf_class != kClass32 && elf_class != kClass64) || (data != kDataLittle && data != kDataBig))
        return false;
    const Layout& layout = elf_class == kClass64 ? kLayout64 : kLayout32;
    const bool big = data == kDataBig;

    unsigned char header[64];
    if (!file.ReadAt(0, layout.header_size, header))
        return false;
    const Fields h(header, big);
    const std::uint64_t table_offset = h.Get(layout.shoff, layout.word);
    const std::uint64_t entry_size = h.U16(layout.shentsize);
    std::uint64_t count = h.U16(layout.shnum);
    std::uint64_t names_index = h.U16(layout.shstrndx);
    if (table_offset == 0 || entry_size < layout.section_size)
        return false;

    // Very large tables keep their real count and name-table index in the first entry.
    std::vector<unsigned char> first(entry_size);
    if (!file.ReadAt(table_offset, entry_size, first.data()))
        return false;
    const Section zero = SectionAt(first, 0, layout, entry_size, big);
    if (count == 0)
        count = zero.size;
    if (names_index == kSectionIndexExtended)
        names_index = zero.link;

    if (count == 0 || count > kMaxSectionTableSize / entry_size || names_index >= count)
        return false;
    std::vector<unsigned char> table(count * entry_size);
    if (!file.ReadAt(table_offset, table.size(), table.data()))
        return false;
    const Section names = SectionAt(table, names_index, layout, entry_size, big);
    if (names.offset > file.size() || names.size > file.size() - names.offset)
        return false;

    constexpr std::uint64_t kWanted = sizeof kVersionNoteSection;  // with its NUL
    char name[kWanted];
    for (std::uint64_t i = 1; i < count; ++i) {
        const Section section = SectionAt(table, i, layout, entry_size, big);
        if (section.type != kSectionTypeNote || section.name >= names.size ||
            names.size - section.name < kWanted || !file.ReadAt(names.offset + section.name, kWanted, name) ||
            std::memcmp(name, kVersionNoteSection, kWanted) != 0)
            continue;
        if (section.size > kMaxVersionNoteSize)
            return false;
        std::vector<unsigned char> bytes(section.size);
        if (!file.ReadAt(section.offset, section.size, bytes.data()))
            return false;
        return ParseNotes(bytes, big, note);
    }
    return false;
}

}  // namespace

bool ReadVersionNote(const std::string& path, VersionNote* note) {
    if (path.empty() || note == nullptr)
        return false;
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    VersionNote read;
    if (!ReadNote(ElfFile(fd.get(), static_cast<std::uint64_t>(st.st_size)), &read))
        return false;
    *note = std::move(read);
    return true;
}

}  // namespace PULIB::detail
