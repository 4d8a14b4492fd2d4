#pragma once
// What the program knows about the machine it runs on: operating system, processor, memory, disks,
// power source, the user-interface language and the current time.
//
// The functions keep no state, may run on any thread, never log and never throw; a value that cannot
// be found gives the neutral result named beside it. GetCpuTicksPerSecondText blocks for one second.
//
// Windows-only facts have no honest value on this system and give their "cannot be read" result:
// there is no Windows version (GetWindowsVersionInfo false, GetPackedWindowsVersion 0 with all bits of
// the platform set, GetOsVersionFlags 0, GetOsNameA leaves its text, GetKernel32MajorVersion false,
// IsUacEnabled false), no DXGI adapters (GetGpuAdapters -1) and no wave-out / MIDI-out devices (empty
// names); the screen size is 0 * 0 (the window layer knows the screen, not this library). The rules
// those functions follow on Windows are kept in the ...For functions below, which take their inputs
// as arguments. Is64BitSystem is Is64BitOs: no system older than Windows XP exists here.
//
// Linux values: GetOsDisplayName and GetOsVersionText come from /etc/os-release (PRETTY_NAME, VERSION_ID);
// the processor architecture from uname; processors, memory from sysconf and sysinfo; the processor's
// brand and signature from CPUID; fixed drives are those of the mount table (mount_table.h);
// the power source from /sys/class/power_supply; the user-interface language from the locale variables
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as gettext reads them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace PULIB {

// Version flags, one per Windows release.
inline constexpr int kOsFlag2000 = 1;
inline constexpr int kOsFlag2000Server = 2;
inline constexpr int kOsFlagXP = 4;
inline constexpr int kOsFlag2003 = 8;
inline constexpr int kOsFlagVista = 16;
inline constexpr int kOsFlag2008 = 32;
inline constexpr int kOsFlagWin7 = 64;
inline constexpr int kOsFlagWin8 = 128;
inline constexpr int kOsFlagWin10 = 256;

// Processor architectures as Windows numbers them.
inline constexpr int kArchIntel = 0;
inline constexpr int kArchArm = 5;
inline constexpr int kArchIa64 = 6;
inline constexpr int kArchAmd64 = 9;
inline constexpr int kArchArm64 = 12;
inline constexpr int kArchUnknown = 0xFFFF;

struct GpuAdapterInfo {
    std::string name;
    uint32_t dedicated_memory_mb = 0;
};

// ---- Operating system ----
bool GetWindowsVersionInfo(int& platform, int& packed);
uint64_t GetPackedWindowsVersion(int* packed_out);
int GetOsVersionFlags();
std::wstring GetOsNamesText(int flags);  // "Win7/Win10" for kOsFlagWin7 | kOsFlagWin10
std::string GetOsNamesTextA(int flags);
std::wstring GetOsBitsText();  // "64" on x86-64 and IA-64, else "32"
std::wstring GetOsNameText();  // GetOsNamesText(GetOsVersionFlags()) + "_" + GetOsBitsText()
std::wstring GetOsNameTextWith(int flags, const wchar_t* suffix);
void GetOsNameA(std::string& out);
std::string GetOsDisplayName();  // "Debian GNU/Linux 12 (bookworm)"; "unknown OperatingSystem."
std::string GetOsVersionText();  // "12"; "-1"
bool GetKernel32MajorVersion(int& out);
bool Is64BitOs();
bool Is64BitSystem();
bool IsUacEnabled();

// ---- Hardware and machine ----
int GetProcessorCount();
std::string GetProcessorCountText();
std::string GetCpuTicksPerSecondText();
std::string GetCpuBrandText();
std::string GetCpuSignatureText();  // "%08X%08X" of EDX and EAX of CPUID leaf 1
int GetTotalMemoryMB();
std::string GetTotalMemoryText();  // KiB followed by "KB"; "0KB" when unknown
int GetGpuAdapters(std::vector<GpuAdapterInfo>& out);
void GetAudioDeviceNames(std::wstring& wave_out, std::wstring& midi_out);
void GetScreenSize(int& cx, int& cy);
std::string GetScreenSizeText();  // "1920*1080"
std::wstring GetPowerKind();      // "Notebook" with a system battery, else "Desktop"
bool GetFixedDrivesSpaceGB(int& total_gb, int& free_gb);
bool GetDiskSpaceGB(std::wstring path, int& total_gb, int& free_gb);
// The user-interface language as one of "ar", "zh_CN", "zh_TW", "de", "en", "es", "fr", "it", "ja",
// "ko", "pl", "pt_BR", "ru", "th", "tr", "id", "vi", "hi", "ms", "tl"; false (out empty) for others.
bool GetSystemLanguageName(std::wstring& out);

// ---- Time ----
uint64_t GetTimestampMs();  // milliseconds since 1970-01-01 UTC
uint64_t GetTimeMs();       // whole seconds since 1970 × 1000 plus the milliseconds of the current second
uint32_t GetMinuteTime();   // seconds since 1970 at the start of the current minute

// ---- The rules above over given inputs ----
// Packed version: (platform & 0xFF) << 24 | (major & 0xFF) << 16 | (minor & 0xFF) << 8 | (server ? 3 : 0).
int PackWindowsVersion(int platform, int major, int minor, bool server);
// The version flag of an NT version (platform 2); 0 for other platforms and versions.
int OsVersionFlagsFor(int platform, int major, int minor, bool server);
// "Windows 2000" ... "windows 10" for 5.0 to 6.2; empty for other versions.
std::string OsNameFor(int major, int minor);
// The display name and the version text of a Windows system: kernel32_major (0 when unknown), the
// CurrentBuild text (empty when unreadable) and the version (major -1 when unreadable).
std::string WindowsDisplayNameFor(int kernel32_major, const std::string& current_build, int major, int minor);
std::string WindowsVersionTextFor(int kernel32_major, const std::string& current_build, int major, int minor);
bool Is64BitArchitecture(int architecture);
// Windows architecture number of a uname machine text ("x86_64" gives kArchAmd64).
int ArchitectureFromMachine(std::string_view machine);
// False for a packed version below Windows XP (0x02050100); otherwise whether architecture is 64-bit.
bool Is64BitSystemFor(int packed_version, int architecture);
bool IsUacEnabledFor(int major, bool enable_lua_is_one);
// "Desktop" for battery flag 128 with a percentage above 100, else "Notebook".
std::wstring PowerKindFor(int battery_flag, int battery_life_percent);
// Whether any entry of a /sys/class/power_supply-like folder is a system battery ("type" Battery, "scope"
// not Device).
bool HasSystemBattery(const std::string& power_supply_dir);
// The brand text from CPUID leaves 0x80000000 and up, with the CPUID call given.
struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
std::string CpuBrandFromCpuid(const std::function<CpuidRegisters(uint32_t leaf)>& cpuid);
// Mount points of fixed drives in a /proc/self/mounts text (FixedDrives of ParseMountTable, no device
// taken as removable): file systems on disk devices, each device once (its first mount point).
std::vector<std::string> FixedDriveMountPoints(const std::string& mounts);
// Adds a drive's GB as Windows did: bytes / 2^30 in single precision, cut towards zero.
int BytesToGbSingle(uint64_t bytes);
// os-release fields: the value of key in an os-release text, unquoted; empty when missing.
std::string OsReleaseField(const std::string& os_release, const std::string& key);
// The Windows language id for a POSIX locale name ("zh_HK.UTF-8" gives 3076); 0 when unknown.
uint16_t LanguageIdFromLocale(std::string_view locale);
// The locale whose language the user interface shows, from the variables as gettext reads them:
// LANGUAGE's first entry unless the locale is "C" / "POSIX", else LC_ALL, LC_MESSAGES, LANG.
std::string UiLocaleFrom(const char* language, const char* lc_all, const char* lc_messages, const char* lang);
// The language code for a Windows language id (the table of GetSystemLanguageName); empty when none.
std::wstring LanguageNameForId(uint16_t language_id);

}  // namespace PULIB
