#pragma once
// Opening and reading a whole file that a user or another program can replace.
//
// The file is opened without blocking (O_NONBLOCK), so a FIFO cannot hang the reader waiting for a writer,
// and it is read only when it is a regular file: a FIFO, a socket, a device (/dev/zero, /dev/urandom) or a
// folder is refused after fstat, before a byte is read. With Links::kRefuse a symbolic link at the last
// component is refused too (O_NOFOLLOW), so a planted link cannot redirect the reader; Links::kFollow is
// for the system's own files (/etc, /proc, /sys), which are often links. At most max_size bytes are read:
// a larger file is refused, and so is one that grows past max_size while it is read. Kernel tables that
// report a size of 0 are read to their end, within the same cap. Memory therefore never exceeds max_size,
// whatever lies at the path.
//
// Paths are UTF-8 (narrow, as the system takes them). The functions keep no state, may run on any thread,
// never log and never throw; the result says what went wrong.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace fileread {

enum class Result { kOk, kMissing, kNotRegular, kTooLarge, kUnreadable };
enum class Links { kRefuse, kFollow };

// Reads the whole regular file at path into out. On failure out is cleared. Empty files are read as empty.
Result ReadRegularFile(const std::string& path, std::size_t max_size, std::string& out,
                       Links links = Links::kRefuse);

// Opens the regular file at path for reading as ReadRegularFile does (no size check), for a caller that
// streams it or hands the descriptor on: the descriptor (close-on-exec, O_NONBLOCK cleared again) with
// st filled in, or -1 with result saying why.
int OpenRegularFile(const std::string& path, Links links, struct stat& st, Result& result);

// One read(2), tried again while a signal interrupts it: bytes read, 0 at the end, -1 with errno.
ssize_t ReadSome(int fd, void* buffer, std::size_t size);

// A short English text for a result ("not a regular file"), for log lines.
const char* Describe(Result result);

}  // namespace fileread
