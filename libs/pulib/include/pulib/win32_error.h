#pragma once
// Windows error numbers as this system reports them, and their mapping from POSIX errno values.
//
// Callers, logs and stored state compare these numbers with the values Windows gives, so the values are
// fixed. The functions keep no state and may run on any thread.

#include <cstdint>

namespace PULIB {

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorWriteProtect = 19;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorHandleEof = 38;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorBusy = 170;
inline constexpr std::uint32_t kErrorFileTooLarge = 223;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorFilenameExcedRange = 206;
inline constexpr std::uint32_t kErrorDirectory = 267;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;
inline constexpr std::uint32_t kErrorIoDevice = 1117;

// The Windows error number for a POSIX errno value: ENOENT 2, ENOTDIR 3, EACCES/EPERM/EISDIR 5, ENOSPC and
// EDQUOT 112, EEXIST 183, ENAMETOOLONG 206, ENOTEMPTY 145, ETXTBSY 32, EBUSY 170, EROFS 19, EMFILE/ENFILE 4,
// ENOMEM 8, EFBIG 223, EINVAL 87, ELOOP 1921, EIO 1117; 0 for 0. Any other value gives 87 (invalid
// parameter); callers that need the detail log the errno text beside the number.
std::uint32_t Win32ErrorFromErrno(int err);

// Like Win32ErrorFromErrno, with the path the failing call was given: ENOENT becomes 3 (path not found)
// when the folder that should hold the path is missing too, as Windows reports it; otherwise 2.
std::uint32_t Win32ErrorFromErrnoForPath(int err, const char* path);

}  // namespace PULIB
