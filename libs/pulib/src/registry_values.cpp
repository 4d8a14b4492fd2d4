/*
 * Reads and writes registry values through the reg layer. Generic helpers open or create a key and
 * copy a value as raw bytes, and they pass the caller's view flags only on a 64-bit system. A
 * reader fetches three install-source strings from a machine-wide uninstall key or, failing that,
 * a per-user one. A routine registers a URL protocol under the classes root. Each HKEY is bound to
 * a reg::KeyCloser, so every early return still closes it.
 */
#include "pulib/registry_values.h"

#include <cwchar>

#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "reg_api.h"

namespace PULIB {
namespace {

// The buffer the install-source values are read into, in bytes as Windows counts them.
constexpr DWORD kInstallSourceBytes = 520;
// The buffer RegisterUrlProtocol reads existing defaults into.
constexpr DWORD kUrlDefaultBytes = 1024;

// Tried first by ReadPublisherInstallSource; the per-user key is opened only when this one cannot
// be.
const wchar_t kPublisherKeyMachine[] =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pelmorah";
const wchar_t kPublisherKeyUser[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pelmorah";

// On a 32-bit system the extra flags become 0, so key opens there never carry them.
REGSAM ViewFlags(REGSAM extra) {
    return Is64BitSystem() ? extra : 0;
}

// A string value of at most limit bytes (Windows size), up to its first NUL.
bool ReadShortText(HKEY key, const std::wstring& name, DWORD limit, std::wstring& out) {
    registry::Value value;
    // A value over limit is refused rather than truncated, and on any failure out is left exactly
    // as it was.
    if (reg::QueryValue(key, name, value) != kErrorSuccess || reg::WindowsSize(value) > limit)
        return false;
    std::wstring text;
    if (!reg::ValueAsWideText(value, text))
        return false;
    // With no NUL, find returns npos and substr keeps the whole text; L"ab\0cd" becomes L"ab".
    out = text.substr(0, text.find(L'\0'));
    return true;
}

bool SetText(HKEY key, const std::wstring& name, const std::wstring& value) {
    // The limit is counted in wide characters, before the text is converted to UTF-8 for storage.
    if (value.size() > kRegFormattedTextMax)
        return false;
    return reg::SetValue(key, name, registry::Value::Text(WideToUtf8(value))) == kErrorSuccess;
}

}  // namespace

bool SetRegString(HKEY key, const wchar_t* name, const wchar_t* value) {
    if (key == nullptr || name == nullptr || value == nullptr)
        return false;
    return SetText(key, name, value);
}

bool DeleteUserKey(const wchar_t* subkey) {
    if (subkey == nullptr)
        return false;
    return reg::DeleteKey(kHkeyCurrentUser, subkey) == kErrorSuccess;
}

// The type argument is ignored; the stored value's own type decides how it is turned into bytes.
bool ReadRegValueEx(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD /*type*/, BYTE* data,
                    DWORD size, REGSAM extra) {
    if (subkey == nullptr)
        return false;
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    if (reg::OpenKey(root, subkey, kKeyRead | ViewFlags(extra), key) != kErrorSuccess)
        return false;
    registry::Value value;
    if (reg::QueryValue(key, name ? name : L"", value) != kErrorSuccess)
        return false;
    const std::vector<BYTE> raw = reg::ToRawBytes(value);
    // With a null buffer the call only confirms the value exists; size is taken by value, so no
    // length is reported back.
    if (data == nullptr)
        return true;  // a size query
    // A value larger than size copies nothing; a smaller one fills only the first raw.size() bytes
    // of data.
    if (raw.size() > size)
        return false;
    std::copy(raw.begin(), raw.end(), data);
    return true;
}

bool WriteRegValueEx(HKEY root, const wchar_t* subkey, const wchar_t* name, DWORD type, const BYTE* data,
                     DWORD size, REGSAM extra) {
    // A null data is accepted only with size 0, which writes an empty value.
    if (subkey == nullptr || (data == nullptr && size != 0))
        return false;
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    if (reg::CreateKey(root, subkey, kRegOptionNonVolatile, kKeyWrite | ViewFlags(extra), key) !=
        kErrorSuccess) {
        return false;
    }
    // A null name writes the key's default (unnamed) value.
    return reg::SetValue(key, name ? name : L"", reg::FromRawBytes(type, data, size)) == kErrorSuccess;
}

// Returns true as soon as either key opens, even if none of the three values exists; each missing
// or over-long value leaves its output untouched.
bool ReadPublisherInstallSource(std::string& install_source, int& source_type, std::string& source_value) {
    HKEY key = nullptr;
    reg::KeyCloser closer(key);
    if (reg::OpenKey(kHkeyLocalMachine, kPublisherKeyMachine, kKeyRead, key) != kErrorSuccess &&
        reg::OpenKey(kHkeyCurrentUser, kPublisherKeyUser, kKeyRead, key) != kErrorSuccess) {
        return false;
    }
    std::wstring text;
    if (ReadShortText(key, L"install_source", kInstallSourceBytes, text))
        install_source = WideToUtf8(text);
    if (ReadShortText(key, L"source_type", kInstallSourceBytes, text))
        source_type = WideToInt(text);
    if (ReadShortText(key, L"source_value", kInstallSourceBytes, text))
        source_value = WideToUtf8(text);
    return true;
}

// Each step runs only if its key under the classes root could be created; any failure is silent
// and the remaining steps still run.
void RegisterUrlProtocol(std::wstring protocol, std::wstring description, std::wstring exe_path) {
    if (protocol.empty())
        return;
    const auto with_key = [](const std::wstring& path, auto&& work) {
        HKEY key = nullptr;
        reg::KeyCloser closer(key);
        if (reg::CreateKey(kHkeyClassesRoot, path, kRegOptionNonVolatile, kKeyAllAccess, key) ==
            kErrorSuccess) {
            work(key);
        }
    };
    with_key(protocol, [&](HKEY key) {
        SetText(key, L"", description.empty() ? std::wstring(L"web protocol") : description);
        // The empty "URL Protocol" value is what marks the key as a URL protocol.
        SetText(key, L"URL Protocol", L"");
    });
    with_key(protocol + L"\\DefaultIcon", [&](HKEY key) {
        std::wstring current;
        // An existing readable icon is kept; the icon is written only when the default is missing
        // or longer than 1024 bytes.
        if (!ReadShortText(key, L"", kUrlDefaultBytes, current))
            SetText(key, L"", FormatW(L"%s,-0", exe_path.c_str()));
    });
    with_key(protocol + L"\\shell\\open\\command", [&](HKEY key) {
        std::wstring current;
        // The command is rewritten when it is missing or does not mention exe_path. For /opt/app
        // this gives "/opt/app"  "%1", because %% yields a literal % under printf-style
        // formatting.
        if (!ReadShortText(key, L"", kUrlDefaultBytes, current) ||
            current.find(exe_path) == std::wstring::npos) {
            SetText(key, L"", FormatW(L"\"%s\"  \"%%1\"", exe_path.c_str()));
        }
    });
    // Keyed by the executable path plus ".FriendlyAppName"; an empty description is still written.
    with_key(L"Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache",
             [&](HKEY key) { SetText(key, exe_path + L".FriendlyAppName", description); });
}

}  // namespace PULIB
