#pragma once
// Archive extraction (and building) over libarchive, with progress reported to an observer.
//
// Use: one C7zUtils on the caller's stack per extraction; SetObserver, Extract, destroy. Extract runs on
// the caller's thread and returns when the work is done; the observer's operations are called on that
// thread while it runs. One object serves one extraction at a time and has no lock.
//
// Threads. A large zip (and a zip volume set) is extracted on several threads (SetThreads): its item list
// is read from the central directory, the entries are cut into consecutive groups that write about as
// much, and each thread reads its group through a seekable reader of its own (libarchive's), which is
// handed the zip with a central directory listing that group alone: it never reads the records or the
// headers of the other groups. A zip not laid out plainly (its directory elsewhere than right before its
// end record, bytes before the zip, entries sharing a place) is extracted on one thread. Symbolic links are
// made after every thread has ended, in the archive's order. A zip whose entries' outcome depends on their
// order (a name given twice, a file where another entry needs a folder) and every other format (tar, 7z and
// gzip only stream) are extracted on one thread. The rules below, the failure reports and the observer's
// calls are the same on both paths; with several threads the files are announced in the order the threads
// reach them, and progress is reported as the calling thread samples it (about every 50 ms).
//
// Room. Before anything is written the files' total from the item list is compared with the budget
// (SetBudget: kArchiveTooLarge) and with the destination's free space, less the files the archive
// replaces (kArchiveNoRoom). Item lists are untrusted, so the bytes actually written are counted as well:
// the extraction stops with kArchiveTooLarge, dropping the file it was writing, once they pass the budget.
// And each entry is cut at the size the archive declares for it (for a zip, its central directory): an
// entry whose data runs past it (a zip entry inflating to more than its header says) fails with
// kArchiveEntryTooLarge and leaves no file, so a small archive cannot expand past what it declares, budget
// or not. Entries that declare no size (a gzip, whose trailer gives its size only modulo 4 GiB) share the
// free space the declared ones leave and fail the same way past it; when the free space is unknown, only
// the budget and a full disk bound them.
//
// Formats come from the archive's file extension, compared case-sensitively:
//   ".zip" zip (stored, deflate, and the other methods libarchive reads; traditional and AES encryption)
//   ".7z", ".zvk", ".zvkp" 7z (no encryption: libarchive cannot decrypt 7z archives)
//   ".tar" tar (ustar, pax, GNU; not compressed)
//   ".gz" gzip: one file, named as the gzip header records it, else as the archive without ".gz"; the
//        CRC-32 and length each member's trailer records are checked against the data (a mismatch fails
//        the file, which is then not kept)
// With use_inner_extension the format comes from the extension before the last one, and a last extension
// of digits marks a split archive: "pack.zip.001", "pack.zip.002", ... (consecutive numbers of the same
// width, from the one given to the first that does not exist) are read as one byte stream.
//
// Archives come from servers and are untrusted. Every entry name passes the rules of untrusted paths
// (NormalizeUntrustedRelativePath: absolute names, drive prefixes, ".." components and control characters
// are refused; "\\" counts as "/"), and every folder an entry lands in is joined once through
// JoinUntrustedPath, which refuses a folder reaching outside through a link already there. Entries are
// then written only below the destination through handles opened without following links, so nothing is
// ever written through a symbolic link, whether the archive made it or it was there before; an old link
// standing where a file goes is replaced by the file. Symbolic links are created only with a relative
// target that stays inside the destination; hard links only to a file already below it. Device, pipe and
// socket entries are refused. A folder entry naming the archive's root itself ("./", which GNU tar writes
// first) is no entry to create or refuse and is passed over. A refused entry is a failed file; the others are
// still extracted. Files are completed under a temporary name and then renamed, so a failed or stopped
// extraction leaves no half-written file, and an existing file is replaced whole; the temporary files that a
// process killed in the middle of a file left (".vxpart-" and twelve characters of 0-9 a-z, files or links)
// are removed from the folders the entries land in before anything is written, so two extractions must not
// write into one folder at once. Files keep the archive's
// permission bits (never set-id bits) and modification time; a program (an ELF image or a "#!" script, by
// its first bytes) that the archive gives no execute bit, as archives made on Windows give none, gets
// execute bits where it has read bits, less the umask, and a file that comes out with any execute bit keeps
// no group or world write bit (pulib/file_mode.h); the umask these bits follow is read once, as Extract
// starts. Nothing is flushed to disk per file.
//
// Entry names are taken as UTF-8 where the archive does not say otherwise: for the length of Extract and
// Compress the calling thread's character type is UTF-8 (uselocale), also while the observer is called.
//
// Results of Extract: 0 success; 11201 an empty argument; 11202 no or an unknown extension; otherwise an
// HRESULT as int: kArchiveAborted when OnProgress answered false, kArchiveTooLarge and kArchiveNoRoom (see
// Room), kArchiveFailed when the archive cannot be
// read or some entries failed, 0x8007xxxx (xxxx a Windows error number) when a file-system call failed
// for the archive or the destination as a whole (missing archive, full disk). Before such a result the
// observer's OnException receives one call per failed entry, "failed file: " and the entry's name with
// the entry's error value (a Windows error number, see kArchiveEntry* and pulib/win32_error.h) as both
// codes, then one call with the failure's text and the result as both codes. An archive whose item list
// cannot be read to its end is refused before anything is written; otherwise entries extracted before a
// failure stay (nothing is removed).
//
// Observer calls during Extract, in order: OnProgress(total, 0) once the archive is open, then for every
// entry that is not a folder OnFileName(name inside the archive, item count, files announced so far) before
// anything of it is written, and OnProgress(total, bytes written) with OnRatio(archive bytes read, bytes
// written) after every block written. total is the sum of the files' sizes (for gzip, the size its trailer
// records). The observer is held weakly and locked anew for each call; once it is gone the extraction
// goes on without reports.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace PULIB {

