/*
 * Reports operating system facts on Linux: the architecture from uname, and the name and version
 * from os-release. A set of pure helpers maps version numbers passed in to flags, names and packed
 * values. The query functions for a platform version return fixed values: no flags, zero or false.
 * Names built from flags are therefore empty, and GetOsNameText yields just "_64" or "_32".
 */
#include <sys/utsname.h>

#include <sstream>

#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "text_file.h"

namespace PULIB {
namespace {

constexpr int kPlatformNt = 2;
// Equals PackWindowsVersion(kPlatformNt, 5, 1, false): 2<<24 | 5<<16 | 1<<8.
constexpr int kPackedXp = 0x02050100;

const char kUnknownOsName[] = "unknown OperatingSystem.";

struct OsFlagName {
    int flag;
    const char* name;
};
// GetOsNamesTextA joins names in this order.
constexpr OsFlagName kOsFlagNames[] = {
    {kOsFlag2000, "2000"},   {kOsFlag2000Server, "2000Server"},
    {kOsFlagXP, "XP"},       {kOsFlag2003, "2003"},
    {kOsFlagVista, "Vista"}, {kOsFlag2008, "2008"},
    {kOsFlagWin7, "Win7"},   {kOsFlagWin8, "Win8"},
    {kOsFlagWin10, "Win10"},
};

int MachineArchitecture() {
    utsname name{};
    // A failed uname gives kArchUnknown, which is not 64-bit, so GetOsBitsText then reports "32".
    if (uname(&name) != 0)
        return kArchUnknown;
    return ArchitectureFromMachine(name.machine);
}

std::string ReadOsRelease() {
    // The first file that reads wins; if neither reads, every field lookup finds nothing.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::string text;
        if (detail::ReadSystemTextFile(file, text)) {
            return text;
        }
    }
    return {};
}

bool ReadsAsWindows11(const std::string& current_build) {
    // Build "22000" counts and "19045" does not; an empty build never counts.
    return !current_build.empty() && StrToInt(current_build) > 21999;
}

}  // namespace

int PackWindowsVersion(int platform, int major, int minor, bool server) {
    // Each part keeps its low 8 bits in its own byte, platform highest, and server sets the two
    // lowest bits: platform 2, version 6.1, server gives 0x02060103.
    return (platform & 0xFF) << 24 | (major & 0xFF) << 16 | (minor & 0xFF) << 8 | (server ? 3 : 0);
}

int OsVersionFlagsFor(int platform, int major, int minor, bool server) {
    // Only platform 2 gets flags, and within it only major 5 and 6 are mapped, so 10.0 or 5.3 give
    // 0.
    if (platform != kPlatformNt)
        return 0;
    if (major == 5) {
        if (minor == 0)
            return server ? kOsFlag2000Server : kOsFlag2000;
        if (minor == 1)
            return kOsFlagXP;
        if (minor == 2)
            return kOsFlag2003;
    } else if (major == 6) {
        if (minor == 0)
            return server ? kOsFlag2008 : kOsFlagVista;
        if (minor == 1)
            return kOsFlagWin7;
        if (minor >= 2)
            return kOsFlagWin10;  // Windows reports 6.2 from 8 on to programs without a manifest
    }
    return 0;
}

// Only the exact pairs 5.0 to 5.2 and 6.0 to 6.2 have names; any other pair, 6.3 included, gives
// empty text.
std::string OsNameFor(int major, int minor) {
    if (major == 5 && minor == 0)
        return "Windows 2000";
    if (major == 5 && minor == 1)
        return "Windows XP";
    if (major == 5 && minor == 2)
        return "Windows 2003";
    if (major == 6 && minor == 0)
        return "windows vista";
    if (major == 6 && minor == 1)
        return "windows 7";
    if (major == 6 && minor == 2)
        return "windows 10";
    return {};
}

std::string WindowsDisplayNameFor(int kernel32_major, const std::string& current_build, int major,
                                  int minor) {
    // A kernel32_major above 9 decides the result ahead of major and minor: 10 with build "22631"
    // gives the 11 name, and with build "19045" the 10 name.
    if (kernel32_major > 9) {
        return ReadsAsWindows11(current_build) ? "Microsoft Windows 11"
                                               : "Microsoft Windows " + std::to_string(kernel32_major);
    }
    if (major == 5 && minor == 1)
        return "Microsoft Windows XP";
    if (major == 6 && minor == 1)
        return "Microsoft Windows 7";
    if (major == 6 && minor == 2)
        return "Microsoft Windows 8";
    if (major == 6 && minor == 3)
        return "Microsoft Windows 8.1";
    return kUnknownOsName;
}

std::string WindowsVersionTextFor(int kernel32_major, const std::string& current_build, int major,
                                  int minor) {
    // Follows the same cases as WindowsDisplayNameFor, returning only the version part, and "-1"
    // where that function returns the unknown name.
    if (kernel32_major > 9)
        return ReadsAsWindows11(current_build) ? "11" : std::to_string(kernel32_major);
    if (major == 5 && minor == 1)
        return "1";
    if (major == 6 && minor == 1)
        return "7";
    if (major == 6 && minor == 2)
        return "8";
    if (major == 6 && minor == 3)
        return "8.1";
    return "-1";
}

