#include "pulib/7z_utils.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive_format.h"
#include "extract_target.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/win32_error.h"

namespace PULIB {
namespace {

using detail::ArchiveFormat;

// Read size per volume: large blocks keep system calls few on big packages.
constexpr std::size_t kReadBlockSize = 1 << 20;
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
    const int fd = open(last_volume.c_str(), O_RDONLY | O_CLOEXEC);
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
    const int fd = open(first_volume.c_str(), O_RDONLY | O_CLOEXEC);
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
        const int fd = open(volumes[v].c_str(), O_RDONLY | O_CLOEXEC);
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

// File-system failures that make every later entry fail as well.
bool StopsExtraction(std::uint32_t error) {
    return error == kErrorDiskFull || error == kErrorWriteProtect || error == kErrorIoDevice ||
           error == kErrorTooManyOpenFiles || error == kErrorNotEnoughMemory;
}

}  // namespace

// One run of C7zUtils::Extract after the arguments passed their checks.
class ExtractJob {
public:
    ExtractJob(C7zUtils& owner, ArchiveFormat format, std::vector<std::string> volumes, std::string dest,
               std::string password, std::string gzip_name)
        : owner_(owner),
          format_(format),
          volumes_(std::move(volumes)),
          dest_(std::move(dest)),
          password_(std::move(password)),
          gzip_name_(std::move(gzip_name)) {}

    int Run();

private:
    detail::ArchiveReader OpenReader();
    bool Count(std::uint64_t& items, std::uint64_t& total);
    void ExtractEntry(archive_entry* entry, int header_status);
    void WriteFile(archive_entry* entry, const std::string& name, const std::string& clean);
    bool FolderStaysInside(const std::string& clean, bool is_dir);
    void EntryFailed(const std::string& name, std::uint32_t error);
    std::uint32_t EntryReadError(archive_entry* entry) const;
    void Stop(int result, std::wstring text);
    int Finish();

    C7zUtils& owner_;
    const ArchiveFormat format_;
    const std::vector<std::string> volumes_;
    const std::string dest_;
    const std::string password_;
    const std::string gzip_name_;

    detail::ArchiveReader reader_;
    detail::ExtractTarget target_;
    std::unordered_map<std::string, bool> folders_;  // folder -> stays inside
    std::vector<std::pair<std::wstring, std::uint32_t>> failed_;
    std::uint64_t bytes_done_ = 0;
    int stop_result_ = 0;
    std::wstring stop_text_;
};

detail::ArchiveReader ExtractJob::OpenReader() {
    detail::ArchiveReader a(archive_read_new());
    if (!a) {
        throw std::bad_alloc();
    }
    switch (format_) {
        case ArchiveFormat::kZip:
            archive_read_support_format_zip(a.get());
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

// The pass over the item list before anything is written: the file count for the file reports, the
// total for the progress reports, and an archive damaged in its list is refused before it writes a file.
bool ExtractJob::Count(std::uint64_t& items, std::uint64_t& total) {
    detail::ArchiveReader a = OpenReader();
    if (!a) {
        return false;
    }
    items = 0;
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
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            continue;
        }
        ++items;
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            total += static_cast<std::uint64_t>(archive_entry_size(entry));
        }
    }
    if (format_ == ArchiveFormat::kGzip) {
        total = GzipTrailerSize(volumes_.back());
    }
    return true;
}

int ExtractJob::Run() {
    std::uint64_t items = 0;
    std::uint64_t total = 0;
    if (!Count(items, total)) {
        return Finish();
    }
    reader_ = OpenReader();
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
    while (stop_result_ == 0) {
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

void ExtractJob::ExtractEntry(archive_entry* entry, int header_status) {
    const std::string name = gzip_name_.empty() ? EntryName(entry) : gzip_name_;
    const bool is_dir = archive_entry_filetype(entry) == AE_IFDIR;
    if (!is_dir) {
        owner_.OnFileName(Utf8ToWide(name));
    }
    if (header_status == ARCHIVE_FAILED) {
        EntryFailed(name, EntryReadError(entry));
        return;
    }
    if (is_dir && IsArchiveRoot(name)) {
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
        bytes_done_ += size;
        if (!owner_.OnProgress(bytes_done_)) {
            target_.AbortFile();
            Stop(kArchiveAborted, L"the extraction was stopped");
            return;
        }
        owner_.OnRatio(static_cast<std::uint64_t>(archive_filter_bytes(reader_.get(), -1)), bytes_done_);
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
    failed_.emplace_back(Utf8ToWide(name), error);
    if (StopsExtraction(error) && stop_result_ == 0) {
        Stop(ArchiveResultFromWin32(error), L"cannot write to the destination folder: " + Utf8ToWide(dest_));
    }
}

void ExtractJob::Stop(int result, std::wstring text) {
    if (stop_result_ == 0) {
        stop_result_ = result;
        stop_text_ = std::move(text);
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
        for (const auto& [name, error] : failed_) {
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
                       std::move(gzip_name));
        return job.Run();
    } catch (const std::bad_alloc&) {
        return ReportFailure(L"out of memory", kArchiveOutOfMemory);
    }
}

}  // namespace PULIB
