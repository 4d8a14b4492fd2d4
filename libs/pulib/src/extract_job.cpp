#include "extract_job.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "gzip_check.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/win32_error.h"

namespace PULIB {
namespace {

// A failed-file report holds at most this many characters.
constexpr std::size_t kMaxFailedFileText = 1299;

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
    if (archive_read_open_filenames(a.get(), names.data(), detail::kReadBlockSize) != ARCHIVE_OK) {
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
        total = detail::GzipTrailerSize(volumes_.back());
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
    // Files the archive replaces give their room back as it goes (each new one is renamed over the old),
    // so a package over an installed game needs free room only for what it adds. Counted only when the
    // free space alone falls short: it costs a look at every file.
    std::uint64_t replaced = 0;
    if (free && total > *free) {
        for (const auto& listed : list) {
            std::string clean;
            struct stat st {};
            if (!listed.is_dir && NormalizeUntrustedRelativePath(listed.name, clean) &&
                lstat((dest_ + "/" + clean).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                replaced += static_cast<std::uint64_t>(st.st_size);
            }
        }
        if (total - std::min(total, replaced) > *free) {
            Stop(kArchiveNoRoom,
                 FormatW(L"the archive unpacks to %llu bytes, the destination has %llu free",
                         static_cast<unsigned long long>(total), static_cast<unsigned long long>(*free)));
            return false;
        }
    }
    // Entries without a declared size (a gzip; a zip entry read without its central directory) share
    // the free space the declared ones leave. The budget needs no share: every byte written counts
    // against it (Written).
    undeclared_room_.reset();
    if (free) {
        std::uint64_t declared = 0;
        for (const auto& listed : list) {
            declared = declared > UINT64_MAX - listed.size ? UINT64_MAX : declared + listed.size;
        }
        const std::uint64_t room = *free > UINT64_MAX - replaced ? UINT64_MAX : *free + replaced;
        undeclared_room_ = room - std::min(room, declared);
    }
    return true;
}

bool ExtractJob::Begin(std::uint64_t items, std::uint64_t total) {
    owner_.ResetCounters();
    owner_.item_count_ = items;
    owner_.OnTotal(total);
    if (const std::uint32_t error = target_.Open(dest_); error != 0) {
        Stop(ArchiveResultFromWin32(error), L"cannot open the destination folder: " + Utf8ToWide(dest_));
        return false;
    }
    if (!owner_.OnProgress(0)) {
        Stop(kArchiveAborted, L"the extraction was stopped");
        return false;
    }
    return true;
}

void ExtractJob::RemoveStaleParts(const std::vector<ListedEntry>& list) {
    std::unordered_set<std::string> folders{std::string()};
    for (const auto& listed : list) {
        std::string clean;
        if (!listed.is_dir && NormalizeUntrustedRelativePath(listed.name, clean)) {
            const std::size_t slash = clean.rfind('/');
            folders.insert(slash == std::string::npos ? std::string() : clean.substr(0, slash));
        }
    }
    for (const auto& folder : folders) {
        target_.RemoveStaleParts(folder);
    }
}

int ExtractJob::Run() {
    std::vector<ListedEntry> list;
    std::uint64_t total = 0;
    if (!Count(false, list, total) || !CheckRoom(list, total)) {
        return Finish();
    }
    const std::uint64_t items = detail::FileCount(list);
    reader_ = OpenReader(false);
    if (!reader_ || !Begin(items, total)) {
        return Finish();
    }
    RemoveStaleParts(list);
    list = {};
    ExtractEntries(0, SIZE_MAX);
    return Finish();
}

void ExtractJob::ExtractEntries(std::size_t first, std::size_t end) {
    archive_entry* entry = nullptr;
    for (index_ = first; index_ < end && !Stopped(); ++index_) {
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
    if (group_->announced < group_->reached + detail::kNameWindow / 2 &&
        group_->announced < group_->names.size()) {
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
    std::optional<std::uint64_t> declared;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
        declared = static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    // An entry that declares no bytes is written empty without its data being read, as bsdtar does: Python's
    // zipfile stores an empty file with LZMA as a stream libarchive fails to read, which failed the entry
    // and ended the archive there. An encrypted one is read still, so a wrong password fails it as before.
    const bool empty = declared && *declared == 0 && !archive_entry_is_data_encrypted(entry);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t length = 0;  // bytes handed over so far
    while (!empty) {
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
        // A zip entry's data may inflate to far more than its size says: it is cut at what it declares,
        // so the room check made from the declared sizes holds.
        const std::uint64_t end =
            (offset >= 0 ? static_cast<std::uint64_t>(offset) : length) + static_cast<std::uint64_t>(size);
        if (declared ? end > *declared : !UndeclaredFits(size)) {
            target_.AbortFile();
            EntryFailed(name, kArchiveEntryTooLarge);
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
        }
        length += size;
        if (!Written(size)) {
            target_.AbortFile();
            return;
        }
    }
    if (format_ == ArchiveFormat::kGzip &&
        !detail::GzipIntact(volumes_, static_cast<std::uint32_t>(crc), length)) {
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

bool ExtractJob::UndeclaredFits(std::size_t size) {
    if (shared_ != nullptr) {
        return !shared_->undeclared_room ||
               (shared_->undeclared_written += size) <= *shared_->undeclared_room;
    }
    return !undeclared_room_ || (undeclared_written_ += size) <= *undeclared_room_;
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

}  // namespace PULIB
