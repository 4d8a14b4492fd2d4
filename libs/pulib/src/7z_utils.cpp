#include "pulib/7z_utils.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive_format.h"
#include "extract_target.h"
#include "pulib/drives.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/win32_error.h"
#include "zip_layout.h"

namespace PULIB {
namespace {

using detail::ArchiveFormat;

// Read size per volume: large blocks keep system calls few on big packages.
constexpr std::size_t kReadBlockSize = 1 << 20;
// On its own (threads 0), a zip is extracted on several threads from this many files or bytes on.
constexpr std::uint64_t kParallelMinFiles = 256;
constexpr std::uint64_t kParallelMinBytes = 16u << 20;
// Threads of one extraction at most, whatever the machine has.
constexpr unsigned kMaxThreads = 8;
// A failed-file report holds at most this many characters.
constexpr std::size_t kMaxFailedFileText = 1299;

// The extension that names the format: the last one, or with use_inner_extension the one before it.
std::wstring FormatExtension(const std::wstring& src_file, bool use_inner_extension) {
    const std::wstring extension = GetFileExtensionW(src_file);
    if (!use_inner_extension) {
        return extension;
    }
    return GetFileExtensionW(src_file.substr(0, src_file.size() - extension.size()));
}

// "x.zip.001" and the volumes after it; any other name alone.
std::vector<std::string> VolumeNames(const std::string& src, bool split) {
    std::vector<std::string> volumes{src};
    const std::size_t dot = src.rfind('.');
    const std::size_t slash = src.find_last_of("/\\");
    if (!split || dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return volumes;
    }
    const std::string digits = src.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return volumes;
    }
    const std::string stem = src.substr(0, dot + 1);
    for (unsigned long number = std::stoul(digits) + 1;; ++number) {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%0*lu", static_cast<int>(digits.size()), number);
        std::string next = stem + buffer;
        if (!IsRegularFile(Utf8ToWide(next))) {
            break;
        }
        volumes.push_back(std::move(next));
    }
    return volumes;
}

// The CRC-32 and the size (modulo 4 GiB) that the last gzip member records in its trailer, the last eight
// bytes of the last volume. False when they cannot be read.
bool ReadGzipTrailer(const std::string& last_volume, std::uint32_t& crc, std::uint32_t& size) {
    const int fd = open(last_volume.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char tail[8] = {};
    const off_t end = lseek(fd, 0, SEEK_END);
    const bool ok = end >= 8 && pread(fd, tail, 8, end - 8) == 8;
    close(fd);
    const auto le32 = [](const unsigned char* p) {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    };
    crc = le32(tail);
    size = le32(tail + 4);
    return ok;
}

// The size a gzip stream records in its trailer (modulo 4 GiB), 0 when it cannot be read.
std::uint64_t GzipTrailerSize(const std::string& last_volume) {
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    return ReadGzipTrailer(last_volume, crc, size) ? size : 0;
}

// Whether the gzip header records the original file name (flag FNAME).
bool GzipHasName(const std::string& first_volume) {
    const int fd = open(first_volume.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char head[4] = {};
    const bool ok = pread(fd, head, 4, 0) == 4;
    close(fd);
    return ok && head[0] == 0x1f && head[1] == 0x8b && (head[3] & 0x08) != 0;
}

// Whether the gzip stream in volumes decompresses to data of this CRC-32 and length. libarchive does not
// check the trailers (CRC-32 and length of each member), so they are checked here. A one-member stream
// (the usual case) is settled by its last eight bytes; otherwise every member is decompressed again with
// zlib, which checks each trailer, and their CRC-32 values are combined. As libarchive does, the stream
// ends at the first member end not followed by another member header (padding after the last member).
bool GzipIntact(const std::vector<std::string>& volumes, std::uint32_t crc, std::uint64_t length) {
    std::uint32_t trailer_crc = 0;
    std::uint32_t trailer_size = 0;
    if (ReadGzipTrailer(volumes.back(), trailer_crc, trailer_size) && trailer_crc == crc &&
        trailer_size == static_cast<std::uint32_t>(length)) {
        return true;
    }
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        return false;
    }
    std::vector<unsigned char> in(kReadBlockSize);
    std::vector<unsigned char> out(kReadBlockSize);
    uLong combined = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    std::uint64_t member_length = 0;
    bool between = true;  // at the start of a member (or of what follows the last one)
    bool intact = false;  // the last member read so far ended with a matching trailer
    bool done = false;
    for (std::size_t v = 0; v < volumes.size() && !done; ++v) {
        const int fd = open(volumes[v].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            intact = false;
            break;
        }
        while (!done) {
            const ssize_t got = read(fd, in.data(), in.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                intact = false;
                done = true;
            }
            if (got <= 0) {
                break;
            }
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
            while (z.avail_in > 0 && !done) {
                if (between && (z.next_in[0] != 0x1f || (z.avail_in >= 2 && z.next_in[1] != 0x8b))) {
                    done = true;  // no further member: the stream ended
                    break;
                }
                between = false;
                intact = false;
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                const int status = inflate(&z, Z_NO_FLUSH);
                member_length += out.size() - z.avail_out;
                if (status == Z_STREAM_END) {
                    combined = crc32_combine(combined, z.adler, static_cast<z_off_t>(member_length));
                    total += member_length;
                    member_length = 0;
                    intact = inflateReset(&z) == Z_OK;
                    between = true;
                    done = !intact;
                } else if (status != Z_OK) {
                    done = true;  // a damaged member or a trailer that does not match
                }
            }
        }
        close(fd);
    }
    inflateEnd(&z);
    return intact && combined == crc && total == length;
}

// A folder entry that names the archive's root itself ("./", which GNU tar writes first, or "."): there
// is nothing to create and nothing to refuse.
bool IsArchiveRoot(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') {
        return false;
    }
    return name.find_first_not_of("./\\") == std::string::npos && name.find("..") == std::string::npos;
}

std::string EntryName(archive_entry* entry) {
    if (const char* name = archive_entry_pathname_utf8(entry)) {
        return name;
    }
    // No conversion from the archive's character set: keep the bytes (Utf8ToWide marks bad ones).
    const char* raw = archive_entry_pathname(entry);
    return raw != nullptr ? raw : std::string();
}

std::string LinkTarget(const char* utf8, const char* raw) {
    return utf8 != nullptr ? utf8 : (raw != nullptr ? raw : std::string());
}

// The cores this process may run on (a process pinned to some cores gains nothing from more threads).
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

// File-system failures that make every later entry fail as well.
bool StopsExtraction(std::uint32_t error) {
    return error == kErrorDiskFull || error == kErrorWriteProtect || error == kErrorIoDevice ||
           error == kErrorTooManyOpenFiles || error == kErrorNotEnoughMemory;
}

}  // namespace

