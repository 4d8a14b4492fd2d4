/*
 * CRegKey holds one open handle (key_) under root_, obtained from reg::OpenKey or reg::CreateKey.
 * Each read or write forwards to the reg calls on that handle and turns their codes into true or
 * false. Open must succeed before any other call does. Close, which the destructor also runs,
 * releases the handle and allows Open again.
 */
#include "pulib/reg_key.h"

#include <cstdio>

#include "pulib/strings.h"
#include "reg_api.h"

namespace PULIB {
namespace {

// The query buffer ReadString offers, in bytes as Windows counts them.
constexpr DWORD kReadStringBytes = 1024;

}  // namespace

CRegKey::~CRegKey() {
    Close();
}

bool CRegKey::Open(HKEY root, const std::wstring& subkey, const BOOL& read_only, BOOL create) {
    // A second Open on an already open object fails instead of replacing the first handle.
    if (key_ != nullptr || root == nullptr || subkey.empty())
        return false;
    root_ = root;
    const REGSAM access = (read_only ? kKeyRead : kKeyAllAccess) | kKeyWow6464Key;
    if (reg::OpenKey(root, subkey, access, key_) == kErrorSuccess)
        return true;
    // Fallback creation is volatile and asks for full access whatever read_only says.
    if (create && reg::CreateKey(root, subkey, kRegOptionVolatile, kKeyAllAccess, key_) == kErrorSuccess) {
        return true;
    }
    return false;
}

void CRegKey::Close() {
    reg::CloseKey(key_);
    key_ = nullptr;
    root_ = nullptr;
}

bool CRegKey::ReadString(const std::wstring& name, std::wstring& out) {
    if (key_ == nullptr || name.empty())
        return false;
    registry::Value value;
    DWORD code = reg::QueryValue(key_, name, value);
    // Mirrors a 1024-byte buffer. A 512-character REG_SZ needs (512+1)*2 = 1026 bytes and fails
    // with more-data, while 511 characters fit exactly.
    if (code == kErrorSuccess && reg::WindowsSize(value) > kReadStringBytes)
        code = kErrorMoreData;
    if (code != kErrorSuccess) {
        std::printf("%d", static_cast<int>(code));
        return false;
    }
    const std::string* text = value.text();
    // Only plain REG_SZ is accepted; REG_EXPAND_SZ and multi-text values give false.
    if (value.type != kRegSz || text == nullptr)
        return false;
    out = Utf8ToWide(*text);  // up to the first NUL
    return true;
}

bool CRegKey::ReadDword(const std::wstring& name, DWORD& out) {
    if (key_ == nullptr)
        return false;
    registry::Value value;
    // Any value stored as a number is accepted; its declared type is not checked.
    if (reg::QueryValue(key_, name, value) != kErrorSuccess || value.dword() == nullptr)
        return false;
    out = *value.dword();
    return true;
}

bool CRegKey::SetString(const std::wstring& name, const std::wstring& value) {
    // An empty string is refused rather than written.
    if (key_ == nullptr || value.empty())
        return false;
    return reg::SetValue(key_, name, registry::Value::Text(reg::WideToStoredText(value))) == kErrorSuccess;
}

bool CRegKey::SetDword(const std::wstring& name, DWORD value) {
    if (key_ == nullptr)
        return false;
    return reg::SetValue(key_, name, registry::Value::Dword(value)) == kErrorSuccess;
}

bool CRegKey::SetValue(const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
    if (key_ == nullptr || data == nullptr)
        return false;
    return reg::SetValue(key_, name, reg::FromRawBytes(type, data, size)) == kErrorSuccess;
}

bool CRegKey::DeleteValue(const std::wstring& name) {
    if (key_ == nullptr || name.empty())
        return false;
    return reg::DeleteValue(key_, name) == kErrorSuccess;
}

bool CRegKey::Flush() {
    // Nothing is written here; true only says that a key is open.
    return key_ != nullptr;
}

bool CRegKey::SaveKey(const std::wstring& file) {
    if (key_ == nullptr || file.empty())
        return false;
    return reg::SaveKey(key_, WideToUtf8(file)) == kErrorSuccess;
}

bool CRegKey::RestoreKey(const std::wstring& file) {
    if (key_ == nullptr || file.empty())
        return false;
    return reg::RestoreKey(key_, WideToUtf8(file)) == kErrorSuccess;
}

}  // namespace PULIB
