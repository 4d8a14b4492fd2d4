#pragma once
// The downloader's small file routines over narrow UTF-8 paths. Stateless; safe from any thread. Every
// routine answers false, null or -1 for an empty path. Streams are opened close-on-exec, so programs the
// launcher starts do not inherit them.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace DOWNLOADER {

// The path exists (any kind of entry).
bool FileExists(const std::string& path);
// The path may be read and written by this process.
bool IsFileReadWrite(const std::string& path);
// Opens a stream with an fopen mode such as "rb", "rb+" or "wb+"; null on failure or an empty mode.
FILE* OpenFile(const std::string& path, const char* mode);
void CloseFile(FILE* stream);
// 64-bit seek from SEEK_SET, SEEK_CUR or SEEK_END; 0 on success, -1 on failure or a null stream.
int SeekFile(FILE* stream, int64_t offset, int origin);
// Seeks to the end and answers the position (the stream stays at the end); 0 for a null stream.
int64_t GetStreamSize(FILE* stream);
// The size of the file at the path; -1 when it cannot be opened for reading.
int64_t GetFileSize(const std::string& path);
bool RemoveFile(const std::string& path);
// Makes every missing folder of the path; true when the path is empty or is a folder afterwards.
bool CreateDirs(const std::string& path);
// Moves a file onto another path, replacing a file there, copying when the two lie on different file
// systems. Returns only when the file's data and the move have reached the disk; with flush_folder false
// only the data (the caller flushes the folder, once for many files, before it relies on the new name).
// On failure errno tells why and the source is left where it was.
bool RenameFile(const std::string& from, const std::string& to, bool flush_folder = true);
// Opens an existing regular file with open(2) access flags (O_RDONLY, O_RDWR) and close-on-exec, without
// following a symbolic link at the path and without blocking on a pipe there. -1 with errno ELOOP for a
// link, EINVAL for anything that is not a regular file with a single name (a pipe, a device, a file that
// is also linked under another name), else open's errno.
int OpenRegularFile(const std::string& path, int access);
// Creates the file at the path anew, empty, with open(2) access flags (O_WRONLY, O_RDWR), close-on-exec.
// Whatever stands at the path and is not a regular file with a single name (a symbolic or hard link
// planted there, a pipe) is removed and replaced, never written through, so a file can be made safely in
// a folder that others may write to. -1 on failure, errno telling why (EISDIR for a folder there).
int CreateFreshFile(const std::string& path, int access, mode_t mode);
// Makes the missing parent folders, then creates the file anew (CreateFreshFile) so that it holds
// exactly `size` zero bytes (size <= 0: empty). The data is not written: a file of a given size is sparse.
// With `stream` non-null the file stays open for reading and writing (unbuffered) at offset 0 and is
// handed out there; otherwise it is closed. False, with nothing handed out, on any failure.
bool CreateFileOfSize(const std::string& path, int64_t size, FILE** stream = nullptr);

}  // namespace DOWNLOADER