inline constexpr int kArchiveErrEmptyArgument = 11201;
inline constexpr int kArchiveErrBadExtension = 11202;
inline constexpr int kArchiveAborted = static_cast<int>(0x80004004u);         // E_ABORT
inline constexpr int kArchiveFailed = static_cast<int>(0x80004005u);          // E_FAIL
inline constexpr int kArchiveNotImplemented = static_cast<int>(0x80004001u);  // E_NOTIMPL
inline constexpr int kArchiveOutOfMemory = static_cast<int>(0x8007000Eu);     // E_OUTOFMEMORY
// The archive unpacks to more than its budget (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)).
inline constexpr int kArchiveTooLarge = static_cast<int>(0x800700DFu);
// The archive unpacks to more than the destination has free (HRESULT_FROM_WIN32(ERROR_DISK_FULL)).
inline constexpr int kArchiveNoRoom = static_cast<int>(0x80070070u);

// Error values of failed entries beside the file-system errors of pulib/win32_error.h.
inline constexpr std::uint32_t kArchiveEntryDataError = 23;      // damaged or truncated data
inline constexpr std::uint32_t kArchiveEntryWrongPassword = 86;  // encrypted, password wrong or missing
inline constexpr std::uint32_t kArchiveEntryUnsafePath = 161;    // absolute, "..", or otherwise refused
inline constexpr std::uint32_t kArchiveEntryLinkRefused = 5;     // link leading outside the folder
inline constexpr std::uint32_t kArchiveEntryNotSupported = 50;   // device, pipe or socket entry
inline constexpr std::uint32_t kArchiveEntryTooLarge = 223;      // more data than its size declares

// HRESULT_FROM_WIN32 for a Windows error number; 0 stays 0.
constexpr int ArchiveResultFromWin32(std::uint32_t error) {
    return error == 0 ? 0 : static_cast<int>(0x80070000u | (error & 0xFFFFu));
}

