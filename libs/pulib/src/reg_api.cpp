/*
 * Implements the Win32-shaped registry calls declared in reg_api.h on top of registry::Store. A
 * handle (HKEY) points at a RegKeyObject that holds a hive, a backslash-joined UTF-8 path and the
 * access it was opened with. The four predefined roots are static objects with an empty path,
 * while OpenKey and CreateKey heap-allocate child handles that CloseKey deletes. Each store
 * operation builds a fresh Store from the environment through ProcessStore, and each result passes
 * through Report or Fail, which leave the failure text in a thread-local that
 * LastRegistryErrorText reads. The remaining helpers convert values between the store's UTF-8 form
 * and Windows' raw byte and UTF-16 size conventions.
 */
#include "reg_api.h"

#include <cstring>
#include <filesystem>

#include "pulib/paths.h"
#include "pulib/strings.h"
#include "registry/store.h"

namespace PULIB {

struct RegKeyObject {
    registry::Hive hive;
    std::string path;  // UTF-8, "\" between names; empty for the hive's root
    // Checked by QueryValue, SetValue and DeleteValue before they call the store; the store itself
    // is never given the access.
    REGSAM access;
};

namespace {

// The predefined roots have full access and an empty path, so ChildPath uses the sub-key alone.
// They are static objects, so CloseKey must never delete them.
RegKeyObject g_classes_root{registry::Hive::kClassesRoot, "", kKeyAllAccess};
RegKeyObject g_current_user{registry::Hive::kCurrentUser, "", kKeyAllAccess};
RegKeyObject g_local_machine{registry::Hive::kLocalMachine, "", kKeyAllAccess};
RegKeyObject g_users{registry::Hive::kUsers, "", kKeyAllAccess};

// Kept per thread, so concurrent callers each see the text of their own last call. Report
// overwrites it on every call, including successful ones.
thread_local std::string t_last_error;

bool IsPredefined(HKEY key) {
    return key == &g_classes_root || key == &g_current_user || key == &g_local_machine || key == &g_users;
}

// VANTOR_REGISTRY_DIR replaces the folder, so that tests and side-by-side installs keep their own.
std::filesystem::path StoreRoot() {
    const char* overridden = std::getenv("VANTOR_REGISTRY_DIR");
    if (overridden != nullptr && overridden[0] != '\0') {
        std::error_code ec;
        // A relative override is made absolute against the current directory; if that fails, the
        // value is used as given.
        std::filesystem::path root = std::filesystem::absolute(overridden, ec);
        return ec ? std::filesystem::path(overridden) : root;
    }
    const std::wstring config = GetUserConfigDir();
    // With no override and no config directory, the root is an empty path, which is handed to the
    // store as is.
    if (config.empty())
        return {};
    return std::filesystem::path(WideToUtf8(config)) / "vantor" / "registry";
}

// Builds a new temporary Store for each operation, so environment changes take effect on the next
// call.
registry::Store ProcessStore() {
    registry::StoreOptions options;
    options.root = StoreRoot();
    // VANTOR_MACHINE_ID_FILE replaces /etc/machine-id, so that tests can give the machine a GUID or none.
    const char* machine_id = std::getenv("VANTOR_MACHINE_ID_FILE");
    if (machine_id != nullptr && machine_id[0] != '\0')
        options.machine_id_file = machine_id;
    return registry::Store(std::move(options));
}

DWORD Report(const registry::Status& status) {
    t_last_error = status.message;
    return status.code;
}

DWORD Fail(DWORD code, std::string message) {
    t_last_error = std::move(message);
    return code;
}

// 0 when every character of a key or value name is a Unicode scalar value; any other would reach the store
// as U+FFFD and stand for other names too, so such a name is refused.
DWORD CheckName(const std::wstring& name) {
    for (const wchar_t c : name) {
        // Widened first so that a lone surrogate is caught, and with a 32-bit wchar_t so is
        // anything above U+10FFFF. For example, 0xD83D fails and 0x00E9 passes.
        const auto v = static_cast<std::uint32_t>(c);
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
            return Fail(kErrorInvalidParameter, "a key or value name is not valid Unicode");
    }
    return kErrorSuccess;
}

std::string ChildPath(const RegKeyObject& parent, const std::wstring& subkey) {
    const std::string sub = WideToUtf8(subkey);
    // Example: parent path "Software" with sub-key "Vantor\App" gives "Software\Vantor\App". At a
    // root the sub-key is used alone, and an empty sub-key names the parent itself.
    if (parent.path.empty())
        return sub;
    if (sub.empty())
        return parent.path;
    return parent.path + "\\" + sub;
}

size_t Utf16Units(const std::string& utf8) {
    size_t units = 0;
    // Counts one unit per UTF-8 lead byte, skipping 10xxxxxx continuation bytes, and two for a
    // four-byte lead (0xF0 and up), which needs a surrogate pair. Example: "a" (1 byte), "é" (2
    // bytes) and U+1F600 (4 bytes) give 1+1+2 = 4 units.
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

void AppendWide(std::vector<BYTE>& bytes, const std::wstring& text) {
    const size_t at = bytes.size();
    // Appends the text and its terminator after whatever is already there, at sizeof(wchar_t)
    // bytes per character. This is how ToRawBytes chains the texts of a REG_MULTI_SZ.
    bytes.resize(at + (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data() + at, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

}  // namespace

const HKEY kHkeyClassesRoot = &g_classes_root;
const HKEY kHkeyCurrentUser = &g_current_user;
const HKEY kHkeyLocalMachine = &g_local_machine;
const HKEY kHkeyUsers = &g_users;

std::string LastRegistryErrorText() {
    return t_last_error;
}

namespace reg {

DWORD OpenKey(HKEY root, const std::wstring& subkey, REGSAM access, HKEY& out) {
    // Cleared first, so a failed open never leaves a stale handle in out.
    out = nullptr;
    if (root == nullptr)
        return Fail(kErrorInvalidHandle, "no key handle was given");
    if (const DWORD bad = CheckName(subkey))
        return bad;
    // The child object is built before the store is asked and moved to the heap only on success.
    // The caller owns it and must release it with CloseKey.
    RegKeyObject key{root->hive, ChildPath(*root, subkey), access};
    const DWORD code = Report(ProcessStore().OpenKey(key.hive, key.path));
    if (code == kErrorSuccess)
        out = new RegKeyObject(std::move(key));
    return code;
}

DWORD CreateKey(HKEY root, const std::wstring& subkey, DWORD options, REGSAM access, HKEY& out) {
    out = nullptr;
    if (root == nullptr)
        return Fail(kErrorInvalidHandle, "no key handle was given");
    if (const DWORD bad = CheckName(subkey))
        return bad;
    RegKeyObject key{root->hive, ChildPath(*root, subkey), access};
    const DWORD code =
        Report(ProcessStore().CreateKey(key.hive, key.path, (options & kRegOptionVolatile) != 0));
    if (code == kErrorSuccess)
        out = new RegKeyObject(std::move(key));
    return code;
}

void CloseKey(HKEY key) {
    // Predefined roots are static objects, so deleting them would be undefined; they are skipped.
    if (key != nullptr && !IsPredefined(key))
        delete key;
}

DWORD QueryValue(HKEY key, const std::wstring& name, registry::Value& out) {
    if (key == nullptr)
        return Fail(kErrorInvalidHandle, "no key handle was given");
    if ((key->access & kKeyQueryValue) == 0)
        return Fail(kErrorAccessDenied, "the key was not opened for reading");
    if (const DWORD bad = CheckName(name))
        return bad;
    return Report(ProcessStore().GetValue(key->hive, key->path, WideToUtf8(name), out));
}

DWORD SetValue(HKEY key, const std::wstring& name, const registry::Value& value) {
    if (key == nullptr)
        return Fail(kErrorInvalidHandle, "no key handle was given");
    if ((key->access & kKeySetValue) == 0)
        return Fail(kErrorAccessDenied, "the key was not opened for writing");
    if (const DWORD bad = CheckName(name))
        return bad;
    return Report(ProcessStore().SetValue(key->hive, key->path, WideToUtf8(name), value));
}

DWORD DeleteValue(HKEY key, const std::wstring& name) {
    if (key == nullptr)
        return Fail(kErrorInvalidHandle, "no key handle was given");
    if ((key->access & kKeySetValue) == 0)
        return Fail(kErrorAccessDenied, "the key was not opened for writing");
    if (const DWORD bad = CheckName(name))
        return bad;
    return Report(ProcessStore().DeleteValue(key->hive, key->path, WideToUtf8(name)));
}

DWORD DeleteKey(HKEY key, const std::wstring& subkey) {
    if (key == nullptr)
        return Fail(kErrorInvalidHandle, "no key handle was given");
    // Refused because ChildPath with an empty sub-key returns the key's own path, so the open key
    // itself would be deleted rather than a child.
    if (subkey.empty())
        return Fail(kErrorInvalidParameter, "no sub-key was named");
    if (const DWORD bad = CheckName(subkey))
        return bad;
    return Report(ProcessStore().DeleteKey(key->hive, ChildPath(*key, subkey)));
}

DWORD SaveKey(HKEY key, const std::string& file) {
    if (key == nullptr)
        return Fail(kErrorInvalidHandle, "no key handle was given");
    // Neither SaveKey nor RestoreKey looks at the handle's access bits or the file name; only a
    // null handle is refused.
    return Report(ProcessStore().SaveKey(key->hive, key->path, file));
}

DWORD RestoreKey(HKEY key, const std::string& file) {
    if (key == nullptr)
        return Fail(kErrorInvalidHandle, "no key handle was given");
    return Report(ProcessStore().RestoreKey(key->hive, key->path, file));
}

DWORD WindowsSize(const registry::Value& value) {
    if (const std::string* text = value.text())
        return static_cast<DWORD>((Utf16Units(*text) + 1) * 2);
    if (const registry::Value::Strings* texts = value.texts()) {
        // Starts at 1 for the empty text that ends the list. For example, ["a","bc"] gives
        // 1+(1+1)+(2+1) = 6 units, which is 12 bytes.
        size_t units = 1;
        for (const std::string& text : *texts)
            units += Utf16Units(text) + 1;
        return static_cast<DWORD>(units * 2);
    }
    if (value.dword())
        return 4;
    // Anything that is not text, multi-text or DWORD is taken to carry bytes, and bytes() is
    // dereferenced without a check.
    return static_cast<DWORD>(value.bytes()->size());
}

std::vector<BYTE> ToRawBytes(const registry::Value& value) {
    std::vector<BYTE> bytes;
    if (const std::string* text = value.text()) {
        AppendWide(bytes, StoredTextToWide(*text));
    } else if (const registry::Value::Strings* texts = value.texts()) {
        for (const std::string& text : *texts)
            AppendWide(bytes, StoredTextToWide(text));
        // The final empty text adds the second terminator that closes the list.
        AppendWide(bytes, L"");
    } else if (const uint32_t* number = value.dword()) {
        bytes.resize(sizeof(uint32_t));
        // Copied in host byte order.
        std::memcpy(bytes.data(), number, sizeof(uint32_t));
    } else {
        bytes = *value.bytes();
    }
    return bytes;
}

registry::Value FromRawBytes(DWORD type, const BYTE* data, DWORD size) {
    const auto wide = [&] {
        // Takes whole wchar_t units only and drops a trailing partial unit. For example, 7 bytes
        // with a 2-byte wchar_t give 3 characters.
        std::wstring text(size / sizeof(wchar_t), L'\0');
        if (!text.empty())
            std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
        return text;
    };
    if (type == kRegSz || type == kRegExpandSz) {
        std::wstring text = wide();
        // Only one trailing terminator is removed; inner NULs survive into the stored text through
        // WideToStoredText.
        if (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return registry::Value::Text(WideToStoredText(text), type);
    }
    if (type == kRegMultiSz) {
        const std::wstring all = wide();
        registry::Value::Strings texts;
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find(L'\0', start);
            if (end == std::wstring::npos)
                end = all.size();
            // An empty text in the middle also ends the list, so any texts after it are dropped.
            if (end == start)
                break;  // the empty text that ends the list
            texts.push_back(WideToUtf8(all.substr(start, end - start)));
            start = end + 1;
        }
        return registry::Value::MultiText(std::move(texts));
    }
    // A REG_DWORD of any other size falls through and is kept as raw bytes with its type.
    if (type == kRegDword && size == sizeof(uint32_t)) {
        uint32_t number = 0;
        std::memcpy(&number, data, sizeof(number));
        return registry::Value::Dword(number);
    }
    return registry::Value::Raw(type, registry::Value::Bytes(data, data + size));
}

std::wstring StoredTextToWide(const std::string& text) {
    std::wstring wide;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\0', start);
        // Utf8ToWide stops at a NUL, so each NUL-free piece is converted alone and the NUL put
        // back. For example, "a\0b" becomes L"a\0b".
        wide += Utf8ToWide(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return wide;
        wide.push_back(L'\0');
        start = end + 1;
    }
}

std::string WideToStoredText(const std::wstring& text) {
    std::string utf8;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(L'\0', start);
        // Uses the same split as StoredTextToWide in the other direction, so a round trip keeps
        // inner NULs.
        utf8 += WideToUtf8(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            return utf8;
        utf8.push_back('\0');
        start = end + 1;
    }
}

bool ValueAsWideText(const registry::Value& value, std::wstring& out) {
    if (const std::string* text = value.text()) {
        out = StoredTextToWide(*text);
        return true;
    }
    if (const registry::Value::Strings* texts = value.texts()) {
        // Cleared because the texts are appended to it; when the function returns false, out is
        // left untouched.
        out.clear();
        for (const std::string& text : *texts) {
            out += StoredTextToWide(text);
            out.push_back(L'\0');
        }
        return true;
    }
    return false;
}

}  // namespace reg
}  // namespace PULIB
