/*
 * Gathers machine facts for reports: processor count, brand and signature from the x86 CPUID
 * instruction, timestamp-counter rate, memory size from sysinfo, fixed-drive space, and desktop or
 * notebook from the power-supply folder. The decoding cores (brand string, battery scan, power
 * kind, mount points) take their inputs as parameters, and the Get* functions feed them live
 * system data. On non-x86 builds the CPUID wrapper runs no instruction and returns
 * default-constructed registers, and the tick rate is "0". The GPU, audio and screen queries
 * report nothing.
 */
#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Guards every use of __cpuid and __rdtsc below; other architectures take the fallbacks.
#define PULIB_HAS_CPUID 1
#endif

#include "pulib/drives.h"
#include "pulib/mount_table.h"
#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "text_file.h"

namespace PULIB {
namespace {

// The extended leaves whose registers, taken in order, hold the 48-byte brand string, 16 bytes per
// leaf.
constexpr uint32_t kBrandLeafFirst = 0x80000002;
constexpr uint32_t kBrandLeafLast = 0x80000004;
constexpr int kNoSystemBattery = 128;

CpuidRegisters Cpuid(uint32_t leaf) {
    CpuidRegisters r;
#ifdef PULIB_HAS_CPUID
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
#endif
    return r;
}

}  // namespace

std::wstring PowerKindFor(int battery_flag, int battery_life_percent) {
    // Desktop only when the flag equals kNoSystemBattery and the percentage is above 100, which no
    // real charge reading gives. Any other pair, including a flag with extra bits set, counts as a
    // notebook.
    return battery_flag == kNoSystemBattery && battery_life_percent > 100 ? L"Desktop" : L"Notebook";
}

bool HasSystemBattery(const std::string& power_supply_dir) {
    std::error_code ec;
    // A missing or unreadable folder sets ec and yields no entries, so the result is false and the
    // machine is taken as a desktop.
    for (const auto& entry : std::filesystem::directory_iterator(power_supply_dir, ec)) {
        // Mice and headsets report batteries too, with scope "Device".
        if (detail::ReadFirstLine((entry.path() / "type").string()) == "Battery" &&
            detail::ReadFirstLine((entry.path() / "scope").string()) != "Device") {
            return true;
        }
    }
    return false;
}

std::string CpuBrandFromCpuid(const std::function<CpuidRegisters(uint32_t leaf)>& cpuid) {
    // Leaf 0x80000000 returns the highest extended leaf in eax; a processor without the brand
    // leaves reports less and gets an empty string.
    const uint32_t highest = cpuid(0x80000000).eax;
    if (highest < kBrandLeafFirst)
        return {};
    char brand[64] = {};
    // Each leaf fills 16 bytes at its own offset; for example, leaf 0x80000003 lands at
    // brand[16..31]. The bound on highest stops early on a processor that lists only some of the
    // brand leaves.
    for (uint32_t leaf = kBrandLeafFirst; leaf <= kBrandLeafLast && leaf <= highest; ++leaf) {
        const CpuidRegisters r = cpuid(leaf);
        const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
        std::memcpy(brand + (leaf - kBrandLeafFirst) * 16, words, sizeof(words));
    }
    return std::string(brand);  // up to the first NUL; brand[48..63] stay zero
}

std::vector<std::string> FixedDriveMountPoints(const std::string& mounts) {
    return FixedDrives(ParseMountTable(mounts));
}

int BytesToGbSingle(uint64_t bytes) {
    // Divides as float, so large sizes lose precision before truncating; for example, 1.5 GiB
    // gives 1.
    return static_cast<int>(static_cast<float>(bytes) / 1073741824.0f);
}

int GetProcessorCount() {
    // sysconf returns -1 on failure; at least one processor is reported in any case.
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

std::string GetProcessorCountText() {
    return std::to_string(GetProcessorCount());
}

std::string GetCpuTicksPerSecondText() {
#ifdef PULIB_HAS_CPUID
    // Counts timestamp-counter ticks across a one-second sleep, so the call blocks for at least a
    // second and the figure includes any oversleep.
    const uint64_t start = __rdtsc();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return std::to_string(__rdtsc() - start);
#else
    return "0";
#endif
}

std::string GetCpuBrandText() {
    return CpuBrandFromCpuid(Cpuid);
}

std::string GetCpuSignatureText() {
    const CpuidRegisters r = Cpuid(1);
    char text[17];
    // Sixteen hex digits plus a NUL: edx (feature bits) first, then eax (version information) of
    // leaf 1.
    std::snprintf(text, sizeof(text), "%08X%08X", r.edx, r.eax);
    return text;
}

int GetTotalMemoryMB() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes; the product is widened to 64 bits before the shift
    // to MiB. For example, 4194304 units of 4096 bytes give 16384.
    return static_cast<int>((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20);
}

std::string GetTotalMemoryText() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return "0KB";
    return std::to_string(static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024) + "KB";
}

int GetGpuAdapters(std::vector<GpuAdapterInfo>& out) {
    (void)out;
    return -1;
}

void GetAudioDeviceNames(std::wstring& wave_out, std::wstring& midi_out) {
    wave_out.clear();
    midi_out.clear();
}

void GetScreenSize(int& cx, int& cy) {
    cx = 0;
    cy = 0;
}

std::string GetScreenSizeText() {
    int cx = 0;
    int cy = 0;
    GetScreenSize(cx, cy);
    return std::to_string(cx) + "*" + std::to_string(cy);
}

std::wstring GetPowerKind() {
    return HasSystemBattery("/sys/class/power_supply") ? L"Notebook" : L"Desktop";
}

bool GetFixedDrivesSpaceGB(int& total_gb, int& free_gb) {
    total_gb = 0;
    free_gb = 0;
    // Sums over every fixed mount and skips those whose space cannot be queried; the result is
    // true even when no mount could be queried.
    for (const std::string& point : FixedDrives(ReadMountTable())) {
        uint64_t total = 0;
        uint64_t available = 0;
        if (QueryDiskSpace(Utf8ToWide(point), available, total)) {
            // Each mount is truncated to whole GiB before it is added, so several small mounts can
            // sum to less than their combined size.
            total_gb += BytesToGbSingle(total);
            free_gb += BytesToGbSingle(available);
        }
    }
    return true;
}

bool GetDiskSpaceGB(std::wstring path, int& total_gb, int& free_gb) {
    uint64_t total = 0;
    uint64_t available = 0;
    if (!QueryDiskSpace(path, available, total))
        return false;
    // Here the shift truncates exactly in 64-bit integers, unlike the float division in
    // BytesToGbSingle.
    total_gb = static_cast<int>(total >> 30);
    free_gb = static_cast<int>(available >> 30);
    return true;
}

}  // namespace PULIB