// Receives the reports of one extraction. The defaults go on and ignore everything. The extractor never
// owns or deletes an observer.
class I7zObserver {
public:
    // false asks the extraction to stop.
    virtual bool OnProgress(std::uint64_t total_size, std::uint64_t bytes_done) {
        (void)total_size;
        (void)bytes_done;
        return true;
    }
    // files_done counts this file.
    virtual void OnFileName(const std::wstring& item_path, std::uint64_t item_count,
                            std::uint64_t files_done) {
        (void)item_path;
        (void)item_count;
        (void)files_done;
    }
    virtual void OnRatio(std::uint64_t input_size, std::uint64_t output_size) {
        (void)input_size;
        (void)output_size;
    }
    virtual void OnException(const std::wstring& message, std::uint32_t native_code,
                             std::uint32_t result_code) {
        (void)message;
        (void)native_code;
        (void)result_code;
    }

protected:
    ~I7zObserver() = default;
};

class C7zUtils {
public:
    C7zUtils() = default;

    void SetObserver(std::weak_ptr<I7zObserver> observer);

    // Threads of a zip extraction: 0 (the default) as many as the process may run on cores, at most 8, for a
    // zip of 256 files or 16 MiB and more; 1 always one; 2 or more that many for any zip of two files or
    // more.
    void SetThreads(unsigned threads);
    // Bytes the archive's files may take in all (0, the default: no limit beyond the free space).
    void SetBudget(std::uint64_t max_bytes);
    // The free bytes of the file system holding a folder; nullopt when unknown. The default asks the
    // system (QueryDiskSpace); tests give their own.
    using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::wstring& folder)>;
    void SetFreeSpaceProbe(FreeSpaceProbe probe);
    // How Compress writes the entries of a 7z or zip archive: compressed with the format's own method
    // (false, the default: LZMA for 7z, deflate for zip) or stored as they are (true: about as fast as a
    // copy, for large archives made often, such as installers of sanitizer builds in tests). Readers see no
    // difference. Tar and gzip are not affected.
    void SetStoreOnly(bool store);

    // Unpacks src_file into dest_path, which is created with its parents when it is not a folder. password
    // empty means none; it opens encrypted zip entries. See the header comment for results and reports.
    int Extract(const std::wstring& src_file, const std::wstring& dest_path, bool use_inner_extension,
                const std::wstring& password);

    // Builds dest_name (format from its extension, as for Extract) from the folder src_path (is_directory
    // true: its entries under the folder's own name) or the single file src_path. volume_size above 0
    // splits the output into dest_name.001, .002, ... of that size. A password encrypts zip entries with
    // AES-256; other formats with a password give kArchiveNotImplemented. An existing archive is never
    // replaced or appended to: it gives ArchiveResultFromWin32(80). The archive is written under a
    // temporary name and renamed when complete. Results and observer calls as for Extract; failures give
    // one OnException with the text.
    int Compress(const std::wstring& src_path, const std::wstring& dest_name, bool is_directory,
                 std::uint64_t volume_size, const std::wstring& password);

    void ResetCounters();

    std::uint64_t TotalSize() const { return total_size_; }
    std::uint64_t ItemCount() const { return item_count_; }
    std::uint64_t FilesDone() const { return files_done_; }

private:
    friend class ExtractJob;
    friend class CompressJob;

    void OnTotal(std::uint64_t total);
    bool OnProgress(std::uint64_t done);
    void OnFileName(std::wstring path);
    void OnRatio(std::uint64_t input, std::uint64_t output);
    // One OnException with the message and the result as both codes; returns the result.
    int ReportFailure(const std::wstring& message, int result);

    std::optional<std::uint64_t> FreeSpace(const std::wstring& folder) const;

    std::weak_ptr<I7zObserver> observer_;
    unsigned threads_ = 0;
    std::uint64_t budget_ = 0;
    bool store_only_ = false;
    FreeSpaceProbe free_space_;
    std::uint64_t total_size_ = 0;
    std::uint64_t item_count_ = 0;
    std::uint64_t files_done_ = 0;
};

}  // namespace PULIB
