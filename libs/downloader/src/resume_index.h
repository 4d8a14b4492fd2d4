#pragma once
// The resume index of a download: the target's path with ".dlindex" appended. It records what of the
// temporary file is already downloaded, so a later run continues where an interrupted one stopped.
//
// Format (version 1.0): the 34 ASCII bytes "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)" without terminator, then one
// compact JSON object (no white space, keys in ascending byte order, UTF-8, standard escapes) to the end of
// the file:
//   "content_md5"           string   the server's Content-MD5 header of the run that wrote the index
//   "etag"                  string   optional: the ETag that "redirect_url" (else "url") was answered
//                                    with, as sent (absent when none); only what that same URL (scheme,
//                                    host, port, path and query) answers later is comparable with it
//   "file_size"             integer  the file's size, -1 when unknown
//   "last_modified"         string   optional: that URL's Last-Modified (absent when none)
//   "redirect_url"          string   the URL the slices requested, empty when not redirected
//   "slices"                array    one {"begin", "capacity", "end"} object per slice, in file order:
//                                    first byte, bytes of the slice already in the temporary file, last byte
//                                    (inclusive; -1 = up to the end of the file)
//   "target_tmp_file_path"  string   the full path of the temporary file
//   "update_time"           integer  seconds since 1970-01-01 UTC when the index was written
//   "url"                   string   the download's URL
//
// The file is always rewritten whole through a temporary file and a rename, so a crash at any moment leaves
// either the old or the new index, never a mixture. Stateless; safe from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace DOWNLOADER {

inline constexpr std::string_view kResumeIndexHeader = "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)";
// An index larger than this, or with more slices, is refused (a real one holds a few dozen slices).
inline constexpr size_t kMaxResumeIndexBytes = 8u << 20;
inline constexpr size_t kMaxResumeIndexSlices = 100000;

struct IndexSlice {
    int64_t begin = 0;
    int64_t end = -1;
    int64_t capacity = 0;
};

struct ResumeIndex {
    std::string content_md5;
    std::string etag;
    std::string last_modified;
    int64_t file_size = -1;
    std::string redirect_url;
    std::vector<IndexSlice> slices;
    std::string target_tmp_file_path;
    int64_t update_time = 0;
    std::string url;
};

// The file's bytes: header and JSON. Text that is not valid UTF-8 is written with U+FFFD in its place.
std::string EncodeResumeIndex(const ResumeIndex& index);

enum class IndexDecodeResult {
    kOk,
    kBadHeader,  // shorter than the header, or any byte of it differs
    kBadBody,  // not JSON, a key missing, a value of the wrong type, more than kMaxResumeIndexSlices slices;
               // `error` says which
};
// Reads the bytes of an index file. The JSON body ends at the end of the bytes or at the first NUL byte.
IndexDecodeResult DecodeResumeIndex(std::string_view bytes, ResumeIndex& out, std::string& error);

// Writes the index to `path` with PULIB::WriteFileAtomically: a temporary file beside it, flushed to disk
// with its folder unless `durable` is false (then a crash of the process still leaves a whole index, a
// crash of the system may leave the older one), renamed over the old index. False when any step fails; the
// old index is then left as it was.
bool WriteResumeIndexFile(const std::string& path, const ResumeIndex& index, bool durable = true);

// Replaces the index at `path` for a crash of the system: the bytes go to a new file beside it, flushed,
// which then swaps names with the old index under `rename_lock` (every saver of one index takes the same
// lock, so the renames keep their order); the old index is removed after the lock, then the folder is
// flushed. `step`, when given, is called with 2 once the new index is written beside its place and with 3
// once it is in place. False when a step fails; the old index then stays. The caller flushes the data the
// index describes first.
bool SaveResumeIndexDurably(const std::string& path, const ResumeIndex& index, std::mutex& rename_lock,
                            void (*step)(int) = nullptr);

// Replaces the index at `path` for a process that may be killed, not for a crash of the system: the bytes
// are written into `spare`, a file beside it (made at the first save, reused afterwards, padded with NUL
// bytes to its former length), and the two files swap names in one step. After the first save no file is
// made, replaced or freed, so the save never waits for the disk: replacing a file frees the old one,
// which some file systems discard or wait for before the rename returns, and makes others flush the new one
// first. Where names cannot be swapped, WriteResumeIndexFile(path, index, false). False when a step fails;
// the index at `path` is then left as it was. `spare` must not be a link or anything but a regular file.
bool SwapResumeIndexFile(const std::string& path, const std::string& spare, const ResumeIndex& index);

// Reads an index file whole into `bytes`. False, errno telling why, when it cannot be opened or read, or
// is refused: a symbolic link (ELOOP), not a regular file (EINVAL; a pipe is never waited on) or larger
// than kMaxResumeIndexBytes (EFBIG).
bool ReadResumeIndexFile(const std::string& path, std::string& bytes);

}  // namespace DOWNLOADER