bool Is64BitArchitecture(int architecture) {
    return architecture == kArchAmd64 || architecture == kArchIa64;
}

int ArchitectureFromMachine(std::string_view machine) {
    // The "arm" prefix test comes after aarch64 and arm64, so those stay kArchArm64 while armv7l
    // becomes kArchArm.
    if (machine == "x86_64" || machine == "amd64")
        return kArchAmd64;
    if (machine == "ia64")
        return kArchIa64;
    if (machine == "aarch64" || machine == "arm64")
        return kArchArm64;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686" ||
        machine == "x86") {
        return kArchIntel;
    }
    if (machine.substr(0, 3) == "arm")
        return kArchArm;
    return kArchUnknown;
}

bool Is64BitSystemFor(int packed_version, int architecture) {
    // Packed values compare as plain numbers because the platform sits in the top byte; a packed
    // version below 5.1 on platform 2 never counts as 64-bit.
    return packed_version >= kPackedXp && Is64BitArchitecture(architecture);
}

bool IsUacEnabledFor(int major, bool enable_lua_is_one) {
    return major > 5 && enable_lua_is_one;
}

std::string OsReleaseField(const std::string& os_release, const std::string& key) {
    std::istringstream lines(os_release);
    std::string line;
    while (std::getline(lines, line)) {
        // The key must be followed at once by '=' at the start of the line, so NAME does not match
        // a PRETTY_NAME= line. The first matching line wins.
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        std::string value = line.substr(key.size() + 1);
        // One pair of matching quotes is stripped: PRETTY_NAME="My OS 1.0" gives My OS 1.0.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // Shell-style escapes of quoted values.
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash takes the next character literally, so a\"b gives a"b; a lone trailing
            // backslash is kept.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return {};
}

bool GetWindowsVersionInfo(int& platform, int& packed) {
    // No platform version is available: platform is set to -1, packed is left as the caller had
    // it, and the call reports failure.
    platform = -1;
    (void)packed;
    return false;
}

uint64_t GetPackedWindowsVersion(int* packed_out) {
    if (packed_out != nullptr)
        *packed_out = 0;
    return 0xFFFFFFFFull;
}

int GetOsVersionFlags() {
    return 0;
}

std::wstring GetOsNamesText(int flags) {
    return Utf8ToWide(GetOsNamesTextA(flags));
}

std::string GetOsNamesTextA(int flags) {
    std::string text;
    for (const OsFlagName& entry : kOsFlagNames) {
        // Each set flag adds its name, joined by "/": kOsFlagXP together with kOsFlagWin7 gives
        // "XP/Win7", and 0 gives empty text.
        if ((flags & entry.flag) == 0)
            continue;
        if (!text.empty())
            text += "/";
        text += entry.name;
    }
    return text;
}

std::wstring GetOsBitsText() {
    return Is64BitArchitecture(MachineArchitecture()) ? L"64" : L"32";
}

std::wstring GetOsNameText() {
    return GetOsNamesText(GetOsVersionFlags()) + L"_" + GetOsBitsText();
}

std::wstring GetOsNameTextWith(int flags, const wchar_t* suffix) {
    std::wstring text = GetOsNamesText(flags);
    // A null or empty suffix adds nothing, not even the underscore.
    if (suffix != nullptr && suffix[0] != L'\0')
        text += L"_" + std::wstring(suffix);
    return text;
}

void GetOsNameA(std::string& out) {
    (void)out;  // no Windows version to name
}

std::string GetOsDisplayName() {
    const std::string os_release = ReadOsRelease();
    std::string name = OsReleaseField(os_release, "PRETTY_NAME");
    // PRETTY_NAME is preferred. Otherwise NAME and VERSION_ID are joined by a blank, and NAME is
    // used alone when VERSION_ID is missing.
    if (name.empty()) {
        name = OsReleaseField(os_release, "NAME");
        const std::string version = OsReleaseField(os_release, "VERSION_ID");
        if (!name.empty() && !version.empty())
            name += " " + version;
    }
    // When no name is found, this gives the same fallback text as the unknown case of
    // WindowsDisplayNameFor.
    return name.empty() ? kUnknownOsName : name;
}

std::string GetOsVersionText() {
    const std::string version = OsReleaseField(ReadOsRelease(), "VERSION_ID");
    // "-1" matches what WindowsVersionTextFor gives for an unknown version.
    return version.empty() ? "-1" : version;
}

bool GetKernel32MajorVersion(int& out) {
    (void)out;
    return false;
}

bool Is64BitOs() {
    return Is64BitArchitecture(MachineArchitecture());
}

bool Is64BitSystem() {
    return Is64BitOs();
}

bool IsUacEnabled() {
    return false;
}

}  // namespace PULIB
