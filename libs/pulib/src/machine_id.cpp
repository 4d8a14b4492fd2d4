/*
 * Derives hardware identifiers on Linux: MAC addresses from the link-layer entries of getifaddrs,
 * a machine id as the MD5 of the CPU signature plus the first wired Ethernet address, disk serials
 * from sysfs block folders, and random version-4 GUIDs from getrandom. Each Get* function gathers
 * live data and passes it to a counterpart ending in Of, For or In that takes the data or the
 * folder as a parameter, so the logic can run on prepared inputs. Failures come back as false,
 * empty strings, or the texts "-1" and "-2".
 */
#include "pulib/machine_id.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pulib/md5.h"
#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "text_file.h"

namespace PULIB {
namespace {

constexpr char kSysClassNet[] = "/sys/class/net";
// The unit serial number page: a four-byte header, then the serial.
constexpr size_t kVpdHeaderBytes = 4;

// Wired Ethernet means hardware type kArphrdEther, no wireless entry in sysfs, and a six-byte
// address.
bool IsEthernet(const NetAdapter& adapter) {
    return adapter.type == kArphrdEther && !adapter.wireless && adapter.address.size() == 6;
}

// Needs a six-byte address; 17 characters plus a NUL fill text exactly, for example
// 00:1A:2B:3C:4D:5E.
std::string AddressText(const std::vector<unsigned char>& a, char separator) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02X%c%02X%c%02X%c%02X%c%02X%c%02X", a[0], separator, a[1], separator,
                  a[2], separator, a[3], separator, a[4], separator, a[5]);
    return text;
}

bool IsWireless(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(kSysClassNet) / name;
    std::error_code ec;
    // Either sysfs entry marks a wireless interface; a lookup error reads as not wireless.
    return std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec);
}

// The physical disks of a /sys/block-like folder in name order.
bool PhysicalDisks(const std::string& sys_block, std::vector<std::filesystem::path>& disks) {
    std::error_code ec;
    std::filesystem::directory_iterator it(sys_block, ec);
    if (ec)
        return false;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // Names starting with sr are skipped, and only entries that have a device entry count as
        // physical disks.
        if (name.rfind("sr", 0) != 0 && std::filesystem::exists(entry.path() / "device", ec))
            disks.push_back(entry.path());
    }
    // Sorting gives a fixed order by path, so index 0 is the disk whose name sorts first, for
    // example nvme0n1 before sda.
    std::sort(disks.begin(), disks.end());
    return true;
}

bool ReadSerial(const std::filesystem::path& disk, std::string& serial) {
    for (const char* file : {"serial", "device/serial"}) {
        // The first file that reads wins, even when it is empty; a trailing newline is dropped.
        if (detail::ReadSystemTextFile((disk / file).string(), serial)) {
            if (!serial.empty() && serial.back() == '\n')
                serial.pop_back();
            return true;
        }
    }
    std::string page;
    if (!detail::ReadSystemTextFile((disk / "device" / "vpd_pg80").string(), page) ||
        page.size() < kVpdHeaderBytes)
        return false;
    // Byte 3 of the page holds the serial's length; substr clamps it to what the page actually
    // contains, so a short page yields a shorter serial.
    const size_t length = static_cast<unsigned char>(page[3]);
    serial = page.substr(kVpdHeaderBytes, length);
    return true;
}

}  // namespace

std::vector<NetAdapter> ListNetAdapters() {
    std::vector<NetAdapter> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only AF_PACKET entries carry the link-layer address and hardware type read below.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        NetAdapter adapter;
        adapter.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // sll_halen is clamped to the size of sll_addr, so the copy never reads past the array.
        const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
        adapter.address.assign(link->sll_addr, link->sll_addr + length);
        adapter.type = link->sll_hatype;
        adapter.wireless = IsWireless(adapter.name);
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return adapters;
}

bool MacAddressOf(const std::vector<NetAdapter>& adapters, std::string& out) {
    for (const NetAdapter& adapter : adapters) {
        if (IsEthernet(adapter)) {
            // The first Ethernet adapter in getifaddrs order is the one used.
            out = AddressText(adapter.address, ':');
            return true;
        }
    }
    return false;
}

bool GetMacAddress(std::string& out) {
    return MacAddressOf(ListNetAdapters(), out);
}

