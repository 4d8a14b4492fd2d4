/*
 * CRegistry runs one-shot operations against root_. Each call opens or creates the named sub-key,
 * works on it once through the reg calls, and hands the handle to a KeyCloser that closes it on
 * every return. The Ex variants add access bits. Existence checks and ReadDword open with
 * kKeyRead, writes create missing keys, and deletes open with full access.
 */
#include "pulib/registry.h"

#include "reg_api.h"

namespace PULIB {
namespace {

// The buffer ValueExists and ReadDword query into, in bytes as Windows counts them.
constexpr DWORD kSmallQueryBytes = 1040;

}  // namespace

DWORD CRegistry::ReadString(const std::wstring& subkey, const std::wstring& name, std::wstring& text,
                            DWORD& type) {
    return ReadStringEx(subkey, name, text, type, kKeyRead);
}

DWORD CRegistry::ReadStringEx(const std::wstring& subkey, const std::wstring& name, std::wstring& text,
                              DWORD& type, REGSAM access) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    DWORD code = reg::OpenKey(root_, subkey, access, key);
    if (code != kErrorSuccess)
        return code;
    // Reset before the query. A value that is not text leaves type at 0 and text untouched, yet
    // the call still returns success.
    type = 0;
    registry::Value value;
    // Windows needs a second query for values above its first buffer; here the first read returns
    // the whole value, so only failures of the query itself remain.
    code = reg::QueryValue(key, name, value);
    if (code != kErrorSuccess)
        return code;
    if (reg::ValueAsWideText(value, text))
        type = value.type;
    return kErrorSuccess;
}

DWORD CRegistry::WriteValue(const std::wstring& subkey, const std::wstring& name, std::wstring value,
                            DWORD type) {
    return WriteValueEx(subkey, name, std::move(value), type, 0);
}

DWORD CRegistry::WriteValueEx(const std::wstring& subkey, const std::wstring& name, std::wstring value,
                              DWORD type, const DWORD& extra) {
    // The size counts the terminator in sizeof(wchar_t) units; FromRawBytes strips that terminator
    // again.
    return Write(subkey, name, type, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), extra);
}

DWORD CRegistry::WriteDword(const std::wstring& subkey, const std::wstring& name, DWORD value) {
    return WriteDwordEx(subkey, name, value, 0);
}

DWORD CRegistry::WriteDwordEx(const std::wstring& subkey, const std::wstring& name, DWORD value,
                              const DWORD& extra) {
    return Write(subkey, name, kRegDword, reinterpret_cast<const BYTE*>(&value), sizeof(value), extra);
}

DWORD CRegistry::Write(const std::wstring& subkey, const std::wstring& name, DWORD type, const BYTE* data,
                       DWORD size, REGSAM extra) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    // Creates missing keys on the way, non-volatile, so a write does not fail for lack of a parent
    // key. extra is OR'd into the write access.
    const DWORD code = reg::CreateKey(root_, subkey, kRegOptionNonVolatile, kKeyWrite | extra, key);
    if (code != kErrorSuccess)
        return code;
    return reg::SetValue(key, name, reg::FromRawBytes(type, data, size));
}

DWORD CRegistry::Delete(const std::wstring& subkey, const std::wstring& name, bool is_key) {
    return DeleteWith(subkey, name, is_key, 0);
}

DWORD CRegistry::DeleteEx(const std::wstring& subkey, const std::wstring& name, bool is_key,
                          const DWORD& extra) {
    return DeleteWith(subkey, name, is_key, extra);
}

DWORD CRegistry::DeleteWith(const std::wstring& subkey, const std::wstring& name, bool is_key, REGSAM extra) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    const DWORD code = reg::OpenKey(root_, subkey, kKeyAllAccess | extra, key);
    if (code != kErrorSuccess)
        return code;
    // With is_key set, name is a sub-key of subkey, and an empty name fails in reg::DeleteKey
    // instead of deleting subkey itself.
    return is_key ? reg::DeleteKey(key, name) : reg::DeleteValue(key, name);
}

bool CRegistry::KeyExists(const std::wstring& subkey) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    return reg::OpenKey(root_, subkey, kKeyRead, key) == kErrorSuccess;
}

bool CRegistry::ValueExists(const std::wstring& subkey, const std::wstring& name) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    registry::Value value;
    return reg::OpenKey(root_, subkey, kKeyRead, key) == kErrorSuccess &&
           reg::QueryValue(key, name, value) == kErrorSuccess && reg::WindowsSize(value) <= kSmallQueryBytes;
}

DWORD CRegistry::ReadDword(const std::wstring& subkey, const std::wstring& name, DWORD& out) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    DWORD code = reg::OpenKey(root_, subkey, kKeyRead, key);
    if (code != kErrorSuccess)
        return code;
    registry::Value value;
    code = reg::QueryValue(key, name, value);
    // The same limit yields more-data here, and that code is returned with out unchanged.
    if (code == kErrorSuccess && reg::WindowsSize(value) > kSmallQueryBytes)
        code = kErrorMoreData;
    // Success with a value that is not a number also leaves out unchanged.
    if (code == kErrorSuccess && value.dword() != nullptr)
        out = *value.dword();
    return code;
}

}  // namespace PULIB
