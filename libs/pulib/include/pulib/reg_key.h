#pragma once
// CRegKey: one open registry key and typed reads and writes of its values.
//
// The object owns the key it opened and closes it when closed or destroyed. It is not shared between
// threads; separate objects may be used on any threads at once. Operations that need an open key
// return false while none is open. Failures are reported by the result only; ReadString also writes
// the failed query's error number ("%d") to standard output.

#include <string>

#include "pulib/registry_types.h"

namespace PULIB {

class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey();
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    // Opens subkey below root for reading (read_only) or full access. False when a key is already
    // open, root is null or subkey is empty. When the key does not exist and create is set, it is
    // created as a volatile key (gone after the machine restarts).
    bool Open(HKEY root, const std::wstring& subkey, const BOOL& read_only, BOOL create);
    void Close();

    // A REG_SZ value of at most 1024 bytes as Windows stores it (511 characters), up to its first NUL.
    bool ReadString(const std::wstring& name, std::wstring& out);
    // A four-byte REG_DWORD value.
    bool ReadDword(const std::wstring& name, DWORD& out);
    // REG_SZ; false for an empty value.
    bool SetString(const std::wstring& name, const std::wstring& value);
    bool SetDword(const std::wstring& name, DWORD value);
    // Raw data in the form of registry_types.h; false for null data.
    bool SetValue(const std::wstring& name, DWORD type, const BYTE* data, DWORD size);
    // False for an empty name.
    bool DeleteValue(const std::wstring& name);
    // Every change is already durable when its call returns; true while a key is open.
    bool Flush();
    // Writes the key with its values and sub-keys to a new file (fails when the file exists).
    bool SaveKey(const std::wstring& file);
    // Replaces the key's values and sub-keys with those of a file written by SaveKey.
    bool RestoreKey(const std::wstring& file);

private:
    HKEY root_ = nullptr;  // not owned
    HKEY key_ = nullptr;   // owned; null when closed
};

}  // namespace PULIB