// The parts of one extraction that ExtractJob holds; named, as a class of the library's namespace may not
// hold members of types only this file can name.
namespace detail {

// One entry of the archive's item list, as the pass before any write sees it.
struct ListedEntry {
    std::string name;  // as the archive names it
    bool is_dir = false;
    std::uint64_t size = 0;
};

// A symbolic link met by a thread of a parallel extraction: made only once every thread has ended, so
// its checks see the folders of the whole archive, as they would after the entries before it on one
// thread.
struct DeferredLink {
    std::size_t index = 0;
    std::string name;
    std::string target;
};

// What the threads of one parallel extraction share with the calling thread, which alone calls the
// observer. A thread names each file to the observer before it writes any of it: the calling thread
// delivers the names of each thread's coming files a window ahead, so a thread waits only when it runs
// past the window.
struct SharedRun {
    struct Group {
        std::size_t first = 0;  // header indexes [first, end)
        std::size_t end = 0;
        std::vector<std::string> names;  // its files (entries that are not folders), in order
        std::string directory;           // the central directory of its entries alone
        std::size_t announced = 0;       // names delivered to the observer
        std::size_t reached = 0;         // names the thread has come to
        bool ended = false;
        std::atomic<std::uint64_t> read{0};  // archive bytes its reader has consumed
    };

    std::mutex mutex;                      // guards announced, reached, ended
    std::condition_variable caller_wakes;  // a thread needs names, or ended
    std::condition_variable threads_wake;  // names delivered, or stop
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> bytes_done{0};
    std::uint64_t budget = 0;
    std::vector<std::unique_ptr<Group>> groups;
    const VolumeBytes* bytes = nullptr;  // the archive
    std::uint64_t directory_offset = 0;  // where its central directory begins
};

// What a thread's reader reads: the archive's bytes up to its central directory, then the directory of
// the thread's own entries.
struct PartSource {
    const VolumeBytes* bytes = nullptr;
    std::uint64_t body = 0;
    const std::string* directory = nullptr;
    std::uint64_t at = 0;
    std::vector<unsigned char> block;

    std::uint64_t Size() const { return body + directory->size(); }
};

}  // namespace detail

using detail::DeferredLink;
using detail::ListedEntry;
using detail::PartSource;
using detail::SharedRun;
using detail::VolumeBytes;

namespace {

// Names delivered ahead of a thread of a parallel extraction.
constexpr std::size_t kNameWindow = 256;

la_ssize_t PartRead(archive* a, void* data, const void** buffer) {
    auto& source = *static_cast<PartSource*>(data);
    if (source.at >= source.body) {
        const std::uint64_t in = std::min<std::uint64_t>(source.at - source.body, source.directory->size());
        *buffer = source.directory->data() + in;
        source.at = source.body + source.directory->size();
        return static_cast<la_ssize_t>(source.directory->size() - in);
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.block.size(), source.body - source.at));
    const ssize_t got = source.bytes->ReadAt(source.at, source.block.data(), want);
    if (got < 0) {
        archive_set_error(a, errno, "cannot read the archive");
        return ARCHIVE_FATAL;
    }
    source.at += static_cast<std::uint64_t>(got);
    *buffer = source.block.data();
    return got;
}

la_int64_t PartSeek(archive* a, void* data, la_int64_t offset, int whence) {
    auto& source = *static_cast<PartSource*>(data);
    const auto size = static_cast<la_int64_t>(source.Size());
    const la_int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(source.at)
                                                 : size;
    if (offset < -base || offset > size - base) {
        archive_set_error(a, EINVAL, "seek outside the archive");
        return ARCHIVE_FATAL;
    }
    source.at = static_cast<std::uint64_t>(base + offset);
    return static_cast<la_int64_t>(source.at);
}

la_int64_t PartSkip(archive*, void* data, la_int64_t request) {
    auto& source = *static_cast<PartSource*>(data);
    const std::uint64_t left = source.Size() - std::min(source.at, source.Size());
    const std::uint64_t n =
        request > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left) : 0;
    source.at += n;
    return static_cast<la_int64_t>(n);
}

}  // namespace

