#pragma once
// PULIB-internal registry calls over the store, shaped like the Win32 registry calls that the registry
// helpers of PULIB are written against: open, create, query, set, delete, close. Each returns a Win32
// error number and records the store's description of a failure for LastRegistryErrorText. A key or
// value name holding a value that is no Unicode scalar value (a surrogate, above U+10FFFF) gives 87: it
// could only be stored altered, as another name.

#include <cstdint>
#include <string>
#include <vector>

#include "pulib/registry_types.h"
#include "registry/value.h"

namespace PULIB::reg {

// RegOpenKeyExW: out receives a new handle (closed with CloseKey) when the key exists.
DWORD OpenKey(HKEY root, const std::wstring& subkey, REGSAM access, HKEY& out);
// RegCreateKeyExW: opens the key, creating it and its missing parents first.
DWORD CreateKey(HKEY root, const std::wstring& subkey, DWORD options, REGSAM access, HKEY& out);
// RegCloseKey; predefined roots and null are left alone.
void CloseKey(HKEY key);

// Closes a key (CloseKey) on every path out of a scope; the key may still be null or change before then.
class KeyCloser {
public:
    explicit KeyCloser(HKEY& key) : key_(key) {}
    ~KeyCloser() { CloseKey(key_); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    HKEY& key_;
};

// Reads a value in its stored form; needs kKeyQueryValue.
DWORD QueryValue(HKEY key, const std::wstring& name, registry::Value& out);
// Writes a value; needs kKeySetValue.
DWORD SetValue(HKEY key, const std::wstring& name, const registry::Value& value);
DWORD DeleteValue(HKEY key, const std::wstring& name);
// RegDeleteKeyW: removes the sub-key (which must have no sub-keys) of key.
DWORD DeleteKey(HKEY key, const std::wstring& subkey);
// RegSaveKeyW / RegRestoreKeyW.
DWORD SaveKey(HKEY key, const std::string& file);
DWORD RestoreKey(HKEY key, const std::string& file);

// The value's size as Windows reports it: texts in UTF-16 with their terminators, DWORD 4 bytes, raw
// data as it stands.
DWORD WindowsSize(const registry::Value& value);
// The value in raw byte form (see registry_types.h) and back.
std::vector<BYTE> ToRawBytes(const registry::Value& value);
registry::Value FromRawBytes(DWORD type, const BYTE* data, DWORD size);

// Text conversions that keep inner NUL characters (the PULIB conversions stop at the first one).
std::wstring StoredTextToWide(const std::string& text);
std::string WideToStoredText(const std::wstring& text);

// A string value's text as Windows' text reads give it: REG_SZ / REG_EXPAND_SZ whole, REG_MULTI_SZ as
// its texts each followed by NUL (the final terminator dropped). False for other types.
bool ValueAsWideText(const registry::Value& value, std::wstring& out);

}  // namespace PULIB::reg
