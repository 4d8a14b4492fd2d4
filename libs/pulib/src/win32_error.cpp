/*
 * Turns POSIX errno values into Windows-style error codes. Win32ErrorFromErrno maps them through a
 * fixed switch. Win32ErrorFromErrnoForPath refines ENOENT by checking the path's parent: a missing
 * parent reads as path-not-found, and a missing file in an existing folder reads as
 * file-not-found.
 */
#include "pulib/win32_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace PULIB {

std::uint32_t Win32ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrorAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case ETXTBSY:
            return kErrorSharingViolation;
        case EBUSY:
            return kErrorBusy;
        case EROFS:
            return kErrorWriteProtect;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EFBIG:
            return kErrorFileTooLarge;
        case ELOOP:
            return kErrorCantResolveFilename;
        case EIO:
            return kErrorIoDevice;
        case EINVAL:
        // Any value not listed here maps to invalid-parameter, and only 0 maps to success.
        default:
            return kErrorInvalidParameter;
    }
}

std::uint32_t Win32ErrorFromErrnoForPath(int err, const char* path) {
    if (err != ENOENT || path == nullptr) {
        return Win32ErrorFromErrno(err);
    }
    std::string parent(path);
    // Trailing slashes are trimmed but one character always stays, so "/a/b//" becomes "/a/b" and
    // "/" stays "/".
    while (parent.size() > 1 && parent.back() == '/') {
        parent.pop_back();
    }
    const auto slash = parent.rfind('/');
    if (slash == std::string::npos) {
        return kErrorFileNotFound;  // relative name in the working folder, which exists
    }
    // Cutting at the last slash leaves the parent. A slash at index 0 keeps the root, so "/x"
    // gives "/" and "/a/b" gives "/a".
    parent.resize(slash == 0 ? 1 : slash);
    struct stat st {};
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return kErrorPathNotFound;
    }
    return kErrorFileNotFound;
}

}  // namespace PULIB