// One run of C7zUtils::Extract after the arguments passed their checks, or one thread's share of a
// parallel run (header indexes [first, end) of its own reader; then `shared` is set).
class ExtractJob {
public:
    ExtractJob(C7zUtils& owner, ArchiveFormat format, std::vector<std::string> volumes, std::string dest,
               std::string password, std::string gzip_name, std::uint64_t budget)
        : owner_(owner),
          format_(format),
          volumes_(std::move(volumes)),
          dest_(std::move(dest)),
          password_(std::move(password)),
          gzip_name_(std::move(gzip_name)),
          budget_(budget) {}

    // The whole extraction on this thread.
    int Run();
    // The parallel extraction of a zip, when it applies; false (nothing written) when it does not, and
    // then Run does the work.
    bool RunParallel(unsigned threads, bool forced, int& result);

private:
    detail::ArchiveReader OpenReader(bool seekable);
    // A thread's seekable reader over the zip as if it held the group's entries alone.
    detail::ArchiveReader OpenPart(SharedRun& shared, SharedRun::Group& group);
    bool Count(bool seekable, std::vector<ListedEntry>& list, std::uint64_t& total);
    // Refuses, before anything is written, an archive larger than the budget or the free space.
    bool CheckRoom(const std::vector<ListedEntry>& list, std::uint64_t total);
    void ExtractEntry(archive_entry* entry, int header_status);
    void WriteFile(archive_entry* entry, const std::string& name, const std::string& clean);
    void MakeLink(const std::string& name, const std::string& target);
    bool FolderStaysInside(const std::string& clean, bool is_dir);
    void EntryFailed(const std::string& name, std::uint32_t error);
    std::uint32_t EntryReadError(archive_entry* entry) const;
    void Stop(int result, std::wstring text);
    int Finish();

    // The observer learns of the next file before anything of it is written.
    void Announce(const std::string& name);
    // Counts bytes written; false when the extraction is to stop (the reason is recorded).
    bool Written(std::size_t size);
    bool Stopped() const { return stop_result_ != 0 || (shared_ != nullptr && shared_->stop); }

    // A thread's share of a parallel run.
    void RunGroup(SharedRun& shared, SharedRun::Group& group);
    // Merges a finished thread's failures and stop reason into this job.
    void Absorb(ExtractJob& part);

    C7zUtils& owner_;
    const ArchiveFormat format_;
    const std::vector<std::string> volumes_;
    const std::string dest_;
    const std::string password_;
    const std::string gzip_name_;
    const std::uint64_t budget_;  // bytes the entries may write in all; 0: no limit

    std::unique_ptr<PartSource> source_;  // a thread's: outlives its reader
    detail::ArchiveReader reader_;
    detail::ExtractTarget target_;
    std::unordered_map<std::string, bool> folders_;  // folder -> stays inside
    // Failed entries: header index (for the order of the reports), name, error.
    std::vector<std::tuple<std::size_t, std::wstring, std::uint32_t>> failed_;
    std::uint64_t bytes_done_ = 0;
    int stop_result_ = 0;
    std::wstring stop_text_;
    std::size_t stop_index_ = 0;  // the header index the stop came at

    // Parallel runs only.
    SharedRun* shared_ = nullptr;
    SharedRun::Group* group_ = nullptr;
    std::size_t index_ = 0;  // header index of the current entry
    std::size_t files_seen_ = 0;
    std::vector<DeferredLink> deferred_;
};