std::string MacAddressTextOf(const std::vector<NetAdapter>& adapters) {
    for (const NetAdapter& adapter : adapters) {
        // Unlike MacAddressOf, any non-loopback adapter with a six-byte address qualifies,
        // wireless included, and the bytes are joined with dashes.
        if (!adapter.loopback && adapter.address.size() == 6)
            return AddressText(adapter.address, '-');
    }
    return {};
}

std::string GetMacAddressText() {
    return MacAddressTextOf(ListNetAdapters());
}

std::string MachineIdFor(const std::string& cpu_signature, const std::vector<NetAdapter>& adapters) {
    std::string text = cpu_signature;
    std::string mac;
    // Without a wired Ethernet adapter, the id is the MD5 of the signature alone.
    if (MacAddressOf(adapters, mac))
        text += mac;
    char hex[kMd5HexBufferSize];
    Md5StringHex(text.c_str(), hex);
    return hex;
}

void GetMachineId(std::string& out) {
    out = MachineIdFor(GetCpuSignatureText(), ListNetAdapters());
}

bool NewGuid(Guid& out) {
    uint8_t bytes[16];
    size_t filled = 0;
    // getrandom may return fewer bytes than asked for; the loop keeps filling, retries on EINTR,
    // and gives up on any other error or a zero return.
    while (filled < sizeof(bytes)) {
        const ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    Guid guid;
    std::memcpy(&guid.data1, bytes, 4);
    std::memcpy(&guid.data2, bytes + 4, 2);
    std::memcpy(&guid.data3, bytes + 6, 2);
    std::memcpy(guid.data4, bytes + 8, 8);
    // The top four bits of data3 set to 4 mark a random (version 4) GUID; the top two bits of
    // data4[0] set to binary 10 mark the RFC 4122 variant.
    guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);
    out = guid;
    return true;
}

// format must take one 32-bit, two 16-bit and eight byte arguments in this order; the 128-byte
// buffer is larger than any such text.
std::string GuidText(const char* format, const Guid& g) {
    char text[128] = {};
    std::snprintf(text, sizeof(text), format, g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                  g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::string NewGuidString() {
    Guid guid;
    if (!NewGuid(guid))
        return {};
    return GuidText("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid);
}

std::string NewGuidTextA() {
    Guid guid;
    if (!NewGuid(guid)) {
        std::fputs("create guid error\n", stderr);
        return {};
    }
    // Same layout as NewGuidString, except that data3 is printed in lowercase hex.
    const std::string text = GuidText("%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", guid);
    std::printf("guid: %s\n", text.c_str());
    return text;
}

std::string PhysicalDriveSerialIn(const std::string& sys_block, int index) {
    std::vector<std::filesystem::path> disks;
    // "-1" when the index is negative, the folder cannot be listed, or it holds too few disks;
    // "-2" when the disk exists but no serial source can be read.
    if (index < 0 || !PhysicalDisks(sys_block, disks) || static_cast<size_t>(index) >= disks.size())
        return "-1";
    std::string serial;
    return ReadSerial(disks[static_cast<size_t>(index)], serial) ? serial : "-2";
}

std::string GetPhysicalDriveSerial(int index) {
    return PhysicalDriveSerialIn("/sys/block", index);
}

int DiskSerialCodeFor(const std::string& serial) {
    // Positions past the end count as 0, and bytes are read as signed, so a byte above 0x7F gives
    // a negative term.
    const auto at = [&](size_t i) { return i < serial.size() ? static_cast<signed char>(serial[i]) : 0; };
    // For example, a serial with '1' (49) at index 18 and 'A' (65) at index 19 gives 49065.
    return 1000 * at(18) + at(19);
}

int DiskSerialCodeIn(const std::string& sys_block) {
    std::vector<std::filesystem::path> disks;
    // 1 when the folder cannot be listed, 0 when it holds no disks.
    if (!PhysicalDisks(sys_block, disks))
        return 1;
    if (disks.empty())
        return 0;
    std::string serial;
    ReadSerial(disks.front(), serial);  // none readable: an empty serial, as a medium without one
    return DiskSerialCodeFor(serial);
}

int GetDiskSerialCode() {
    return DiskSerialCodeIn("/sys/block");
}

}  // namespace PULIB
