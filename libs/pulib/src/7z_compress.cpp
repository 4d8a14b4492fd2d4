// C7zUtils::Compress: building zip, 7z, tar and gzip archives, optionally split into numbered volumes.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <system_error>
#include <vector>

#include "archive_format.h"
#include "pulib/7z_utils.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/win32_error.h"

namespace PULIB {
namespace {

namespace fs = std::filesystem;
using detail::ArchiveFormat;

// WriteItem reads each source file through a buffer of this size, 1,048,576 bytes, and passes each
// read to archive_write_data in one call.
constexpr std::size_t kChunkSize = 1 << 20;

// Builds ".tmp-" plus 8 characters, each taken from the 36 digits and lowercase letters. The
// engine is per thread, so jobs running at the same time need no lock. The suffix is appended to a
// volume's final name, so an unfinished volume is never found under the archive's real name.
std::string TempSuffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix = ".tmp-";
    for (int i = 0; i < 8; ++i) {
        suffix.push_back(kDigits[engine() % 36]);
    }
    return suffix;
}

// One entry to archive. Its lstat result decides how it is written, and name is its path inside
// the archive, rooted at the source's own file or folder name.
struct Item {
    std::string path;  // on disk
    std::string name;  // in the archive
    struct stat st;
};

}  // namespace

// One compression run. Run collects the items and configures a libarchive writer, whose output
// reaches WriteOut through WriteCallback and lands in temporary volumes. Publish renames those
// volumes to their final names only after the archive is closed. The failures that its methods
// report pass through Fail, which first removes every temporary and renamed volume.
class CompressJob {
public:
    CompressJob(C7zUtils& owner, ArchiveFormat format, std::string src, std::string dest, bool is_directory,
                std::uint64_t volume_size, std::string password)
        : owner_(owner),
          format_(format),
          src_(std::move(src)),
          dest_(std::move(dest)),
          is_directory_(is_directory),
          volume_size_(volume_size),
          password_(std::move(password)) {}
    // After a successful Publish both lists are empty, so nothing is deleted here. When an
    // exception such as bad_alloc leaves Run, this removes the partial volumes.
    ~CompressJob() { RemoveOutput(); }

    int Run();

private:
    int Fail(int result, const std::wstring& text);
    int FailErrno(int err, const std::string& path, const wchar_t* what);
    bool Collect(std::vector<Item>& items, int& result);
    int Configure(archive* a);
    int WriteItem(archive* a, const Item& item);
    std::string FinalName(std::size_t volume) const;
    la_ssize_t WriteOut(archive* a, const void* data, std::size_t size);
    int CloseVolume();
    void RemoveOutput();
    int Publish();

    // libarchive's write callback. self is the job that Run passes to archive_write_open2.
    static la_ssize_t WriteCallback(archive* a, void* self, const void* data, std::size_t size) {
        return static_cast<CompressJob*>(self)->WriteOut(a, data, size);
    }

    C7zUtils& owner_;
    const ArchiveFormat format_;
    const std::string src_;
    const std::string dest_;
    const bool is_directory_;
    const std::uint64_t volume_size_;
    const std::string password_;

    std::vector<std::string> temps_;      // written volumes, not yet renamed
    std::vector<std::string> published_;  // renamed, removed again if a later rename fails
    // Descriptor of the volume being written, or -1 between volumes. WriteOut opens the next
    // volume only when bytes arrive for it.
    int fd_ = -1;
    // Bytes already in the current volume. When this equals volume_size_, WriteOut starts a new
    // volume.
    std::uint64_t in_volume_ = 0;
    // Uncompressed bytes read from source files so far, reported to OnProgress.
    std::uint64_t bytes_in_ = 0;
    // Bytes libarchive has handed to WriteOut, so the compressed output so far. It is paired with
    // bytes_in_ for OnRatio.
    std::uint64_t bytes_out_ = 0;
};