detail::ArchiveReader ExtractJob::OpenReader(bool seekable) {
    detail::ArchiveReader a(archive_read_new());
    if (!a) {
        throw std::bad_alloc();
    }
    switch (format_) {
        case ArchiveFormat::kZip:
            if (seekable) {
                archive_read_support_format_zip_seekable(a.get());
            } else {
                archive_read_support_format_zip(a.get());
            }
            break;
        case ArchiveFormat::k7z:
            archive_read_support_format_7zip(a.get());
            break;
        case ArchiveFormat::kTar:
            archive_read_support_format_tar(a.get());
            break;
        case ArchiveFormat::kGzip:
            archive_read_support_filter_gzip(a.get());
            archive_read_support_format_raw(a.get());
            break;
    }
    if (!password_.empty()) {
        archive_read_add_passphrase(a.get(), password_.c_str());
    }
    std::vector<const char*> names;
    for (const auto& volume : volumes_) {
        // The library opens volumes with a blocking open: a FIFO planted in their place would hang it.
        // (A missing one is left to the library, which reports it as such.)
        struct stat st {};
        if (stat(volume.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            Stop(kArchiveFailed,
                 L"cannot open the archive: " + Utf8ToWide(volume) + L" is not a regular file");
            return nullptr;
        }
        names.push_back(volume.c_str());
    }
    names.push_back(nullptr);
    if (archive_read_open_filenames(a.get(), names.data(), kReadBlockSize) != ARCHIVE_OK) {
        Stop(detail::ArchiveResult(a.get()),
             L"cannot open the archive: " + detail::ArchiveErrorText(a.get()));
        return nullptr;
    }
    return a;
}

detail::ArchiveReader ExtractJob::OpenPart(SharedRun& shared, SharedRun::Group& group) {
    detail::ArchiveReader a(archive_read_new());
    if (!a) {
        throw std::bad_alloc();
    }
    source_ = std::make_unique<PartSource>();
    source_->bytes = shared.bytes;
    source_->body = shared.directory_offset;
    source_->directory = &group.directory;
    source_->block.resize(kReadBlockSize);
    archive_read_support_format_zip_seekable(a.get());
    if (!password_.empty()) {
        archive_read_add_passphrase(a.get(), password_.c_str());
    }
    archive_read_set_read_callback(a.get(), PartRead);
    archive_read_set_seek_callback(a.get(), PartSeek);
    archive_read_set_skip_callback(a.get(), PartSkip);
    archive_read_set_callback_data(a.get(), source_.get());
    if (archive_read_open1(a.get()) != ARCHIVE_OK) {
        Stop(detail::ArchiveResult(a.get()),
             L"cannot open the archive: " + detail::ArchiveErrorText(a.get()));
        return nullptr;
    }
    return a;
}

// The pass over the item list before anything is written: the file count for the file reports, the
// total for the progress reports and the budget, and an archive damaged in its list is refused before it
// writes a file.
bool ExtractJob::Count(bool seekable, std::vector<ListedEntry>& list, std::uint64_t& total) {
    detail::ArchiveReader a = OpenReader(seekable);
    if (!a) {
        return false;
    }
    list.clear();
    total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status == ARCHIVE_FATAL) {
            Stop(detail::ArchiveResult(a.get()),
                 L"cannot read the archive: " + detail::ArchiveErrorText(a.get()));
            return false;
        }
        ListedEntry listed;
        listed.name = gzip_name_.empty() ? EntryName(entry) : gzip_name_;
        listed.is_dir = archive_entry_filetype(entry) == AE_IFDIR;
        if (!listed.is_dir && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            listed.size = static_cast<std::uint64_t>(archive_entry_size(entry));
            // Sizes from the archive are untrusted: a sum that wraps must not pass as small.
            total = total > UINT64_MAX - listed.size ? UINT64_MAX : total + listed.size;
        }
        list.push_back(std::move(listed));
    }
    if (format_ == ArchiveFormat::kGzip) {
        total = GzipTrailerSize(volumes_.back());
    }
    return true;
}

