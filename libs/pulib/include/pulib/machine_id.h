#pragma once
// What identifies this machine: its network adapters' hardware addresses, a hashed machine id, new
// GUID texts and the serial numbers of its disks.
//
// Linux sources:
// - adapters: the interfaces with a hardware address (getifaddrs, AF_PACKET) in the kernel's order;
//   each one's hardware type comes from /sys/class/net/<name>/type (ARPHRD numbers: 1 Ethernet, 772
//   loopback, ...) and it is wireless when /sys/class/net/<name>/wireless exists. An Ethernet adapter,
//   as Windows' adapter list reports one, is of type 1, not wireless, with a six-byte address.
// - GUIDs: random (version 4) GUIDs from the kernel's random source.
// - disks: the physical disks of /sys/block (entries with a "device" link, optical drives left out) in
//   name order, so disk 0 is the first of them; the serial number from the disk's "serial",
//   "device/serial" or "device/vpd_pg80" (the SCSI unit serial number page).
//
// The functions keep no state, may run on any thread and never throw. Only NewGuidTextA writes
// anything (to the standard streams).

#include <cstdint>
#include <string>
#include <vector>

namespace PULIB {

inline constexpr int kArphrdEther = 1;
inline constexpr int kArphrdLoopback = 772;

struct NetAdapter {
    std::string name;
    bool loopback = false;
    std::vector<unsigned char> address;  // hardware address
    int type = kArphrdEther;             // ARPHRD hardware type
    bool wireless = false;
};

// The interfaces with a hardware address, in the kernel's order.
std::vector<NetAdapter> ListNetAdapters();

// The first Ethernet adapter's address as "%02X:%02X:%02X:%02X:%02X:%02X"; false (out untouched) when
// there is none.
bool GetMacAddress(std::string& out);
bool MacAddressOf(const std::vector<NetAdapter>& adapters, std::string& out);
// The address of the first adapter that is not a loopback and has a six-byte address (wireless ones
// count), as "%02X-%02X-%02X-%02X-%02X-%02X"; empty when there is none.
std::string GetMacAddressText();
std::string MacAddressTextOf(const std::vector<NetAdapter>& adapters);

// 32 lower-case hexadecimal digits: the MD5 digest of GetCpuSignatureText followed by the address of
// GetMacAddress (nothing when there is no Ethernet adapter).
void GetMachineId(std::string& out);
std::string MachineIdFor(const std::string& cpu_signature, const std::vector<NetAdapter>& adapters);

// A GUID as Windows lays it out.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};
// A new random (version 4) GUID; false when the random source fails.
bool NewGuid(Guid& out);
// printf of format with data1, data2, data3 and the eight bytes of data4 (eleven conversions).
std::string GuidText(const char* format, const Guid& guid);
// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X" of a new GUID; empty when none can be made.
std::string NewGuidString();
// "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" (third group lower case) of a new GUID, also
// written to the standard output as "guid: %s\n". When none can be made, "create guid error\n" goes to
// the standard error and the result is empty.
std::string NewGuidTextA();

// The serial number of physical disk index (see above), as the kernel gives it without its line end;
// "-1" when there is no such disk, "-2" when the disk has no serial number that can be read.
std::string GetPhysicalDriveSerial(int index);
std::string PhysicalDriveSerialIn(const std::string& sys_block, int index);
// A number from disk 0's serial number: 1000 x its 19th character + its 20th (as signed bytes; a
// character beyond the end of a shorter serial counts as 0). 0 when there is no disk; 1 when /sys/block
// cannot be read.
int GetDiskSerialCode();
int DiskSerialCodeIn(const std::string& sys_block);
int DiskSerialCodeFor(const std::string& serial);

}  // namespace PULIB
