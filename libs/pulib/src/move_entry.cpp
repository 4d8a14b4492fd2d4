/*
 * Moves a file system entry by renaming it, or across file systems by copying it and then removing
 * the source. MoveEntry tries RenameEntry first and falls back to CopyThenRemove only when the
 * kernel reports a cross-device link. A copied file goes to a temporary sibling name and is
 * flushed there before being renamed onto the target, so the target name never shows a
 * half-written file.
 */
#include "pulib/move_entry.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace PULIB {
namespace {

namespace fs = std::filesystem;

std::error_code ErrnoCode(int error) {
    return {error, std::generic_category()};
}

bool FlushFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP;  // a link: nothing of ours to flush
    }
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

std::error_code CopyThenRemove(const std::string& from, const std::string& to, bool replace,
                               std::error_code* source_error) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) {
        return ec;
    }
    if (fs::is_directory(status)) {
        // mkdir fails if the target already exists, so a directory is never merged into an
        // existing one, whatever replace says. Mode 0700 stays until the source's permissions are
        // applied at the end.
        if (::mkdir(to.c_str(), 0700) != 0) {
            return ErrnoCode(errno);
        }
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (!ec) {
            fs::permissions(to, status.permissions(), ec);
        }
        if (ec) {
            std::error_code ignored;
            // A failed directory copy removes the partial tree it made, and the source is left
            // untouched.
            fs::remove_all(to, ignored);
            return ec;
        }
    } else {
        const std::string temp = to + ".vantor-move";
        // An existing entry at the temporary name is refused rather than overwritten.
        if (fs::symlink_status(temp, ec).type() != fs::file_type::not_found) {
            return ErrnoCode(EEXIST);
        }
        fs::copy(from, temp, fs::copy_options::copy_symlinks, ec);
        if (!ec && !FlushFile(temp)) {
            ec = ErrnoCode(errno);
        }
        if (!ec) {
            // replace decides here whether the finished copy may take the place of an existing
            // target.
            ec = RenameEntry(temp, to, replace);
        }
        if (ec) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return ec;
        }
    }
    std::error_code removed;
    // The source is removed only once the copy is in place. A failure here does not fail the move;
    // it is reported through source_error when one is given.
    fs::remove_all(from, removed);
    if (removed && source_error != nullptr) {
        *source_error = removed;
    }
    return {};
}

}  // namespace

std::error_code RenameEntry(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : ErrnoCode(errno);
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EINVAL or ENOSYS means the flag or the call is not supported. Any other error, EEXIST
    // included, is returned as the result.
    if (errno != EINVAL && errno != ENOSYS) {
        return ErrnoCode(errno);
    }
    // A file system without RENAME_NOREPLACE: test first.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
        return ErrnoCode(EEXIST);
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : ErrnoCode(errno);
}

std::error_code MoveEntry(const std::string& from, const std::string& to, bool replace,
                          std::error_code* source_error) {
    const std::error_code ec = RenameEntry(from, to, replace);
    // Only EXDEV leads to copying; every other rename error is returned as is.
    if (ec == std::errc::cross_device_link) {
        return CopyThenRemove(from, to, replace, source_error);
    }
    return ec;
}

}  // namespace PULIB