bool ExtractJob::CheckRoom(const std::vector<ListedEntry>& list, std::uint64_t total) {
    if (budget_ > 0 && total > budget_) {
        Stop(kArchiveTooLarge,
             FormatW(L"the archive unpacks to %llu bytes, more than the %llu it may take",
                     static_cast<unsigned long long>(total), static_cast<unsigned long long>(budget_)));
        return false;
    }
    const std::optional<std::uint64_t> free = owner_.FreeSpace(Utf8ToWide(dest_));
    if (!free || total <= *free) {
        return true;
    }
    // Files the archive replaces give their room back as it goes (each new one is renamed over the old),
    // so a package over an installed game needs free room only for what it adds.
    std::uint64_t replaced = 0;
    for (const auto& listed : list) {
        std::string clean;
        struct stat st {};
        if (!listed.is_dir && NormalizeUntrustedRelativePath(listed.name, clean) &&
            lstat((dest_ + "/" + clean).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            replaced += static_cast<std::uint64_t>(st.st_size);
        }
    }
    if (total - std::min(total, replaced) <= *free) {
        return true;
    }
    Stop(kArchiveNoRoom,
         FormatW(L"the archive unpacks to %llu bytes, the destination has %llu free",
                 static_cast<unsigned long long>(total), static_cast<unsigned long long>(*free)));
    return false;
}

int ExtractJob::Run() {
    std::vector<ListedEntry> list;
    std::uint64_t total = 0;
    if (!Count(false, list, total) || !CheckRoom(list, total)) {
        return Finish();
    }
    std::uint64_t items = 0;
    for (const auto& listed : list) {
        items += listed.is_dir ? 0 : 1;
    }
    list = {};
    reader_ = OpenReader(false);
    if (!reader_) {
        return Finish();
    }
    owner_.ResetCounters();
    owner_.item_count_ = items;
    owner_.OnTotal(total);

    if (const std::uint32_t error = target_.Open(dest_); error != 0) {
        Stop(ArchiveResultFromWin32(error), L"cannot open the destination folder: " + Utf8ToWide(dest_));
        return Finish();
    }
    if (!owner_.OnProgress(0)) {
        Stop(kArchiveAborted, L"the extraction was stopped");
        return Finish();
    }
    archive_entry* entry = nullptr;
    for (index_ = 0; stop_result_ == 0; ++index_) {
        const int status = archive_read_next_header(reader_.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status == ARCHIVE_FATAL) {
            Stop(detail::ArchiveResult(reader_.get()),
                 L"cannot read the archive: " + detail::ArchiveErrorText(reader_.get()));
            break;
        }
        ExtractEntry(entry, status);
    }
    return Finish();
}

// Whether the entries can be written in any order with the same outcome: no name given twice, and no
// file (or link) where another entry needs a folder. Otherwise the order decides which entry wins or fails,
// and only one thread keeps the archive's order.
static bool OrderFree(const std::vector<ListedEntry>& list) {
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    for (const auto& listed : list) {
        std::string clean;
        if (!NormalizeUntrustedRelativePath(listed.name, clean)) {
            continue;  // refused by every path
        }
        if (listed.is_dir) {
            folders.insert(clean);
        } else if (!files.insert(clean).second) {
            return false;
        }
        for (std::size_t slash = clean.rfind('/'); slash != std::string::npos && slash > 0;
             slash = clean.rfind('/', slash - 1)) {
            if (!folders.insert(clean.substr(0, slash)).second) {
                break;  // its parents are in already
            }
        }
    }
    for (const auto& file : files) {
        if (folders.count(file) != 0) {
            return false;
        }
    }
    return true;
}

bool ExtractJob::RunParallel(unsigned threads, bool forced, int& result) {
    if (format_ != ArchiveFormat::kZip || threads < 2) {
        return false;
    }
    std::vector<ListedEntry> list;
    std::uint64_t total = 0;
    // The seekable reader takes the item list from the central directory; an archive without a readable
    // one goes to the streaming reader on one thread, which says what is wrong.
    if (!Count(true, list, total)) {
        stop_result_ = 0;
        stop_text_.clear();
        return false;
    }
    std::uint64_t items = 0;
    for (const auto& listed : list) {
        items += listed.is_dir ? 0 : 1;
    }
    const bool large = items >= kParallelMinFiles || total >= kParallelMinBytes;
    if ((!forced && !large) || items < 2 || !OrderFree(list)) {
        return false;
    }
    // Each thread's reader is handed a central directory of its own entries, so it reads neither the
    // records nor the headers of the others (libarchive converts the time of every record it reads under
    // the C library's time-zone lock, which threads reading every record contend on). That needs the
    // places of the entries, in the order the list has them; a zip laid out otherwise takes one thread.
    VolumeBytes bytes;
    std::optional<detail::ZipLayout> layout;
    if (bytes.Open(volumes_)) {
        layout = detail::ReadZipLayout(bytes, list.size());
    }
    if (!layout || layout->entries.size() != list.size()) {
        return false;
    }

    for (std::size_t i = 0; i < list.size(); ++i) {
        // The reader gives a name's backslashes as slashes.
        std::string stored = layout->entries[i].name;
        std::replace(stored.begin(), stored.end(), '\\', '/');
        if (stored != list[i].name) {
            return false;
        }
    }
    if (!CheckRoom(list, total)) {
        result = Finish();
        return true;
    }
    owner_.ResetCounters();
    owner_.item_count_ = items;
    owner_.OnTotal(total);
    if (const std::uint32_t error = target_.Open(dest_); error != 0) {
        Stop(ArchiveResultFromWin32(error), L"cannot open the destination folder: " + Utf8ToWide(dest_));
        result = Finish();
        return true;
    }
    if (!owner_.OnProgress(0)) {
        Stop(kArchiveAborted, L"the extraction was stopped");
        result = Finish();
        return true;
    }

    // Consecutive runs of entries of about equal weight: the bytes they write, plus a file's own cost
    // (creating, renaming) counted as so many bytes. Each thread reads its part of the archive in order.
    constexpr std::uint64_t kFileCost = 64 * 1024;
    std::uint64_t weight = 0;
    for (const auto& listed : list) {
        weight += listed.size + (listed.is_dir ? 0 : kFileCost);
    }
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, items));
    SharedRun shared;
    shared.budget = budget_;
    shared.bytes = &bytes;
    shared.directory_offset = layout->directory_offset;
    std::uint64_t so_far = 0;
    std::size_t index = 0;
    for (unsigned t = 0; t < threads; ++t) {
        auto group = std::make_unique<SharedRun::Group>();
        group->first = index;
        const std::uint64_t goal = weight / threads * (t + 1);
        while (index < list.size() && (t + 1 == threads || so_far < goal)) {
            const ListedEntry& listed = list[index++];
            so_far += listed.size + (listed.is_dir ? 0 : kFileCost);
            if (!listed.is_dir) {
                group->names.push_back(listed.name);
            }
        }
        group->end = index;
        group->directory = detail::ZipDirectoryOf(*layout, group->first, group->end);
        shared.groups.push_back(std::move(group));
    }
    list = {};
    layout.reset();

    std::vector<std::unique_ptr<ExtractJob>> parts;
    std::vector<std::thread> workers;
    for (auto& group : shared.groups) {
        parts.push_back(
            std::make_unique<ExtractJob>(owner_, format_, volumes_, dest_, password_, gzip_name_, budget_));
        ExtractJob* part = parts.back().get();
        SharedRun::Group* g = group.get();
        try {
            workers.emplace_back([part, &shared, g] {
                const detail::ScopedUtf8Locale utf8;
                part->RunGroup(shared, *g);
            });
        } catch (const std::system_error&) {
            // No thread for this share: the others stop, and the shares without a thread count as ended.
            Stop(kArchiveOutOfMemory, L"cannot start the extraction threads");
            shared.stop = true;
            shared.threads_wake.notify_all();
            std::lock_guard<std::mutex> lock(shared.mutex);
            for (std::size_t i = workers.size(); i < shared.groups.size(); ++i) {
                shared.groups[i]->ended = true;
            }
            break;
        }
    }

    // The observer's thread: names ahead of each thread, progress, and the stop it may ask for.
    std::uint64_t reported = 0;
    for (;;) {
        std::vector<std::pair<SharedRun::Group*, std::size_t>> deliver;  // group, new announced count
        bool all_ended = true;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            const auto needs_names = [&] {
                for (auto& g : shared.groups) {
                    if (!g->ended && g->announced < g->names.size() &&
                        g->announced < g->reached + kNameWindow / 2) {
                        return true;
                    }
                }
                return false;
            };
            const auto ended = [&] {
                for (auto& g : shared.groups) {
                    if (!g->ended) {
                        return false;
                    }
                }
                return true;
            };
            shared.caller_wakes.wait_for(lock, std::chrono::milliseconds(50),
                                         [&] { return needs_names() || ended(); });
            for (auto& g : shared.groups) {
                all_ended = all_ended && g->ended;
                const std::size_t target = std::min(g->names.size(), g->reached + kNameWindow);
                if (!g->ended && target > g->announced) {
                    deliver.emplace_back(g.get(), target);
                }
            }
        }
        for (auto& [g, target] : deliver) {
            for (std::size_t n = g->announced; n < target; ++n) {
                owner_.OnFileName(Utf8ToWide(g->names[n]));
            }
        }
        if (!deliver.empty()) {
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                for (auto& [g, target] : deliver) {
                    g->announced = target;
                }
            }
            shared.threads_wake.notify_all();
        }
        const std::uint64_t done = shared.bytes_done;
        // Once the observer has asked to stop it is not asked again.
        if ((done != reported || all_ended) && stop_result_ != kArchiveAborted) {
            reported = done;
            if (!owner_.OnProgress(done)) {
                Stop(kArchiveAborted, L"the extraction was stopped");
                shared.stop = true;
                shared.threads_wake.notify_all();
            }
            std::uint64_t read = 0;
            for (auto& g : shared.groups) {
                read += g->read;
            }
            owner_.OnRatio(read, done);
        }
        if (all_ended) {
            break;
        }
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Links last, in the archive's order, over the finished tree.
    std::vector<DeferredLink> links;
    for (auto& part : parts) {
        Absorb(*part);
        for (auto& link : part->deferred_) {
            links.push_back(std::move(link));
        }
    }
    std::sort(links.begin(), links.end(),
              [](const DeferredLink& a, const DeferredLink& b) { return a.index < b.index; });
    for (const auto& link : links) {
        if (stop_result_ != 0) {
            break;
        }
        index_ = link.index;
        MakeLink(link.name, link.target);
    }
    std::stable_sort(failed_.begin(), failed_.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    result = Finish();
    return true;
}

