#include "file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "pulib/move_entry.h"

namespace DOWNLOADER {
namespace {

bool FsyncPath(const std::string& path, int flags) {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the run; fsync ignores the flag.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The folder holding `path`, "." when the path names none.
std::string ParentOf(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// Whether fd is a regular file with a single name.
bool IsPlainFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Clears O_NONBLOCK again; closes fd and answers -1 when that fails.
int Blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenRegularFile(const std::string& path, int access) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (!IsPlainFile(fd)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return Blocking(fd);
}

int CreateFreshFile(const std::string& path, int access, mode_t mode) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int exclusive = attempt > 0 ? O_EXCL : 0;
        const int fd =
            open(path.c_str(), access | O_CREAT | exclusive | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (IsPlainFile(fd)) {
                if (ftruncate(fd, 0) != 0) {
                    const int saved = errno;
                    close(fd);
                    errno = saved;
                    return -1;
                }
                return Blocking(fd);
            }
            close(fd);
        } else if (errno != ELOOP && errno != ENXIO) {
            return -1;  // ENXIO: a pipe without a reader
        }
        // A link, a pipe or a file with another name stands there: it is replaced, not written through.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            return -1;
        }
    }
    errno = EEXIST;  // something was put there again at once
    return -1;
}

bool FileExists(const std::string& path) {
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

bool IsFileReadWrite(const std::string& path) {
    return !path.empty() && access(path.c_str(), R_OK | W_OK) == 0;
}

FILE* OpenFile(const std::string& path, const char* mode) {
    if (path.empty() || mode == nullptr || *mode == '\0') {
        return nullptr;
    }
    const std::string with_cloexec = std::string(mode) + "e";
    return fopen(path.c_str(), with_cloexec.c_str());
}

void CloseFile(FILE* stream) {
    if (stream != nullptr) {
        fclose(stream);
    }
}

int SeekFile(FILE* stream, int64_t offset, int origin) {
    if (stream == nullptr) {
        return -1;
    }
    return fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t GetStreamSize(FILE* stream) {
    if (stream == nullptr || SeekFile(stream, 0, SEEK_END) != 0) {
        return 0;
    }
    return static_cast<int64_t>(ftello(stream));
}

int64_t GetFileSize(const std::string& path) {
    FILE* stream = OpenFile(path, "rb");
    if (stream == nullptr) {
        return -1;
    }
    struct stat info {};
    const int64_t size = fstat(fileno(stream), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    fclose(stream);
    return size;
}

bool RemoveFile(const std::string& path) {
    return !path.empty() && unlink(path.c_str()) == 0;
}

bool CreateDirs(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

bool RenameFile(const std::string& from, const std::string& to, bool flush_folder) {
    if (from.empty() || to.empty()) {
        errno = EINVAL;
        return false;
    }
    // The data must be on disk before the new name can point at it, or a crash could leave a target full
    // of zeros.
    if (!FsyncPath(from, O_RDONLY)) {
        return false;
    }
    // Across file systems the copy replaces `to` whole and is on the disk before the source goes.
    if (const std::error_code moved = PULIB::MoveEntry(from, to, true)) {
        errno = moved.value();
        return false;
    }
    if (flush_folder) {
        FsyncPath(ParentOf(to), O_RDONLY | O_DIRECTORY);
    }
    return true;
}

bool CreateFileOfSize(const std::string& path, int64_t size, FILE** stream) {
    if (stream != nullptr) {
        *stream = nullptr;
    }
    if (path.empty()) {
        return false;
    }
    if (!CreateDirs(std::filesystem::path(path).parent_path().string())) {
        return false;
    }
    const int fd = CreateFreshFile(path, O_RDWR, 0644);
    if (fd < 0) {
        return false;
    }
    FILE* file = fdopen(fd, "rb+");
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    // Unbuffered: every write goes straight to the file, so a write's count is what the file took.
    setvbuf(file, nullptr, _IONBF, 0);
    bool ok = true;
    if (size > 0) {
        ok = ftruncate(fileno(file), static_cast<off_t>(size)) == 0 && GetStreamSize(file) == size;
    }
    ok = ok && SeekFile(file, 0, SEEK_SET) == 0;
    if (!ok || stream == nullptr) {
        const int saved = errno;
        fclose(file);
        errno = saved;
        return ok;
    }
    *stream = file;
    return true;
}

}  // namespace DOWNLOADER
