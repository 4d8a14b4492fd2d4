#pragma once
// CRegistry: reads and writes registry values by key path below one root, opening and closing the key
// for every call. Results are Win32 error numbers (kErrorSuccess = 0) unless stated.
//
// The object holds only its root; separate objects may be used on any threads at once, and one object
// as long as SetRoot is not called meanwhile.

#include <string>

#include "pulib/registry_types.h"

namespace PULIB {

class CRegistry {
public:
    CRegistry() = default;  // root kHkeyLocalMachine

    void SetRoot(HKEY root) { root_ = root; }

    // ReadStringEx with kKeyRead.
    DWORD ReadString(const std::wstring& subkey, const std::wstring& name, std::wstring& text, DWORD& type);
    // A text value of any length: type is set to 0 first; for REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ,
    // text receives the value without its final terminator (a multi-string keeps the NUL after each of
    // its texts) and type the value's type. Other types leave text unchanged and type 0, and still give
    // kErrorSuccess.
    DWORD ReadStringEx(const std::wstring& subkey, const std::wstring& name, std::wstring& text, DWORD& type,
                       REGSAM access);
    // Creates the key when missing and writes the text with its terminator under the given type.
    DWORD WriteValue(const std::wstring& subkey, const std::wstring& name, std::wstring value, DWORD type);
    DWORD WriteValueEx(const std::wstring& subkey, const std::wstring& name, std::wstring value, DWORD type,
                       const DWORD& extra);
    // Creates the key when missing and writes a REG_DWORD.
    DWORD WriteDword(const std::wstring& subkey, const std::wstring& name, DWORD value);
    DWORD WriteDwordEx(const std::wstring& subkey, const std::wstring& name, DWORD value, const DWORD& extra);
    // Deletes the sub-key name of subkey (is_key; it must have no sub-keys) or the value name.
    DWORD Delete(const std::wstring& subkey, const std::wstring& name, bool is_key);
    DWORD DeleteEx(const std::wstring& subkey, const std::wstring& name, bool is_key, const DWORD& extra);
    bool KeyExists(const std::wstring& subkey);
    // The value exists and is at most 1040 bytes as Windows stores it.
    bool ValueExists(const std::wstring& subkey, const std::wstring& name);
    // The query's error number (kErrorMoreData above 1040 bytes); out is set only for a REG_DWORD.
    DWORD ReadDword(const std::wstring& subkey, const std::wstring& name, DWORD& out);

private:
    DWORD Write(const std::wstring& subkey, const std::wstring& name, DWORD type, const BYTE* data,
                DWORD size, REGSAM extra);
    DWORD DeleteWith(const std::wstring& subkey, const std::wstring& name, bool is_key, REGSAM extra);

    HKEY root_ = kHkeyLocalMachine;
};

}  // namespace PULIB