void ExtractJob::RunGroup(SharedRun& shared, SharedRun::Group& group) {
    shared_ = &shared;
    group_ = &group;
    struct Ended {
        SharedRun& shared;
        SharedRun::Group& group;
        ~Ended() {
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                group.ended = true;
            }
            shared.caller_wakes.notify_one();
        }
    } ended{shared, group};
    try {
        reader_ = OpenPart(shared, group);
        if (!reader_) {
            shared.stop = true;
            return;
        }
        if (const std::uint32_t error = target_.Open(dest_); error != 0) {
            Stop(ArchiveResultFromWin32(error), L"cannot open the destination folder: " + Utf8ToWide(dest_));
            return;
        }
        archive_entry* entry = nullptr;
        for (index_ = group.first; index_ < group.end && !Stopped(); ++index_) {
            const int status = archive_read_next_header(reader_.get(), &entry);
            if (status == ARCHIVE_EOF) {
                break;
            }
            if (status == ARCHIVE_FATAL) {
                Stop(detail::ArchiveResult(reader_.get()),
                     L"cannot read the archive: " + detail::ArchiveErrorText(reader_.get()));
                break;
            }
            ExtractEntry(entry, status);
        }
    } catch (const std::bad_alloc&) {
        Stop(kArchiveOutOfMemory, L"out of memory");
    }
}

void ExtractJob::Absorb(ExtractJob& part) {
    for (auto& failed : part.failed_) {
        failed_.push_back(std::move(failed));
    }
    if (part.stop_result_ != 0 && (stop_result_ == 0 || part.stop_index_ < stop_index_)) {
        stop_result_ = part.stop_result_;
        stop_text_ = std::move(part.stop_text_);
        stop_index_ = part.stop_index_;
    }
}

void ExtractJob::Announce(const std::string& name) {
    if (shared_ == nullptr) {
        owner_.OnFileName(Utf8ToWide(name));
        return;
    }
    const std::size_t n = files_seen_++;
    if (n >= group_->names.size()) {
        return;  // the reader lists more than the count did: nothing to wait for
    }
    std::unique_lock<std::mutex> lock(shared_->mutex);
    group_->reached = n + 1;
    if (group_->announced < group_->reached + kNameWindow / 2 && group_->announced < group_->names.size()) {
        shared_->caller_wakes.notify_one();
    }
    shared_->threads_wake.wait(lock, [&] { return group_->announced > n || shared_->stop; });
}

bool ExtractJob::Written(std::size_t size) {
    if (shared_ == nullptr) {
        bytes_done_ += size;
        if (budget_ > 0 && bytes_done_ > budget_) {
            Stop(kArchiveTooLarge, FormatW(L"the archive wrote more than the %llu bytes it may take",
                                           static_cast<unsigned long long>(budget_)));
            return false;
        }
        if (!owner_.OnProgress(bytes_done_)) {
            Stop(kArchiveAborted, L"the extraction was stopped");
            return false;
        }
        owner_.OnRatio(static_cast<std::uint64_t>(archive_filter_bytes(reader_.get(), -1)), bytes_done_);
        return true;
    }
    const std::uint64_t done = shared_->bytes_done += size;
    group_->read = static_cast<std::uint64_t>(archive_filter_bytes(reader_.get(), -1));
    if (shared_->budget > 0 && done > shared_->budget) {
        Stop(kArchiveTooLarge, FormatW(L"the archive wrote more than the %llu bytes it may take",
                                       static_cast<unsigned long long>(shared_->budget)));
        return false;
    }
    return !shared_->stop;
}

