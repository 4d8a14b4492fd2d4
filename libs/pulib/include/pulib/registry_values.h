#pragma once
// Free registry helpers: single values, a user key, another publisher's install source and URL scheme
// registration. Stateless; any thread. Failures are reported by the result only.

#include <string>

#include "pulib/registry_types.h"

namespace PULIB {

// Longest text the helpers that format through a 1024-byte buffer accept (SetRegString, the auto-start
// entries, RegisterUrlProtocol): longer texts are refused, never cut.
inline constexpr size_t kRegFormattedTextMax = 511;

// Writes value as REG_SZ under name of an open key (or predefined root). False for null arguments and
// for a value longer than kRegFormattedTextMax.
bool SetRegString(HKEY key, const wchar_t* name, const wchar_t* value);
// Deletes the key below kHkeyCurrentUser (it must have no sub-keys); true when it was deleted.
bool DeleteUserKey(const wchar_t* subkey);
// Reads a value's raw data (registry_types.h) into data, which holds size bytes. False when the key or
// value is missing or the data does not fit. The type argument is not checked against the value's
// type, and the caller learns neither the type nor the length read.
bool ReadRegValueEx(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD type, BYTE* data, DWORD size,
                    REGSAM extra);
// Creates the key when missing and writes raw data under type.
bool WriteRegValueEx(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD type, const BYTE* data,
                     DWORD size, REGSAM extra);
// Reads "install_source", "source_type" (decimal text) and "source_value" of the other publisher's
// uninstall key (machine-wide, else the user's). True when a key was found; values that cannot be read
// (missing, not text, above 520 bytes as Windows stores them) leave their output unchanged.
bool ReadPublisherInstallSource(std::string& install_source, int& source_type, std::string& source_value);
// Records a URL scheme below kHkeyClassesRoot: description, "URL Protocol", DefaultIcon (unless set),
// the open command (unless one naming exe_path is set) and the friendly application name. Does nothing
// for an empty protocol; failures are not reported. Only the registry store is changed.
void RegisterUrlProtocol(std::wstring protocol, std::wstring description, std::wstring exe_path);

}  // namespace PULIB
