#pragma once
// The registry's vocabulary as PULIB's registry functions use it: handle, number types, value types,
// access rights and the registry's error numbers, with the values the Windows registry gives them.
//
// Keys live in the file-backed store of platform/registry (one file per hive below the user's
// configuration folder, or below $VANTOR_REGISTRY_DIR when that is set). A key handle (HKEY) is either
// one of the four predefined roots below or a key opened by a PULIB function; it names a key path, so
// a key deleted by someone else after it was opened answers kErrorKeyDeleted. HKEY_LOCAL_MACHINE
// "SOFTWARE\Microsoft\Cryptography" value "MachineGuid" is derived from /etc/machine-id, or from the file
// that $VANTOR_MACHINE_ID_FILE names when that is set.
//
// Text data in raw byte form (CRegKey::SetValue, ReadRegValueEx, WriteRegValueEx) is wchar_t text with
// its terminating NUL, as a wide text here is; REG_MULTI_SZ is a run of such texts ended by one more
// NUL. Where the registry functions limit a text by a buffer size in bytes, the limit counts the value
// as Windows stores it (two bytes per UTF-16 unit), so a limit allows as many characters as there.
//
// The 32-bit and 64-bit views are one here: kKeyWow6464Key and kKeyWow6432Key change nothing, and
// "SOFTWARE\WOW6432Node\X" names the key "SOFTWARE\X".

#include <cstdint>
#include <string>

#include "pulib/win32_error.h"

namespace PULIB {

using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using BOOL = int;
inline constexpr BOOL kFalse = 0;
inline constexpr BOOL kTrue = 1;
using REGSAM = std::uint32_t;

struct RegKeyObject;
using HKEY = RegKeyObject*;

extern const HKEY kHkeyClassesRoot;
extern const HKEY kHkeyCurrentUser;
extern const HKEY kHkeyLocalMachine;
extern const HKEY kHkeyUsers;

// Value types.
inline constexpr DWORD kRegNone = 0;
inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegExpandSz = 2;
inline constexpr DWORD kRegBinary = 3;
inline constexpr DWORD kRegDword = 4;
inline constexpr DWORD kRegMultiSz = 7;
inline constexpr DWORD kRegQword = 11;

// Access rights. Reading values needs kKeyQueryValue, writing or deleting them kKeySetValue.
inline constexpr REGSAM kKeyQueryValue = 0x0001;
inline constexpr REGSAM kKeySetValue = 0x0002;
inline constexpr REGSAM kKeyCreateSubKey = 0x0004;
inline constexpr REGSAM kKeyEnumerateSubKeys = 0x0008;
inline constexpr REGSAM kKeyNotify = 0x0010;
inline constexpr REGSAM kKeyWow6464Key = 0x0100;
inline constexpr REGSAM kKeyWow6432Key = 0x0200;
inline constexpr REGSAM kKeyRead = 0x20019;
inline constexpr REGSAM kKeyWrite = 0x20006;
inline constexpr REGSAM kKeyAllAccess = 0xF003F;

// Key creation options.
inline constexpr DWORD kRegOptionNonVolatile = 0;
inline constexpr DWORD kRegOptionVolatile = 1;  // the key is gone after the machine restarts

// Error numbers of the registry besides those of pulib/win32_error.h.
inline constexpr std::uint32_t kErrorInvalidHandle = 6;       // null key handle
inline constexpr std::uint32_t kErrorBadPathname = 161;       // key path with a leading or doubled "\"
inline constexpr std::uint32_t kErrorMoreData = 234;          // the value is larger than the buffer
inline constexpr std::uint32_t kErrorCantRead = 1012;         // a registry file cannot be read
inline constexpr std::uint32_t kErrorCantWrite = 1013;        // a registry file cannot be written
inline constexpr std::uint32_t kErrorRegistryCorrupt = 1015;  // a registry file is damaged; left as it is
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;       // the open key has been deleted
inline constexpr std::uint32_t kErrorChildMustBeVolatile = 1021;

// The store's description of the last registry failure on the calling thread (the file and what went
// wrong, for example a damaged registry file), for callers that log it beside the error number. Empty
// after a success.
std::string LastRegistryErrorText();

}  // namespace PULIB