void ExtractJob::ExtractEntry(archive_entry* entry, int header_status) {
    const std::string name = gzip_name_.empty() ? EntryName(entry) : gzip_name_;
    const bool is_dir = archive_entry_filetype(entry) == AE_IFDIR;
    if (!is_dir) {
        Announce(name);
        if (Stopped()) {
            return;
        }
    }
    if (header_status == ARCHIVE_FAILED) {
        EntryFailed(name, EntryReadError(entry));
        return;
    }
    if (is_dir && IsArchiveRoot(name)) {
        return;
    }
    if (shared_ != nullptr && archive_entry_filetype(entry) == AE_IFLNK &&
        archive_entry_hardlink(entry) == nullptr) {
        deferred_.push_back(
            {index_, name, LinkTarget(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry))});
        return;
    }
    std::string clean;
    if (!NormalizeUntrustedRelativePath(name, clean) || !FolderStaysInside(clean, is_dir)) {
        EntryFailed(name, kArchiveEntryUnsafePath);
        return;
    }
    std::uint32_t error = 0;
    if (is_dir) {
        error = target_.MakeDirs(clean);
    } else if (const char* hardlink = archive_entry_hardlink(entry)) {
        error = target_.MakeHardlink(clean, LinkTarget(archive_entry_hardlink_utf8(entry), hardlink));
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
        error = target_.MakeSymlink(
            clean, LinkTarget(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry)));
    } else if (archive_entry_filetype(entry) == AE_IFREG || archive_entry_filetype(entry) == 0) {
        WriteFile(entry, name, clean);
        return;
    } else {
        error = kArchiveEntryNotSupported;
    }
    if (error != 0) {
        EntryFailed(name, error);
    }
}

void ExtractJob::MakeLink(const std::string& name, const std::string& target) {
    std::string clean;
    if (!NormalizeUntrustedRelativePath(name, clean) || !FolderStaysInside(clean, false)) {
        EntryFailed(name, kArchiveEntryUnsafePath);
        return;
    }
    if (const std::uint32_t error = target_.MakeSymlink(clean, target); error != 0) {
        EntryFailed(name, error);
    }
}

// The folder an entry lands in, joined as an untrusted path: refused when it reaches outside through a
// link that is already there. Checked once per folder, as large packages hold thousands of files per
// folder and the check examines every component. The writes themselves never pass through a link (see
// ExtractTarget), so this refuses early and by name what the writes would refuse anyway.
bool ExtractJob::FolderStaysInside(const std::string& clean, bool is_dir) {
    const std::size_t slash = clean.rfind('/');
    const std::string folder =
        is_dir ? clean : (slash == std::string::npos ? std::string() : clean.substr(0, slash));
    if (folder.empty()) {
        return true;
    }
    auto [it, added] = folders_.try_emplace(folder, false);
    if (added) {
        std::string joined;
        it->second = JoinUntrustedPath(dest_, folder, joined);
    }
    return it->second;
}

void ExtractJob::WriteFile(archive_entry* entry, const std::string& name, const std::string& clean) {
    const mode_t perm = archive_entry_perm(entry) != 0 ? archive_entry_perm(entry) : 0644;
    if (const std::uint32_t error = target_.BeginFile(clean, perm); error != 0) {
        EntryFailed(name, error);
        return;
    }
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t length = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader_.get(), &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            // A warning here is a checksum that did not match: the data written is wrong.
            target_.AbortFile();
            EntryFailed(name, EntryReadError(entry));
            if (status == ARCHIVE_FATAL) {
                Stop(detail::ArchiveResult(reader_.get()),
                     L"cannot read the archive: " + detail::ArchiveErrorText(reader_.get()));
            }
            return;
        }
        if (const std::uint32_t error = target_.Write(block, size, offset); error != 0) {
            target_.AbortFile();
            EntryFailed(name, error);
            return;
        }
        if (format_ == ArchiveFormat::kGzip) {
            // The raw format hands the data over in order, without holes.
            for (std::size_t at = 0; at < size;) {
                const auto part = static_cast<uInt>(std::min<std::size_t>(size - at, 1u << 30));
                crc = crc32(crc, static_cast<const Bytef*>(block) + at, part);
                at += part;
            }
            length += size;
        }
        if (!Written(size)) {
            target_.AbortFile();
            return;
        }
    }
    if (format_ == ArchiveFormat::kGzip && !GzipIntact(volumes_, static_cast<std::uint32_t>(crc), length)) {
        target_.AbortFile();
        EntryFailed(name, kArchiveEntryDataError);
        return;
    }
    const std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    std::optional<timespec> mtime;
    if (archive_entry_mtime_is_set(entry)) {
        mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    }
    if (const std::uint32_t error = target_.CommitFile(size, mtime); error != 0) {
        EntryFailed(name, error);
    }
}

std::uint32_t ExtractJob::EntryReadError(archive_entry* entry) const {
    if (archive_entry_is_encrypted(entry)) {
        return kArchiveEntryWrongPassword;
    }
    const int err = archive_errno(reader_.get());
    if (err > 0 && err != EILSEQ && err != EINVAL) {
        return Win32ErrorFromErrno(err);
    }
    return kArchiveEntryDataError;
}

