#include "tqn/guid.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pulib/machine_id.h"
#include "pulib/registry.h"
#include "pulib/strings.h"

namespace tqn {
namespace {

// The machine GUID's query buffer, in bytes as Windows counts them (UTF-16 with the terminator).
constexpr size_t kMachineGuidBufferBytes = 1024;

size_t Utf16Bytes(const std::wstring& text) {
    size_t units = 1;  // the terminator
    for (wchar_t c : text)
        units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units * 2;
}

}  // namespace

bool NewGuidText(std::string& out) {
    PULIB::Guid guid;
    if (!PULIB::NewGuid(guid))
        return false;
    out = PULIB::GuidText("%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", guid);
    return true;
}

bool NewV2GuidText(std::string& out) {
    PULIB::Guid guid;
    if (!PULIB::NewGuid(guid))
        return false;
    out = PULIB::GuidText("v2%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid);
    return true;
}

std::string MachineGuid() {
    PULIB::CRegistry registry;
    registry.SetRoot(PULIB::kHkeyLocalMachine);
    std::wstring text;
    PULIB::DWORD type = 0;
    const PULIB::DWORD code = registry.ReadStringEx(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                                    text, type, PULIB::kKeyRead | PULIB::kKeyWow6464Key);
    // The key itself always exists in the store; "not found" means the value is missing (no machine id).
    if (code != PULIB::kErrorSuccess && code != PULIB::kErrorFileNotFound) {
        std::printf("Failed to open registry key. Error code: %d\n", static_cast<int>(code));
        return {};
    }
    if (code != PULIB::kErrorSuccess || type != PULIB::kRegSz)
        return {};
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    if (Utf16Bytes(text) > kMachineGuidBufferBytes)
        return {};
    return PULIB::WideToUtf8(text);
}

}  // namespace tqn
