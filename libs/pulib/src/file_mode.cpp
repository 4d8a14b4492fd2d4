/*
 * Decides permission bits for files placed on disk. It checks whether content is a program (an ELF
 * header or a "#!" line), reads the current umask without changing it, and derives a kept or
 * runnable mode from a replaced file's mode or from the umask. PlacedFileMode ties these together,
 * and both of its paths finish in KeptFileMode.
 */
#include "pulib/file_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "fileread/regular_file.h"

namespace PULIB {
namespace {

// Returned whenever the umask line cannot be read or parsed.
constexpr mode_t kDefaultUmask = 022;
// Counts every CurrentUmask call, so tests can see how often the mask was looked up.
std::atomic<std::uint64_t> umask_reads{0};
constexpr char kElfMagic[] = {0x7f, 'E', 'L', 'F'};
// IsProgramHead compares the whole magic, so the head buffer read by IsProgramFile must be at
// least that long.
static_assert(sizeof kElfMagic <= kProgramHeadSize);

}  // namespace

// Each test first checks size, so a head shorter than the magic or than two bytes fails that test
// instead of comparing past the end.
bool IsProgramHead(const void* head, std::size_t size) {
    const auto* bytes = static_cast<const char*>(head);
    return (size >= sizeof kElfMagic && std::memcmp(bytes, kElfMagic, sizeof kElfMagic) == 0) ||
           (size >= 2 && bytes[0] == '#' && bytes[1] == '!');
}

bool IsProgramFile(const std::string& path) {
    struct stat st {};
    fileread::Result result = fileread::Result::kOk;
    const int fd = fileread::OpenRegularFile(path, fileread::Links::kFollow, st, result);
    if (fd < 0)
        return false;
    char head[kProgramHeadSize] = {};
    std::size_t got = 0;
    // One read may return fewer bytes than asked for. A file shorter than the head ends the loop
    // on zero and is judged only on the bytes that arrived.
    while (got < sizeof head) {
        const ssize_t n = fileread::ReadSome(fd, head + got, sizeof head - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return IsProgramHead(head, got);
}

mode_t CurrentUmask() {
    umask_reads.fetch_add(1, std::memory_order_relaxed);
    // umask(2) can only be read by setting it, which would let another thread create a file with the
    // wrong mask in between.
    std::string status;
    if (fileread::ReadRegularFile("/proc/self/status", 1 << 16, status, fileread::Links::kFollow) !=
        fileread::Result::kOk)
        return kDefaultUmask;
    // The leading newline keeps a match to the start of a line.
    const std::size_t at = status.find("\nUmask:");
    if (at == std::string::npos)
        return kDefaultUmask;
    char* end = nullptr;
    // Offset 7 is just past "\nUmask:". strtol skips the tab and reads base 8, so "\t0022" gives
    // 022, which is 18.
    const long mask = std::strtol(status.c_str() + at + 7, &end, 8);
    if (end == status.c_str() + at + 7 || mask < 0 || mask > 0777)
        return kDefaultUmask;
    return static_cast<mode_t>(mask);
}

std::uint64_t CurrentUmaskReadsForTesting() {
    return umask_reads.load(std::memory_order_relaxed);
}

std::optional<mode_t> RegularFileMode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Keeps the special and permission bits and drops the file type bits.
    return st.st_mode & 07777;
}

// With no replaced file and mask 022, the starting mode is 0666 & ~022 = 0644.
mode_t PlacedFileMode(const std::string& content_path, std::optional<mode_t> replaced, mode_t mask) {
    const mode_t mode = replaced ? *replaced : (0666 & ~mask);
    return IsProgramFile(content_path) ? RunnableMode(mode, mask) : KeptFileMode(mode, mask);
}

mode_t KeptFileMode(mode_t mode, mode_t mask) {
    // Special bits are dropped and only the mask's write bits are applied: 0775 with mask 022
    // becomes 0755.
    mode &= 0777 & ~(mask & 0222);
    // Code that anyone but its owner can change is code they can make the player run.
    return (mode & 0111) != 0 ? mode & ~mode_t{0022} : mode;
}

mode_t RunnableMode(mode_t mode, mode_t mask) {
    // Each read bit shifted right by two becomes the matching execute bit, limited by the mask.
    // 0644 with mask 022 gives 0755, and with mask 077 it gives 0744.
    return KeptFileMode(mode | (((mode & 0444) >> 2) & ~mask), mask);
}

}  // namespace PULIB
