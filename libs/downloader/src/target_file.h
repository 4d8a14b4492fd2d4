#pragma once
// The temporary file into which a download's slices write: the target's path with ".tmp" appended. It is
// created at the download's size (or reopened when a run resumes; a link or other entry planted at its path
// is replaced on creation and refused on reopening), written at the offsets of the final
// file, measured, digested for verification, and finally moved onto the target path.
//
// Threads. Every operation holds the object's mutex for its whole duration, so writes from several slices,
// a size query and a digest never interleave; operations may be called from any thread.
//
// Writes go straight to the file (the stream is unbuffered), so what Write answers is what the file took,
// and what the resume index records as written is in the file. No operation throws for file errors.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "downloader/types.h"

namespace DOWNLOADER {

struct DownloaderPrivate;

class TargetFile {
public:
    explicit TargetFile(std::string path);
    ~TargetFile();  // closes the stream when it is still open
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Only while closed: creates the file anew with exactly `size` zero bytes (size <= 0: empty), making
    // its folders, and keeps it open at offset 0. False when already open or the file cannot be made.
    bool Create(int64_t size);
    // Only while closed: opens the existing file for reading and writing without truncating it. False when
    // the path holds no regular file of its own (a symbolic link, a pipe: see OpenRegularFile).
    bool Open();
    void Close();
    bool IsOpen() const;
    std::string Path() const;
    // The offset just after the last byte written (0 after Create or Open).
    int64_t Position() const;
    // The file's size, whether open or not; -1 when the file cannot be opened.
    int64_t Size();
    // Writes `count` bytes at `offset`. Answers the number of bytes the file took: 0 when nothing could be
    // written (closed, null data, count 0, negative offset), less than `count` when the disk refused part.
    uint64_t Write(int64_t offset, const void* data, uint64_t count);
    // Flushes what was written to the disk. False when closed or the flush fails. Holds the object's lock
    // only to take a handle of the file, so writes go on while the disk works.
    bool Sync();
    // Asks the system to begin writing what was written so far to the disk, without waiting for it, so a
    // later Sync finds little left to do. Holds the object's lock only to take a handle of the file, so
    // writes go on meanwhile. Nothing when closed; only a hint, so there is no failure to report.
    void StartWriteback();
    // Closes the file, then moves it onto `new_path` (see RenameFile in file_util.h). The object keeps its
    // old path and stays closed; flush_folder as there. On failure errno tells why.
    bool Rename(const std::string& new_path, bool flush_folder = true);
    // Digest by the hash type of the owner's run settings (file_digest.h), of the open stream when there is
    // one, else of the file at the path. The owner's stop request cancels it.
    Result CalcHash(const DownloaderPrivate& owner, std::string& out);
    // The MD5 digest in the same way, whatever the configured type (for the Content-MD5 check).
    Result CalcMd5(const DownloaderPrivate& owner, std::string& out);

private:
    void CloseLocked();
    Result HashLocked(HashType type, const DownloaderPrivate& owner, std::string& out);

    mutable std::mutex mutex_;
    int64_t position_ = 0;
    const std::string path_;
    FILE* stream_ = nullptr;
};

}  // namespace DOWNLOADER
