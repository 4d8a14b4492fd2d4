#pragma once
// Numbers shared by the registry store and its callers: value types and Win32 error codes, with the
// values the Windows registry gives them, so that codes reported to callers keep their meaning.

#include <cstdint>

namespace registry {

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// Win32 error codes the store reports.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;       // no such key or value
inline constexpr uint32_t kErrorAccessDenied = 5;       // read-only value, key with sub-keys, file rights
inline constexpr uint32_t kErrorInvalidParameter = 87;  // key path too deep, malformed argument
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorBadPathname = 161;    // key path with a leading or doubled "\"
inline constexpr uint32_t kErrorAlreadyExists = 183;  // export target exists
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorMoreData = 234;          // the caller's buffer is too small
inline constexpr uint32_t kErrorCantRead = 1012;         // a hive or export file cannot be read
inline constexpr uint32_t kErrorCantWrite = 1013;        // a hive or export file cannot be written
inline constexpr uint32_t kErrorRegistryCorrupt = 1015;  // a hive or export file is not a valid document
inline constexpr uint32_t kErrorKeyDeleted = 1018;       // the key was deleted since it was opened
inline constexpr uint32_t kErrorChildMustBeVolatile = 1021;

}  // namespace registry
