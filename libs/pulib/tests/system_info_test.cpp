/*
 * Tests for the machine and locale queries. The rule functions (locale to language, Windows
 * version naming and flags, architecture, power kind, mount-table and os-release parsing, CPU
 * brand assembly) are driven with fixed inputs. The live queries run on the test machine and are
 * checked only against facts that hold everywhere. Fake sysfs trees are written into a temporary
 * directory, a fake cpuid is served from a map, and environment variables are pinned with
 * ScopedEnv before the live language read.
 */
#include "pulib/system_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <map>
#include <regex>

#include "pulib/strings.h"
#include "testkit/temp_dir.h"

namespace PULIB {
namespace {

// Matching ignores the encoding after "." and the modifier after "@", and it ignores letter case,
// as "EN_us" shows. Chinese regions split into two codes, Portuguese always maps to pt_BR, and
// both "fil" and "tl" give "tl". Unsupported languages, C, POSIX, empty and one-letter names give
// an empty code.
TEST(UiLanguage, LocaleNamesMapToTheLauncherLanguages) {
    const struct {
        const char* locale;
        const wchar_t* code;
    } cases[] = {
        {"zh_CN.UTF-8", L"zh_CN"},
        {"zh_SG", L"zh_CN"},
        {"zh", L"zh_CN"},
        {"zh_TW.UTF-8", L"zh_TW"},
        {"zh_HK", L"zh_TW"},
        {"zh_MO", L"zh_TW"},
        {"ar_EG.UTF-8", L"ar"},
        {"de_DE@euro", L"de"},
        {"en_US.UTF-8", L"en"},
        {"en", L"en"},
        {"es_MX", L"es"},
        {"fr_CA.UTF-8", L"fr"},
        {"it_IT", L"it"},
        {"ja_JP.eucJP", L"ja"},
        {"ko_KR.UTF-8", L"ko"},
        {"pl_PL", L"pl"},
        {"pt_PT.UTF-8", L"pt_BR"},
        {"pt_BR", L"pt_BR"},
        {"ru_RU.KOI8-R", L"ru"},
        {"th_TH", L"th"},
        {"tr_TR", L"tr"},
        {"id_ID", L"id"},
        {"in_ID", L"id"},
        {"vi_VN", L"vi"},
        {"hi_IN", L"hi"},
        {"ms_MY", L"ms"},
        {"fil_PH.UTF-8", L"tl"},
        {"tl_PH", L"tl"},
        {"EN_us", L"en"},
        {"nl_NL.UTF-8", L""},
        {"C", L""},
        {"C.UTF-8", L""},
        {"POSIX", L""},
        {"", L""},
        {"e", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageNameForId(LanguageIdFromLocale(c.locale)), c.code) << c.locale;
    }
    // Windows language ids of the table itself.
    EXPECT_EQ(LanguageNameForId(3076), L"zh_TW");  // Chinese (Hong Kong)
    EXPECT_EQ(LanguageNameForId(4100), L"zh_CN");  // Chinese (Singapore)
    EXPECT_EQ(LanguageNameForId(1043), L"");       // Dutch
}

// Precedence is LANGUAGE, then LC_ALL, then LC_MESSAGES, then LANG, and empty values count as
// unset. LANGUAGE contributes its first non-empty colon-separated entry, but only when one of the
// other variables sets a locale other than C.
TEST(UiLanguage, LocaleVariablesAreReadAsGettextReadsThem) {
    const struct {
        const char *language, *lc_all, *lc_messages, *lang;
        std::string locale;
    } cases[] = {
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
        {nullptr, nullptr, "fr_FR", "de_DE", "fr_FR"},
        {nullptr, "ja_JP", "fr_FR", "de_DE", "ja_JP"},
        {"", "", "", "ko_KR", "ko_KR"},
        {"ru:en", nullptr, nullptr, "de_DE", "ru"},
        {":pt_BR:en", nullptr, nullptr, "de_DE", "pt_BR"},
        {"ru", "C", nullptr, "de_DE", "C"},  // LANGUAGE is ignored under the C locale
        {"ru", nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UiLocaleFrom(c.language, c.lc_all, c.lc_messages, c.lang), c.locale) << c.locale;
    }

    // LC_MESSAGES outranks LANG here, so the live read maps zh_HK to zh_TW. Once LC_MESSAGES is
    // cleared, the Dutch LANG has no launcher language, so the call fails and empties the code.
    testkit::ScopedEnv language("LANGUAGE", std::nullopt);
    testkit::ScopedEnv lc_all("LC_ALL", std::nullopt);
    testkit::ScopedEnv lc_messages("LC_MESSAGES", "zh_HK.UTF-8");
    testkit::ScopedEnv lang("LANG", "nl_NL.UTF-8");
    std::wstring code;
    EXPECT_TRUE(GetSystemLanguageName(code));
    EXPECT_EQ(code, L"zh_TW");
    testkit::ScopedEnv lc_messages_dutch("LC_MESSAGES", std::nullopt);
    EXPECT_FALSE(GetSystemLanguageName(code));
    EXPECT_EQ(code, L"");
}

// When kernel32 reports major 10, builds from 22000 on are named Windows 11, and a lower or empty
// build gives Windows 10. Otherwise the major and minor pair decides, and 6.0 or a negative major
// falls through to the unknown name with version "-1".
TEST(WindowsVersionRules, NamesAndFlags) {
    const struct {
        int kernel32_major;
        std::string build;
        int major, minor;
        std::string name, version;
    } names[] = {
        {10, "22000", 6, 2, "Microsoft Windows 11", "11"}, {10, "21999", 6, 2, "Microsoft Windows 10", "10"},
        {10, "", 6, 2, "Microsoft Windows 10", "10"},      {0, "", 6, 3, "Microsoft Windows 8.1", "8.1"},
        {0, "", 6, 1, "Microsoft Windows 7", "7"},         {0, "", 5, 1, "Microsoft Windows XP", "1"},
        {0, "", 6, 0, "unknown OperatingSystem.", "-1"},   {0, "", -1, 0, "unknown OperatingSystem.", "-1"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(WindowsDisplayNameFor(n.kernel32_major, n.build, n.major, n.minor), n.name) << n.name;
        EXPECT_EQ(WindowsVersionTextFor(n.kernel32_major, n.build, n.major, n.minor), n.version) << n.name;
    }

    // Flags are given only for platform 2, and the server bit changes the flag only for 5.0 and
    // 6.0. Version 6.3 counts as Win10, while 10.0 and platform 1 give no flag.
    const struct {
        int platform, major, minor;
        bool server;
        int flag;
    } flags[] = {
        {2, 5, 0, false, kOsFlag2000}, {2, 5, 0, true, kOsFlag2000Server}, {2, 5, 1, false, kOsFlagXP},
        {2, 5, 2, false, kOsFlag2003}, {2, 6, 0, false, kOsFlagVista},     {2, 6, 0, true, kOsFlag2008},
        {2, 6, 1, false, kOsFlagWin7}, {2, 6, 3, false, kOsFlagWin10},     {2, 10, 0, false, 0},
        {1, 5, 1, false, 0},
    };
    for (const auto& f : flags)
        EXPECT_EQ(OsVersionFlagsFor(f.platform, f.major, f.minor, f.server), f.flag);
    // Several flags join with "/", oldest first. GetOsNameTextWith appends its suffix after "_"
    // and adds nothing for null.
    EXPECT_EQ(GetOsNamesText(kOsFlagWin10 | kOsFlagWin7), L"Win7/Win10");
    EXPECT_EQ(GetOsNamesTextA(0), "");
    EXPECT_EQ(GetOsNameTextWith(kOsFlagXP, L"64"), L"XP_64");
    EXPECT_EQ(GetOsNameTextWith(kOsFlagXP, nullptr), L"XP");
    // The platform, major and minor each take one byte from the top, and the lowest byte is zero
    // for a non-server system.
    EXPECT_EQ(PackWindowsVersion(2, 5, 1, false), 0x02050100);
    EXPECT_EQ(OsNameFor(6, 2), "windows 10");
    EXPECT_EQ(OsNameFor(10, 0), "");
}

// A 64-bit answer needs an AMD64 architecture on at least XP; 0x02050003 encodes 5.0, which is
// older. ARM64 does not count as 64-bit here. From uname machine names, only x86_64 and ia64 are
// treated as 64-bit.
TEST(WindowsVersionRules, ArchitectureAndPower) {
    EXPECT_TRUE(Is64BitSystemFor(0x02050100, kArchAmd64));
    EXPECT_FALSE(Is64BitSystemFor(0x02050003, kArchAmd64));  // older than XP
    EXPECT_FALSE(Is64BitSystemFor(0x02060100, kArchIntel));
    EXPECT_FALSE(Is64BitSystemFor(0x02060100, kArchArm64));
    EXPECT_TRUE(Is64BitArchitecture(ArchitectureFromMachine("x86_64")));
    EXPECT_TRUE(Is64BitArchitecture(ArchitectureFromMachine("ia64")));
    for (const char* machine : {"i686", "aarch64", "armv7l", "riscv64"}) {
        EXPECT_FALSE(Is64BitArchitecture(ArchitectureFromMachine(machine))) << machine;
    }
    EXPECT_FALSE(IsUacEnabledFor(5, true));
    EXPECT_TRUE(IsUacEnabledFor(6, true));

    // Of these pairs only 128 with 255 gives Desktop; changing either value gives Notebook.
    EXPECT_EQ(PowerKindFor(128, 255), L"Desktop");
    EXPECT_EQ(PowerKindFor(128, 100), L"Notebook");
    EXPECT_EQ(PowerKindFor(8, 255), L"Notebook");
}

// Only a supply of type Battery counts, so the Mains entry is ignored, and a battery whose scope
// is Device is ignored as well. A missing directory means no battery.
TEST(MachineInfo, BatteriesCpuBrandMountsAndOsRelease) {
    testkit::TempDir sys;
    EXPECT_FALSE(HasSystemBattery(sys.Sub("missing")));
    testkit::WriteFile(sys.path() / "AC" / "type", "Mains\n");
    testkit::WriteFile(sys.path() / "hidpp_battery_0" / "type", "Battery\n");
    testkit::WriteFile(sys.path() / "hidpp_battery_0" / "scope", "Device\n");
    EXPECT_FALSE(HasSystemBattery(sys.path().string()));
    testkit::WriteFile(sys.path() / "BAT0" / "type", "Battery\n");
    EXPECT_TRUE(HasSystemBattery(sys.path().string()));

    // Missing leaves read as zeros from the map. The put helper packs sixteen characters into the
    // four register words of one leaf.
    std::map<uint32_t, CpuidRegisters> leaves;
    const auto cpuid = [&](uint32_t leaf) { return leaves[leaf]; };
    const auto put = [&](uint32_t leaf, const char* sixteen) {
        uint32_t words[4];
        std::memcpy(words, sixteen, 16);
        leaves[leaf] = {words[0], words[1], words[2], words[3]};
    };
    // The brand is read from leaves 0x80000002 to 0x80000004 only when leaf 0x80000000 reports at
    // least 0x80000004. It stops at the first NUL and keeps leading spaces. A lower maximum, or
    // one outside the extended range, gives an empty brand.
    leaves[0x80000000] = {0x80000008};
    put(0x80000002, "  Fake CPU Brand");
    put(0x80000003, " 3000 @ 2.0GHz\0\0");
    put(0x80000004, "ignored after NU");
    EXPECT_EQ(CpuBrandFromCpuid(cpuid), "  Fake CPU Brand 3000 @ 2.0GHz");
    leaves[0x80000000] = {0x80000001};
    EXPECT_EQ(CpuBrandFromCpuid(cpuid), "");
    leaves[0x80000000] = {0x00000016};
    EXPECT_EQ(CpuBrandFromCpuid(cpuid), "");

    // Only device-backed mounts are kept. A second mount of the same device, loop devices, optical
    // drives and virtual filesystems are dropped. The octal escape \040 is decoded to a space in
    // the result.
    const std::string mounts =
        "/dev/nvme0n1p2 / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
        "/dev/nvme0n1p2 /srv/bind ext4 rw 0 0\n"
        "/dev/loop3 /snap/core squashfs ro 0 0\n"
        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
        "/dev/sdb1 /media/My\\040Disk ext4 rw 0 0\n"
        "overlay /var/lib/docker/x overlay rw 0 0\n";
    EXPECT_EQ(FixedDriveMountPoints(mounts), (std::vector<std::string>{"/", "/boot/efi", "/media/My Disk"}));
    // 2^31 - 1 becomes 2^31 as a float, and 2^31 / 2^30 is 2.0. The second row is 1.5 GiB, which
    // truncates to 1.
    EXPECT_EQ(BytesToGbSingle((1ull << 31) - 1), 2);  // rounds up in single precision, as Windows does
    EXPECT_EQ(BytesToGbSingle((1ull << 30) + (1ull << 29)), 1);

    // Both quote styles are stripped, and backslash escapes inside double quotes are undone. A key
    // must match whole, so "VERSION" does not match the VERSION_ID line.
    const std::string os_release =
        "NAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nPRETTY_NAME=\"A \\\"quoted\\\" name\"\n";
    EXPECT_EQ(OsReleaseField(os_release, "NAME"), "Debian GNU/Linux");
    EXPECT_EQ(OsReleaseField(os_release, "VERSION_ID"), "12");
    EXPECT_EQ(OsReleaseField(os_release, "PRETTY_NAME"), "A \"quoted\" name");
    EXPECT_EQ(OsReleaseField(os_release, "VERSION"), "");
}

// Values of the machine running the test: only what holds on every machine is checked.
TEST(MachineInfo, LiveValuesAreHonest) {
    // Each expectation is derived from uname or from another query, so it holds on any machine.
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(Is64BitOs(), std::string(name.machine) == "x86_64");
    EXPECT_EQ(Is64BitSystem(), Is64BitOs());
    EXPECT_EQ(GetOsBitsText(), Is64BitOs() ? L"64" : L"32");
    EXPECT_GE(GetProcessorCount(), 1);
    EXPECT_GT(GetTotalMemoryMB(), 0);
    // The memory text is a decimal count with no leading zero followed by "KB".
    EXPECT_TRUE(std::regex_match(GetTotalMemoryText(), std::regex("[1-9][0-9]*KB")));
    EXPECT_FALSE(GetOsDisplayName().empty());
#if defined(__x86_64__)
    EXPECT_TRUE(std::regex_match(GetCpuSignatureText(), std::regex("[0-9A-F]{16}")));
#endif

    // A path whose directories do not exist yet still succeeds, while a relative path fails.
    testkit::TempDir dir;
    int total = -1;
    int free_gb = -1;
    EXPECT_TRUE(GetDiskSpaceGB(Utf8ToWide(dir.Sub("not/yet/made")), total, free_gb));
    EXPECT_GE(total, free_gb);
    EXPECT_FALSE(GetDiskSpaceGB(L"relative/path", total, free_gb));
    EXPECT_TRUE(GetFixedDrivesSpaceGB(total, free_gb));
    EXPECT_GE(total, free_gb);

    // Windows-only facts give their neutral results.
    int platform = 0;
    // The output starts at 1 so that the reset to 0 after the packed query can be seen.
    int packed = 1;
    EXPECT_FALSE(GetWindowsVersionInfo(platform, packed));
    EXPECT_EQ(platform, -1);
    EXPECT_EQ(GetPackedWindowsVersion(&packed), 0xFFFFFFFFull);
    EXPECT_EQ(packed, 0);
    std::vector<GpuAdapterInfo> adapters;
    EXPECT_EQ(GetGpuAdapters(adapters), -1);
    EXPECT_EQ(GetScreenSizeText(), "0*0");

    // The wall clock may trail the earlier timestamp by up to a second. The minute time is in
    // whole seconds, so it is scaled by 1000 before comparing it with a millisecond timestamp
    // taken afterwards.
    const uint64_t before = GetTimestampMs();
    const uint64_t time_ms = GetTimeMs();
    const uint32_t minute = GetMinuteTime();
    EXPECT_GE(time_ms + 1000, before);
    EXPECT_EQ(minute % 60, 0u);  // no time zone in use has a seconds offset
    EXPECT_LE(static_cast<uint64_t>(minute) * 1000, GetTimestampMs());
}

}  // namespace
}  // namespace PULIB