// Cleans up before the failure is reported, then returns the code that ReportFailure gives back,
// so callers can write "return Fail(...)".
int CompressJob::Fail(int result, const std::wstring& text) {
    RemoveOutput();
    return owner_.ReportFailure(text, result);
}

int CompressJob::FailErrno(int err, const std::string& path, const wchar_t* what) {
    // ENOMEM gets its own out-of-memory result. Any other errno becomes a Windows error for the
    // path and then an archive result. The text reads what, path, ": ", strerror, e.g. "cannot
    // read /a/b: Permission denied".
    const int result = err == ENOMEM ? kArchiveOutOfMemory
                                     : ArchiveResultFromWin32(Win32ErrorFromErrnoForPath(err, path.c_str()));
    return Fail(result, std::wstring(what) + Utf8ToWide(path) + L": " + AnsiToWide(std::strerror(err)));
}

bool CompressJob::Collect(std::vector<Item>& items, int& result) {
    // Puts the source first and, for a folder, every entry under it. On failure it stores the
    // reported code in result and returns false. lstat records symlinks as links and does not
    // follow them.
    Item root{src_, {}, {}};
    if (lstat(src_.c_str(), &root.st) != 0) {
        result = FailErrno(errno, src_, L"cannot read ");
        return false;
    }
    const bool is_dir = S_ISDIR(root.st.st_mode);
    // The source must match what the caller declared: a folder when is_directory_ is set,
    // otherwise a regular file. A symlink given as the source fails here.
    if (is_dir != is_directory_ || (!is_dir && !S_ISREG(root.st.st_mode))) {
        result = Fail(ArchiveResultFromWin32(is_directory_ ? kErrorDirectory : kErrorAccessDenied),
                      L"not a " + std::wstring(is_directory_ ? L"folder: " : L"file: ") + Utf8ToWide(src_));
        return false;
    }
    // Trailing slashes are trimmed so the root name is the folder's own, e.g. "/data/photos/"
    // gives base "/data/photos" and the name "photos". The size > 1 test leaves "/" itself alone.
    std::string base = src_;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    root.name = WideToUtf8(GetFileName(Utf8ToWide(base)));
    items.push_back(root);
    if (!is_dir) {
        return true;
    }
    std::error_code ec;
    // By default the iterator does not follow symlinks to folders, so such a link becomes a single
    // link entry. The loop stops at the first error, and ec carries it to the check after the
    // loop.
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        Item item{it->path().string(), {}, {}};
        if (lstat(item.path.c_str(), &item.st) != 0) {
            result = FailErrno(errno, item.path, L"cannot read ");
            return false;
        }
        // lstat gives the entry's own type, so a symlink is kept as a link here even when it
        // points to something of another kind.
        if (!S_ISDIR(item.st.st_mode) && !S_ISREG(item.st.st_mode) && !S_ISLNK(item.st.st_mode)) {
            continue;  // pipes, sockets and devices are not archived
        }
        // The path is made relative to base and prefixed with the root name, e.g.
        // "/data/photos/2020/a.jpg" becomes "photos/2020/a.jpg".
        item.name = root.name + "/" + it->path().lexically_relative(base).generic_string();
        items.push_back(std::move(item));
    }
    if (ec) {
        result = FailErrno(ec.value(), base, L"cannot list ");
        return false;
    }
    // The root stays first, and the rest follow in byte order of their names, whatever order the
    // folder listing gave. A folder sorts before its contents, because "photos/2020" is a prefix
    // of "photos/2020/a.jpg".
    std::sort(items.begin() + 1, items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    return true;
}

