/*
 * Reads a whole file only after its open descriptor proves to be a regular file. OpenRegularFile
 * opens the path without blocking, and without following a last-component link unless asked. It
 * then checks fstat and switches the descriptor back to blocking. ReadRegularFile keeps that
 * descriptor in Fd, so it is closed on every return. It sizes a buffer from st_size, grows it up
 * to max_size, and fills it through ReadSome, which retries reads that a signal interrupts.
 * Describe turns each Result into its log text.
 */
#include "fileread/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace fileread {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

// Sole owner of one descriptor, closed once when the object ends; copying is deleted so two owners
// can never close the same number.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int OpenRegularFile(const std::string& path, Links links, struct stat& st, Result& result) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::kFollow ? 0 : O_NOFOLLOW);
    const int fd = path.empty() ? -1 : open(path.c_str(), flags);
    if (fd < 0) {
        // ENOTDIR comes from a path running below a file ("exact/x"); ELOOP is what O_NOFOLLOW
        // gives for a link at the last component, so a refused link reports kNotRegular.
        result = path.empty() || errno == ENOENT || errno == ENOTDIR ? Result::kMissing
                 : errno == ELOOP                                    ? Result::kNotRegular
                                                                     : Result::kUnreadable;
        return -1;
    }
    // A failed fstat is reported as kNotRegular too, since nothing shows the entry to be a regular
    // file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = Result::kNotRegular;
        close(fd);
        return -1;
    }
    // A regular file never blocks; clearing the flag keeps later readers of the descriptor (stdio,
    // libraries) from seeing EAGAIN on file systems that honour it.
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        result = Result::kUnreadable;
        close(fd);
        return -1;
    }
    result = Result::kOk;
    return fd;
}

Result ReadRegularFile(const std::string& path, std::size_t max_size, std::string& out, Links links) {
    out.clear();
    struct stat st {};
    Result result = Result::kOk;
    const Fd fd(OpenRegularFile(path, links, st, result));
    if (fd.get() < 0)
        return result;
    // Comparing as unsigned avoids a signed/unsigned mix; a negative st_size is refused before the
    // cast.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_size)
        return Result::kTooLarge;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // The size may have changed since fstat (or the kernel reported 0): look further, within the cap.
            if (got >= max_size) {
                char probe = 0;
                const ssize_t n = ReadSome(fd.get(), &probe, 1);
                if (n < 0)
                    return Result::kUnreadable;
                if (n > 0)
                    return Result::kTooLarge;
                break;
            }
            // Growth is doubling or one 64 KiB block, whichever is larger, clipped to max_size:
            // from 0 with a 1 MiB cap the buffer goes 65536, then 131072; with a cap of 16 it goes
            // straight to 16.
            bytes.resize(std::min(max_size, std::max(got * 2, got + kBlock)));
        }
        const ssize_t n = ReadSome(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0)
            return Result::kUnreadable;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Trims to the bytes actually read, since the file may have shrunk or the last growth may
    // exceed its end.
    bytes.resize(got);
    out = std::move(bytes);
    return Result::kOk;
}

const char* Describe(Result result) {
    switch (result) {
        case Result::kOk:
            return "read";
        case Result::kMissing:
            return "missing";
        case Result::kNotRegular:
            return "not a regular file";
        case Result::kTooLarge:
            return "too large";
        case Result::kUnreadable:
            return "unreadable";
    }
    // Reached only for a value outside the enumeration.
    return "unreadable";
}

}  // namespace fileread
