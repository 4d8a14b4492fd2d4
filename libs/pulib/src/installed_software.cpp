#include "pulib/installed_software.h"

#include <mutex>

#include "pulib/paths.h"
#include "pulib/reg_key.h"
#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "reg_api.h"

namespace PULIB {
namespace {

constexpr wchar_t kBrowserChoiceKey[] =
    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice";
constexpr wchar_t kDirectXKey[] = L"SOFTWARE\\Microsoft\\DirectX";
constexpr wchar_t kIeKey[] = L"Software\\Microsoft\\Internet Explorer\\";
constexpr wchar_t kEmulatorKey[] = L"Software\\Wow6432Node\\BlueStacks_tavosi";
constexpr wchar_t kEmulatorInner[] = L"BlueStacks_tavosi\\ProgramFiles\\";
// The buffer the version values are read into, in bytes as Windows stores texts.
constexpr DWORD kIeValueBytes = 128;

// A REG_SZ value up to its first NUL; empty for missing values and other types.
std::wstring ReadTextValue(HKEY root, const wchar_t* subkey, const wchar_t* name) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    registry::Value value;
    std::wstring text;
    if (reg::OpenKey(root, subkey, kKeyQueryValue, key) != kErrorSuccess ||
        reg::QueryValue(key, name, value) != kErrorSuccess || value.type != kRegSz ||
        !reg::ValueAsWideText(value, text)) {
        return {};
    }
    return text.substr(0, text.find(L'\0'));
}

// A string value that fits the version buffer; false when missing, not text or too long.
bool ReadIeValue(REGSAM view, const wchar_t* name, std::wstring& out) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    registry::Value value;
    std::wstring text;
    if (reg::OpenKey(kHkeyLocalMachine, kIeKey, kKeyRead | view, key) != kErrorSuccess ||
        reg::QueryValue(key, name, value) != kErrorSuccess || reg::WindowsSize(value) > kIeValueBytes ||
        !reg::ValueAsWideText(value, text)) {
        return false;
    }
    out = text.substr(0, text.find(L'\0'));
    return true;
}

std::wstring EmulatorFolderWith(const wchar_t* part) {
    // Without an install folder the parts alone would be relative paths into wherever the caller stands.
    const std::wstring dir = GetEmulatorInstallDir();
    return dir.empty() ? dir : dir + part;
}

}  // namespace

std::wstring GetDefaultBrowserProgId() {
    return ReadTextValue(kHkeyCurrentUser, kBrowserChoiceKey, L"ProgId");
}

std::wstring GetDirectXVersion() {
    static std::mutex mutex;
    static std::wstring cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.empty())
        cache = ReadTextValue(kHkeyLocalMachine, kDirectXKey, L"Version");
    return cache;
}

int GetIeVersion() {
    const REGSAM view = Is64BitSystem() ? kKeyWow6432Key : 0;
    std::wstring text;
    int major;
    if (ReadIeValue(view, L"Version", text) || ReadIeValue(kKeyWow6432Key, L"svcVersion", text)) {
        major = WideToInt(text.substr(0, text.find(L'.')));
    } else if (ReadIeValue(kKeyWow6432Key, L"Build", text)) {
        major = WideToInt(text) / 10000;
    } else {
        major = 10;
    }
    return major * 1000;
}

int GetMshtmlMajorVersion() {
    return 0;  // no mshtml.dll, so no version block: its size is 0
}

std::wstring GetEmulatorInstallDir() {
    CRegKey key;
    std::wstring dir;
    if (!key.Open(kHkeyLocalMachine, kEmulatorKey, kTrue, kFalse) || !key.ReadString(L"InstallDir", dir))
        return {};
    ReplaceAllW(dir, kEmulatorInner, L"");
    NormalizePath(dir);
    return dir;
}

std::wstring GetEmulatorDownloadDir() {
    return EmulatorFolderWith(L"download/");
}

std::wstring GetEmulatorDownloadAppDir() {
    return EmulatorFolderWith(L"download/app/");
}

std::wstring GetEmulatorInstallSubDir() {
    return EmulatorFolderWith(L"install/");
}

std::wstring GetEmulatorDataDir() {
    return EmulatorFolderWith(L"BlueStacks_tavosi/");
}

}  // namespace PULIB