int CompressJob::Configure(archive* a) {
    int status = ARCHIVE_OK;
    // The format's writer comes first, then the store and encryption options. The first libarchive
    // call that does not return ARCHIVE_OK skips the remaining steps.
    switch (format_) {
        case ArchiveFormat::kZip:
            status = archive_write_set_format_zip(a);
            break;
        case ArchiveFormat::k7z:
            status = archive_write_set_format_7zip(a);
            break;
        case ArchiveFormat::kTar:
            status = archive_write_set_format_pax_restricted(a);
            break;
        case ArchiveFormat::kGzip:
            // A gzip file holds one stream with no entries, so the raw format plus the gzip filter
            // writes only the single file's data. Run rejects any source with more than one item.
            status = archive_write_set_format_raw(a);
            if (status == ARCHIVE_OK) {
                status = archive_write_add_filter_gzip(a);
            }
            break;
    }
    // store_only_ only changes 7z and zip. tar is not compressed in any case, and for gzip the
    // setting is ignored.
    if (status == ARCHIVE_OK && owner_.store_only_) {
        if (format_ == ArchiveFormat::k7z) {
            status = archive_write_set_options(a, "7zip:compression=store");
        } else if (format_ == ArchiveFormat::kZip) {
            status = archive_write_set_options(a, "zip:compression=store");
        }
    }
    if (status == ARCHIVE_OK && !password_.empty()) {
        // A password with any other format fails here, before any output is opened.
        if (format_ != ArchiveFormat::kZip) {
            return Fail(kArchiveNotImplemented, L"only zip archives can be encrypted");
        }
        status = archive_write_set_options(a, "zip:encryption=aes256");
        if (status == ARCHIVE_OK) {
            status = archive_write_set_passphrase(a, password_.c_str());
        }
    }
    if (status == ARCHIVE_OK) {
        // No padding after the archive's end: zip and 7z readers look for their directory at the end.
        status = archive_write_set_bytes_in_last_block(a, 1);
    }
    return status == ARCHIVE_OK ? 0 : Fail(detail::ArchiveResult(a), detail::ArchiveErrorText(a));
}

std::string CompressJob::FinalName(std::size_t volume) const {
    // Without volumes, the archive takes dest_'s name. With volumes, each one gets a number
    // counted from 1 and padded to three digits: volume 0 of "out.zip" is "out.zip.001", and
    // volume 1000 is "out.zip.1001".
    if (volume_size_ == 0) {
        return dest_;
    }
    char number[24];
    std::snprintf(number, sizeof number, ".%03zu", volume + 1);
    return dest_ + number;
}

la_ssize_t CompressJob::WriteOut(archive* a, const void* data, std::size_t size) {
    // Writes all size bytes, splitting them at volume boundaries. With volume_size_ 100 and 70
    // bytes already written, a 50-byte block puts 30 bytes here and 20 in a new volume. Returns
    // size, or -1 after setting the error on the handle for libarchive to report.
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t left = size;
    while (left > 0) {
        // A volume is opened on the first write and whenever the current one is exactly full. So
        // an archive that ends on a boundary leaves no empty trailing volume.
        if (fd_ < 0 || (volume_size_ > 0 && in_volume_ == volume_size_)) {
            if (CloseVolume() != 0) {
                archive_set_error(a, errno, "cannot write %s", temps_.back().c_str());
                return -1;
            }
            std::string temp = FinalName(temps_.size()) + TempSuffix();
            // O_EXCL makes open fail rather than reuse a file that already has this name.
            fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                archive_set_error(a, errno, "cannot create %s", temp.c_str());
                return -1;
            }
            temps_.push_back(std::move(temp));
            in_volume_ = 0;
        }
        std::size_t chunk = left;
        if (volume_size_ > 0) {
            // Limits each write to the room left in the volume.
            chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, volume_size_ - in_volume_));
        }
        // write may take fewer bytes than asked; the loop goes on with the rest. A call cut short
        // by a signal (EINTR) is retried.
        const ssize_t n = write(fd_, bytes, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            archive_set_error(a, errno, "cannot write %s", temps_.back().c_str());
            return -1;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
        in_volume_ += static_cast<std::uint64_t>(n);
    }
    // Counts the whole block only once all of it has been written.
    bytes_out_ += size;
    return static_cast<la_ssize_t>(size);
}

