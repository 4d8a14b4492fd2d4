#include "tqn/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pulib/registry.h"
#include "pulib/strings.h"

namespace tqn {
namespace {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

// A random (version 4) GUID, as the system's GUID maker gives.
bool NewGuid(Guid& guid) {
    uint8_t bytes[16];
    size_t filled = 0;
    while (filled < sizeof(bytes)) {
        const ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    std::memcpy(&guid.data1, bytes, 4);
    std::memcpy(&guid.data2, bytes + 4, 2);
    std::memcpy(&guid.data3, bytes + 6, 2);
    std::memcpy(guid.data4, bytes + 8, 8);
    guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);
    return true;
}

std::string Format(const char* format, const Guid& g) {
    char text[48];
    std::snprintf(text, sizeof(text), format, g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                  g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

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
    Guid guid;
    if (!NewGuid(guid))
        return false;
    out = Format("%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", guid);
    return true;
}

bool NewV2GuidText(std::string& out) {
    Guid guid;
    if (!NewGuid(guid))
        return false;
    out = Format("v2%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid);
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
