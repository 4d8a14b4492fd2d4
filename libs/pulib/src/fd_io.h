#pragma once
// Whole writes to a file descriptor. Internal to PULIB.

#include <errno.h>
#include <unistd.h>

#include <cstddef>

namespace PULIB::detail {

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
