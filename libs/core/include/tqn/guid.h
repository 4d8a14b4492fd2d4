#pragma once
// GUID texts and the machine GUID.
//
// Free functions; any thread; they do not log.

#include <string>

namespace tqn {

// A fresh random GUID (version 4, from the kernel's random source) as
// "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" over Data1, Data2, Data3 and the eight bytes of
// Data4: 36 characters, upper-case hexadecimal except the third group. False, with out unchanged, when
// the random source fails.
bool NewGuidText(std::string& out);

// The same over a fresh GUID as "v2%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x": 38 characters, all
// lower case. False, with out unchanged, when the random source fails.
bool NewV2GuidText(std::string& out);

// The machine GUID in UTF-8: HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Cryptography" value "MachineGuid"
// of the registry store (derived from the machine id, see pulib/registry_types.h). Empty when it cannot
// be read; when the key cannot be opened, "Failed to open registry key. Error code: %d" goes to the
// standard output stream.
std::string MachineGuid();

}  // namespace tqn