int CompressJob::CloseVolume() {
    // fd_ is cleared before close, so a failed close is never retried on a number that may already
    // be in use again. Returns close's result, or 0 when no volume was open.
    if (fd_ < 0) {
        return 0;
    }
    const int fd = fd_;
    fd_ = -1;
    return close(fd);
}

void CompressJob::RemoveOutput() {
    // Deletes the temporaries of an unfinished run and any volumes Publish had already renamed, so
    // a failed multi-volume publish leaves none of them behind. Both lists are cleared, so a
    // second call does nothing.
    CloseVolume();
    for (const auto& temp : temps_) {
        unlink(temp.c_str());
    }
    temps_.clear();
    for (const auto& name : published_) {
        unlink(name.c_str());
    }
    published_.clear();
}

// Moves the finished volumes to their names; an archive already there is never replaced.
int CompressJob::Publish() {
    // RENAME_NOREPLACE fails with EEXIST if a file appeared after Run's check. FailErrno's cleanup
    // then deletes the volumes listed in published_ along with the temporaries not yet renamed.
    for (std::size_t i = 0; i < temps_.size(); ++i) {
        const std::string final_name = FinalName(i);
        if (renameat2(AT_FDCWD, temps_[i].c_str(), AT_FDCWD, final_name.c_str(), RENAME_NOREPLACE) != 0) {
            return FailErrno(errno, final_name, L"cannot create ");
        }
        published_.push_back(final_name);
    }
    // On success both lists are emptied, so the destructor's RemoveOutput leaves the finished
    // archive in place.
    temps_.clear();
    published_.clear();
    return 0;
}

int CompressJob::WriteItem(archive* a, const Item& item) {
    // Writes one entry header and, for a regular file, its data in kChunkSize reads, with progress
    // reported after each read.
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    if (!entry) {
        throw std::bad_alloc();
    }
    archive_entry_copy_stat(entry.get(), &item.st);
    archive_entry_set_pathname_utf8(entry.get(), item.name.c_str());
    // Owner ids and names are cleared, so the archive does not carry local user accounts.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    archive_entry_set_uname(entry.get(), nullptr);
    archive_entry_set_gname(entry.get(), nullptr);
    std::string link;
    if (S_ISLNK(item.st.st_mode)) {
        // A link's st_size is the length of its target. readlink does not add a terminating zero,
        // so the extra byte is room, and n gives the real length that the next resize keeps.
        link.resize(static_cast<std::size_t>(item.st.st_size) + 1);
        const ssize_t n = readlink(item.path.c_str(), link.data(), link.size());
        if (n < 0) {
            return FailErrno(errno, item.path, L"cannot read ");
        }
        link.resize(static_cast<std::size_t>(n));
        archive_entry_set_symlink_utf8(entry.get(), link.c_str());
    }
    const bool is_file = S_ISREG(item.st.st_mode);
    if (is_file) {
        // Counts the file before it is opened, so a file that then fails to open has already been
        // announced.
        owner_.OnFileName(Utf8ToWide(item.name));
    }
    int fd = -1;
    if (is_file && (fd = open(item.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        return FailErrno(errno, item.path, L"cannot read ");
    }
    // Closes the source file on every return below.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) {
                close(fd);
            }
        }
    } closer{fd};
    // The header goes first. For folders and links it is the whole entry.
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
        return Fail(detail::ArchiveResult(a), detail::ArchiveErrorText(a));
    }
    if (!is_file) {
        return 0;
    }
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FailErrno(errno, item.path, L"cannot read ");
        }
        // Any count other than n is a libarchive failure, including a failed WriteOut.
        if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) != n) {
            return Fail(detail::ArchiveResult(a), detail::ArchiveErrorText(a));
        }
        bytes_in_ += static_cast<std::uint64_t>(n);
        // A false from OnProgress stops the run, and Fail then removes the output written so far.
        if (!owner_.OnProgress(bytes_in_)) {
            return Fail(kArchiveAborted, L"the compression was stopped");
        }
        owner_.OnRatio(bytes_in_, bytes_out_);
    }
    return 0;
}