void ExtractJob::EntryFailed(const std::string& name, std::uint32_t error) {
    failed_.emplace_back(index_, Utf8ToWide(name), error);
    if (StopsExtraction(error) && stop_result_ == 0) {
        Stop(ArchiveResultFromWin32(error), L"cannot write to the destination folder: " + Utf8ToWide(dest_));
    }
}

void ExtractJob::Stop(int result, std::wstring text) {
    if (stop_result_ == 0) {
        stop_result_ = result;
        stop_text_ = std::move(text);
        stop_index_ = index_;
    }
    if (shared_ != nullptr && !shared_->stop.exchange(true)) {
        shared_->threads_wake.notify_all();
    }
}

int ExtractJob::Finish() {
    if (stop_result_ == 0 && !failed_.empty()) {
        stop_result_ = kArchiveFailed;
        stop_text_ = FormatW(L"%llu of the archive's items could not be extracted",
                             static_cast<unsigned long long>(failed_.size()));
    }
    if (stop_result_ == 0) {
        return 0;
    }
    if (auto observer = owner_.observer_.lock()) {
        for (const auto& [index, name, error] : failed_) {
            std::wstring text = L"failed file: " + name;
            if (text.size() > kMaxFailedFileText) {
                text.resize(kMaxFailedFileText);
            }
            observer->OnException(text, error, error);
        }
        const auto code = static_cast<std::uint32_t>(stop_result_);
        observer->OnException(stop_text_, code, code);
    }
    return stop_result_;
}

// ---- C7zUtils
// ----------------------------------------------------------------------------------------------

void C7zUtils::SetObserver(std::weak_ptr<I7zObserver> observer) {
    observer_ = std::move(observer);
}

void C7zUtils::SetThreads(unsigned threads) {
    threads_ = threads;
}

void C7zUtils::SetBudget(std::uint64_t max_bytes) {
    budget_ = max_bytes;
}

void C7zUtils::SetFreeSpaceProbe(FreeSpaceProbe probe) {
    free_space_ = std::move(probe);
}

void C7zUtils::SetStoreOnly(bool store) {
    store_only_ = store;
}

std::optional<std::uint64_t> C7zUtils::FreeSpace(const std::wstring& folder) const {
    if (free_space_) {
        return free_space_(folder);
    }
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    if (!QueryDiskSpace(folder, available, total)) {
        return std::nullopt;
    }
    return available;
}

void C7zUtils::ResetCounters() {
    total_size_ = 0;
    item_count_ = 0;
    files_done_ = 0;
}

void C7zUtils::OnTotal(std::uint64_t total) {
    total_size_ = total;
}

bool C7zUtils::OnProgress(std::uint64_t done) {
    if (auto observer = observer_.lock()) {
        return observer->OnProgress(total_size_, done);
    }
    return true;
}

void C7zUtils::OnFileName(std::wstring path) {
    ++files_done_;
    if (auto observer = observer_.lock()) {
        observer->OnFileName(path, item_count_, files_done_);
    }
}

void C7zUtils::OnRatio(std::uint64_t input, std::uint64_t output) {
    if (auto observer = observer_.lock()) {
        observer->OnRatio(input, output);
    }
}

int C7zUtils::ReportFailure(const std::wstring& message, int result) {
    if (auto observer = observer_.lock()) {
        const auto code = static_cast<std::uint32_t>(result);
        observer->OnException(message, code, code);
    }
    return result;
}

int C7zUtils::Extract(const std::wstring& src_file, const std::wstring& dest_path, bool use_inner_extension,
                      const std::wstring& password) {
    if (src_file.empty() || dest_path.empty()) {
        return ReportFailure(L"src_file or dest_path is empty.", kArchiveErrEmptyArgument);
    }
    if (!IsDirectory(dest_path)) {
        CreateDirectories(dest_path);
    }
    const std::wstring extension = FormatExtension(src_file, use_inner_extension);
    if (extension.empty()) {
        return ReportFailure(L"src_file format is illegal.", kArchiveErrBadExtension);
    }
    ArchiveFormat format{};
    if (!detail::ArchiveFormatFromExtension(extension, format)) {
        return ReportFailure(L"src_file suffix is illegal.suffix=" + extension, kArchiveErrBadExtension);
    }

    try {
        const std::string src = WideToUtf8(src_file);
        std::string gzip_name;
        std::vector<std::string> volumes = VolumeNames(src, use_inner_extension);
        if (format == ArchiveFormat::kGzip && !GzipHasName(volumes.front())) {
            // As the archive is named, without its extensions from the format's on.
            const std::wstring file = GetFileName(src_file);
            const std::wstring outer = GetFileExtensionW(file);
            const std::wstring rest = use_inner_extension ? file.substr(0, file.size() - outer.size()) : file;
            gzip_name = WideToUtf8(rest.substr(0, rest.size() - extension.size()));
        }
        const detail::ScopedUtf8Locale utf8;
        ExtractJob job(*this, format, std::move(volumes), WideToUtf8(dest_path), WideToUtf8(password),
                       std::move(gzip_name), budget_);
        const unsigned threads = threads_ != 0 ? threads_ : std::clamp(UsableCores(), 1u, kMaxThreads);
        int result = 0;
        if (job.RunParallel(threads, threads_ >= 2, result)) {
            return result;
        }
        return job.Run();
    } catch (const std::bad_alloc&) {
        return ReportFailure(L"out of memory", kArchiveOutOfMemory);
    }
}

}  // namespace PULIB
