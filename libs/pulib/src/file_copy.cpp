// Block copies, whole-file reads and writes, sizes and tails of files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "fd_io.h"
#include "fileread/regular_file.h"
#include "native_path.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/win32_error.h"

namespace PULIB {
namespace {

using detail::Fd;

// Reads are at most this many bytes in both the block copy and the tail scan; the copy buffer
// holds one byte more, and that byte stays zero.
constexpr std::size_t kBlock = 4096;

std::string NarrowPath(const std::wstring& path) {
    return detail::NativePath(path);
}

// Returns a kCopy* code and, when error is not null, a Windows error number for it. fs_variant
// picks IsDirectory/CreateDirectories over IsDirExist/CreateDirs for the parent folder and turns
// off the retry that makes a read-only target writable. A parent folder that cannot be made is not
// reported here; opening the target then fails instead.
int CopyByBlocks(const std::wstring& source, const std::wstring& target, std::uint32_t* error,
                 bool fs_variant) {
    const std::string from = NarrowPath(source);
    const std::string to = NarrowPath(target);
    auto fail = [&](int code, std::uint32_t win32) {
        if (error != nullptr) {
            *error = win32;
        }
        return code;
    };

    const std::wstring folder = GetParentDir(target);
    if (!folder.empty()) {
        if (fs_variant) {
            if (!IsDirectory(folder)) {
                CreateDirectories(folder);
            }
        } else if (!IsDirExist(folder)) {
            CreateDirs(folder);
        }
    }

    // An empty narrow path is reported as ENOENT rather than passed to open. O_NONBLOCK keeps a
    // FIFO from blocking the open; the S_ISREG check below then refuses it.
    Fd in(from.empty() ? -1 : open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) {
        return fail(kCopySourceOpenFailed,
                    Win32ErrorFromErrnoForPath(from.empty() ? ENOENT : errno, from.c_str()));
    }
    struct stat src {};
    if (fstat(in.get(), &src) != 0) {
        return fail(kCopySourceSizeFailed, Win32ErrorFromErrno(errno));
    }
    if (!S_ISREG(src.st_mode)) {
        return fail(kCopySourceOpenFailed, kErrorAccessDenied);
    }
    // The size is taken once, here: the loop aims to copy exactly this much, and the target is cut
    // to it at the end.
    const auto size = static_cast<std::uint64_t>(src.st_size);
    if (lseek(in.get(), 0, SEEK_SET) < 0) {
        return fail(kCopySourceSeekFailed, Win32ErrorFromErrno(errno));
    }
    // Opening the target truncates it; were it the source itself, the data would be gone.
    struct stat existing {};
    if (!to.empty() && stat(to.c_str(), &existing) == 0 && existing.st_dev == src.st_dev &&
        existing.st_ino == src.st_ino) {
        return fail(kCopyTargetCreateFailed, kErrorAccessDenied);
    }
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    Fd out(to.empty() ? -1 : open(to.c_str(), flags, 0666));
    // Only for the plain variant: when the target exists as a regular file without owner write
    // (EACCES), that bit is added and the open tried once more. For example, mode 0444 becomes
    // 0644.
    if (!out.valid() && errno == EACCES && !fs_variant && stat(to.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0 &&
        chmod(to.c_str(), (existing.st_mode | S_IWUSR) & 07777) == 0) {
        out.Reset(open(to.c_str(), flags, 0666));
    }
    if (!out.valid()) {
        return fail(kCopyTargetCreateFailed,
                    Win32ErrorFromErrnoForPath(to.empty() ? ENOENT : errno, to.c_str()));
    }
    // Only a regular file of ours is removed on failure, never a device or other special target.
    struct stat opened {};
    // Checked on the opened descriptor, so the decision rests on what was actually opened rather
    // than on the earlier stat by path.
    const bool removable = fstat(out.get(), &opened) == 0 && S_ISREG(opened.st_mode);
    auto remove_target = [&]() {
        if (removable) {
            unlink(to.c_str());
        }
    };
    auto fail_and_remove = [&](int code, std::uint32_t win32) {
        out.Close();
        remove_target();
        return fail(code, win32);
    };

    char buffer[kBlock + 1];
    // Each read asks for min(size, 4096) bytes. A 100-byte source asks for 100, and a 10,000-byte
    // one asks for 4096 each time.
    const std::size_t ask = size < kBlock ? static_cast<std::size_t>(size) : kBlock;
    std::uint64_t copied = 0;
    int stop_errno = 0;
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        if (lseek(in.get(), 0, SEEK_CUR) < 0) {
            return fail_and_remove(kCopySourcePositionFailed, Win32ErrorFromErrno(errno));
        }
        const ssize_t n = fileread::ReadSome(in.get(), buffer, ask);
        // A return of 0 (end of data) ends the loop with stop_errno 0. A negative return keeps the
        // read's errno, and a failed WriteAll keeps its own.
        if (n <= 0) {
            stop_errno = n < 0 ? errno : 0;
            break;
        }
        if (!detail::WriteAll(out.get(), buffer, static_cast<std::size_t>(n))) {
            stop_errno = errno;
            break;
        }
        copied += static_cast<std::uint64_t>(n);
    }
    // Stopping short means the source shrank while it was copied. For example, a source that was
    // 8192 bytes at fstat but ended after 4096 fails with kErrorHandleEof, and the partial target
    // is removed.
    if (copied < size || stop_errno != 0) {
        return fail_and_remove(kCopyStoppedEarly,
                               stop_errno != 0 ? Win32ErrorFromErrno(stop_errno) : kErrorHandleEof);
    }
    // A source that grew while it was read is cut back to the size it had when the copy began.
    if (ftruncate(out.get(), static_cast<off_t>(size)) != 0) {
        return fail_and_remove(kCopyTargetLengthFailed, Win32ErrorFromErrno(errno));
    }
    // The target is already closed at this point, so only the file is removed. Its errno is saved
    // first because remove_target may change it.
    if (!out.Close()) {
        const int err = errno;
        remove_target();
        return fail(kCopyStoppedEarly, Win32ErrorFromErrno(err));
    }
    return kCopyOk;
}

}  // namespace

// Gives the kCopy* code and the Windows error; CopyFileByBlocks below keeps only whether it was
// kCopyOk.
int CopyFileByBlocksEx(const std::wstring& source, const std::wstring& target, std::uint32_t* error) {
    return CopyByBlocks(source, target, error, false);
}

bool CopyFileByBlocks(const std::wstring& source, const std::wstring& target) {
    return CopyByBlocks(source, target, nullptr, false) == kCopyOk;
}

// Same copy, with the other folder helpers and no retry on a read-only target.
bool CopyFileByBlocksFs(const std::wstring& source, const std::wstring& target) {
    return CopyByBlocks(source, target, nullptr, true) == kCopyOk;
}

// Passes Links::kRefuse, while ReadSystemFile below passes Links::kFollow; both share one reader
// and max_size limit.
ReadFileResult ReadRegularFile(const std::wstring& path, std::size_t max_size, std::string& out) {
    return fileread::ReadRegularFile(NarrowPath(path), max_size, out, fileread::Links::kRefuse);
}

ReadFileResult ReadSystemFile(const std::wstring& path, std::size_t max_size, std::string& out) {
    return fileread::ReadRegularFile(NarrowPath(path), max_size, out, fileread::Links::kFollow);
}

// A null buffer asks only for the size. Otherwise it reads up to min(size, *capacity) bytes, or
// none when capacity is null, and returns the count read; *capacity is not changed. Open failure
// and sizes above LONG_MAX both give 0.
long ReadFileToBuffer(const std::wstring& path, void* buffer, std::size_t* capacity,
                      const std::wstring& mode) {
    (void)mode;  // always binary here
    struct stat st {};
    ReadFileResult result = ReadFileResult::kOk;
    Fd fd(fileread::OpenRegularFile(NarrowPath(path), fileread::Links::kRefuse, st, result));
    if (fd.get() < 0 || st.st_size < 0 || st.st_size > LONG_MAX)
        return 0;
    const long size = static_cast<long>(st.st_size);
    if (buffer == nullptr)
        return size;
    const std::size_t wanted = std::min(static_cast<std::size_t>(size), capacity == nullptr ? 0 : *capacity);
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = fileread::ReadSome(fd.get(), static_cast<char*>(buffer) + got, wanted - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

// fopen "wb" creates or truncates the file, so a zero length leaves an empty file. A failing
// fclose makes the call fail even when fwrite succeeded.
bool WriteBufferToFile(std::wstring path, const void* data, std::size_t length) {
    const std::string narrow = NarrowPath(path);
    if (narrow.empty() || (data == nullptr && length > 0)) {
        return false;
    }
    FILE* file = fopen(narrow.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = length == 0 || fwrite(data, 1, length, file) == length;
    return fclose(file) == 0 && written;
}

// Gives 0 for an empty path, a file that cannot be opened or one that is not regular, so 0 alone
// does not show which case occurred.
std::uint64_t GetFileSize(const std::wstring& path) {
    if (path.empty()) {
        return 0;
    }
    Fd fd(open(NarrowPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint32_t GetTailOffset(int fd, std::uint32_t lines) {
    struct stat st {};
    if (lines == 0 || lseek(fd, 0, SEEK_CUR) < 0 || fstat(fd, &st) != 0) {
        return 0;
    }
    // pread leaves the file position where the caller had it.
    auto remaining = static_cast<std::uint64_t>(st.st_size);
    std::uint32_t count = 0;
    char buffer[kBlock];
    while (remaining > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBlock));
        remaining -= chunk;
        const ssize_t n = pread(fd, buffer, chunk, static_cast<off_t>(remaining));
        if (n <= 0) {
            return 0;
        }
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (buffer[i] == '\n' && ++count == lines) {
                const std::uint64_t offset = remaining + static_cast<std::uint64_t>(i);
                // An offset past 32 bits also falls back to 0, the start of the file.
                return offset > UINT32_MAX ? 0 : static_cast<std::uint32_t>(offset);
            }
        }
    }
    return 0;
}

// Copies from GetTailOffset up to the size seen at fstat; data appended later is not copied. The
// target is truncated on open, and no parent folder is made for it.
bool CopyFileTail(const std::wstring& source, const std::wstring& target, std::uint32_t lines) {
    const std::string from = NarrowPath(source);
    Fd in(from.empty() ? -1 : open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t offset = GetTailOffset(in.get(), lines);
    const std::string to = NarrowPath(target);
    Fd out(to.empty() ? -1 : open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) {
        return false;
    }
    char buffer[kBlock];
    while (offset < size) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kBlock));
        const ssize_t n = pread(in.get(), buffer, chunk, static_cast<off_t>(offset));
        // A read that stops early ends the copy. The result then depends only on closing the
        // target.
        if (n <= 0) {
            break;
        }
        if (!detail::WriteAll(out.get(), buffer, static_cast<std::size_t>(n))) {
            return false;
        }
        offset += static_cast<std::uint64_t>(n);
    }
    return out.Close();
}

}  // namespace PULIB