int CompressJob::Run() {
    // Checks only the first volume's name. Publish's no-replace rename catches the others.
    if (access(FinalName(0).c_str(), F_OK) == 0) {
        return Fail(ArchiveResultFromWin32(kErrorFileExists),
                    L"the archive exists already: " + Utf8ToWide(dest_));
    }
    std::vector<Item> items;
    int result = 0;
    if (!Collect(items, result)) {
        return result;
    }
    if (format_ == ArchiveFormat::kGzip && items.size() != 1) {
        return Fail(kArchiveNotImplemented, L"a gzip archive holds a single file");
    }
    // Only regular files count toward the total, since folders and links carry no data here.
    std::uint64_t files = 0;
    std::uint64_t total = 0;
    for (const auto& item : items) {
        if (S_ISREG(item.st.st_mode)) {
            ++files;
            total += static_cast<std::uint64_t>(item.st.st_size);
        }
    }
    // Set before any OnFileName call, so the observer receives the file total with each name.
    owner_.item_count_ = files;
    owner_.OnTotal(total);

    detail::ArchiveWriter writer(archive_write_new());
    if (!writer) {
        throw std::bad_alloc();
    }
    archive* a = writer.get();
    if (int error = Configure(a); error != 0) {
        return error;
    }
    // No open or close callbacks are given: WriteOut opens volumes as bytes arrive, and
    // CloseVolume closes the last one.
    if (archive_write_open2(a, this, nullptr, &CompressJob::WriteCallback, nullptr, nullptr) != ARCHIVE_OK) {
        return Fail(detail::ArchiveResult(a), detail::ArchiveErrorText(a));
    }
    for (const auto& item : items) {
        if (int error = WriteItem(a, item); error != 0) {
            // Marks the handle as failed, so that freeing it does not try to finish the archive.
            archive_write_fail(a);
            return error;
        }
    }
    // Closing writes the archive's trailing data through WriteOut. The last volume is complete
    // only after that.
    if (archive_write_close(a) != ARCHIVE_OK) {
        const int error = Fail(detail::ArchiveResult(a), detail::ArchiveErrorText(a));
        archive_write_fail(a);
        return error;
    }
    // A failed close of the last volume can mean its data was not written, so the run fails.
    if (CloseVolume() != 0) {
        return FailErrno(errno, dest_, L"cannot write ");
    }
    return Publish();
}

int C7zUtils::Compress(const std::wstring& src_path, const std::wstring& dest_name, bool is_directory,
                       std::uint64_t volume_size, const std::wstring& password) {
    // The destination's extension alone picks the format.
    if (src_path.empty() || dest_name.empty()) {
        return ReportFailure(L"src_path or dest_name is empty.", kArchiveErrEmptyArgument);
    }
    const std::wstring extension = GetFileExtensionW(dest_name);
    if (extension.empty()) {
        return ReportFailure(L"dest_name format is illegal.", kArchiveErrBadExtension);
    }
    ArchiveFormat format{};
    if (!detail::ArchiveFormatFromExtension(extension, format)) {
        return ReportFailure(L"dest_name suffix is illegal.", kArchiveErrBadExtension);
    }
    try {
        // Clears counts left from an earlier call. Any bad_alloc thrown inside the try is caught
        // only after the job's destructor has removed partial output.
        ResetCounters();
        const detail::ScopedUtf8Locale utf8;
        CompressJob job(*this, format, WideToUtf8(src_path), WideToUtf8(dest_name), is_directory, volume_size,
                        WideToUtf8(password));
        return job.Run();
    } catch (const std::bad_alloc&) {
        return ReportFailure(L"out of memory", kArchiveOutOfMemory);
    }
}

}  // namespace PULIB
