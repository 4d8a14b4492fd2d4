#pragma once
// File descriptors: an owning holder and whole writes. Internal to PULIB.

#include <errno.h>
#include <unistd.h>

#include <cstddef>

namespace PULIB::detail {

// Owns one descriptor and closes it at scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // close() reports delayed write errors (a full disk, a network file system); they count.
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        const bool ok = close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

// Writes all size bytes, resuming after interruptions and short writes. False with errno set when the
// descriptor fails; a write that makes no progress fails with EIO instead of spinning.
inline bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace PULIB::detail
