/*
 * Checks the machine-identity helpers against fixed inputs and against this machine. It covers
 * which network adapter supplies the MAC address and its text form, the MD5 id built from a CPU
 * signature and that address, GUID strings, and disk serials read from a folder tree built to look
 * like the system's. It also runs registry probes against a registry held in a temporary folder.
 * The pure helpers (MacAddressOf, MachineIdFor, DiskSerialCodeFor) get table cases. Their
 * system-reading counterparts are checked only for shape, or against data the test writes itself.
 */
#include "pulib/machine_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "pulib/installed_software.h"
#include "pulib/reg_key.h"
#include "testkit/temp_dir.h"

namespace PULIB {
namespace {

// A loopback adapter with an all-zero address; in every case below it supplies neither address
// form.
const NetAdapter kLoopback{"lo", true, {0, 0, 0, 0, 0, 0}, kArphrdLoopback};
// Unlike kEthernet it carries a trailing true. MacAddressOf passes it over, while MacAddressTextOf
// still takes it when it comes first.
const NetAdapter kWireless{"wlan0", false, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, kArphrdEther, true};
const NetAdapter kEthernet{"eth0", false, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0xff}};
// Lowercase 32-digit hex, the same form the real GetMachineId result must match below.
constexpr char kIdWithEthernet[] = "fdf6337fdf282cfbb9651e067d61184a";
constexpr char kIdWithoutEthernet[] = "7087337dc0f6a2ae3fc0b3e32684f6dd";
// Its 20-byte address is not six bytes long, so neither address helper takes it, even though it
// comes before kEthernet.
const NetAdapter kInfiniband{"ib0", false, std::vector<unsigned char>(20, 0x11), 32};

TEST(MachineId, AdapterAddresses) {
    const struct {
        const char* what;
        std::vector<NetAdapter> adapters;
        const char* mac;  // GetMacAddress form; "" for false
        const char* text;
    } cases[] = {
        {"ethernet after wireless",
         {kLoopback, kWireless, kEthernet},
         "0A:1B:2C:3D:4E:FF",
         "00-01-02-03-04-05"},
        {"only wireless", {kLoopback, kWireless}, "", "00-01-02-03-04-05"},
        {"other address lengths", {kInfiniband, kEthernet}, "0A:1B:2C:3D:4E:FF", "0A-1B-2C-3D-4E-FF"},
        {"only loopback", {kLoopback}, "", ""},
        {"nothing", {}, "", ""},
    };
    for (const auto& c : cases) {
        // The sentinel lets a false return be checked to leave the output string unchanged.
        std::string mac = "untouched";
        EXPECT_EQ(MacAddressOf(c.adapters, mac), *c.mac != '\0') << c.what;
        EXPECT_EQ(mac, *c.mac != '\0' ? c.mac : "untouched") << c.what;
        // The text form uses dashes and takes the first non-loopback six-byte adapter, wireless
        // included. So in the first case it yields the wireless address, while the colon form
        // yields kEthernet's.
        EXPECT_EQ(MacAddressTextOf(c.adapters), c.text) << c.what;
    }
    // This machine lists its loopback interface as such.
    for (const NetAdapter& adapter : ListNetAdapters()) {
        // Only an adapter actually named lo is checked; on a machine without one, this loop
        // asserts nothing.
        if (adapter.name == "lo") {
            EXPECT_TRUE(adapter.loopback);
            EXPECT_EQ(adapter.type, kArphrdLoopback);
        }
    }
}

TEST(MachineId, HashOfTheCpuSignatureAndTheEthernetAddress) {
    // md5("BFEBFBFF000906EA0A:1B:2C:3D:4E:FF") and md5("BFEBFBFF000906EA"), as md5sum gives them.
    EXPECT_EQ(MachineIdFor("BFEBFBFF000906EA", {kLoopback, kWireless, kEthernet}), kIdWithEthernet);
    // Without a wired adapter only the signature is hashed, which gives the second constant.
    EXPECT_EQ(MachineIdFor("BFEBFBFF000906EA", {kLoopback, kWireless}), kIdWithoutEthernet);
    std::string id;
    GetMachineId(id);
    // The real id depends on the machine, so only its shape is checked.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
}

TEST(MachineId, NewGuids) {
    // Version 4 layout: the third group starts with 4 and the fourth group with 8, 9, A or B, all
    // in uppercase.
    const std::regex upper("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string a = NewGuidString();
    EXPECT_TRUE(std::regex_match(a, upper)) << a;
    // Two calls must differ, which a fixed return value would fail.
    EXPECT_NE(a, NewGuidString());
    // NewGuidTextA also prints its GUID, so stdout is captured to compare the exact "guid: " line.
    testing::internal::CaptureStdout();
    const std::string b = NewGuidTextA();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "guid: " + b + "\n");
    // Unlike NewGuidString, the three digits after the 4 come out in lowercase here.
    EXPECT_TRUE(std::regex_match(
        b, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9a-f]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << b;
    Guid g;
    g.data1 = 0xA;
    g.data2 = 0xB;
    g.data3 = 0xC;
    for (int i = 0; i < 8; ++i)
        g.data4[i] = static_cast<uint8_t>(0xF0 + i);
    // The format string decides case field by field: %04x turns data3 into "000c" while the other
    // fields stay uppercase. The eight data4 bytes fill the last two groups.
    EXPECT_EQ(GuidText("%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", g),
              "0000000A-000B-000c-F0F1-F2F3F4F5F6F7");
}

TEST(MachineId, DiskSerials) {
    testkit::TempDir sys;
    // Each disk is a folder with a device subfolder; a folder without one (loop0) does not count
    // as a physical disk.
    const auto disk = [&](const std::string& name) {
        std::filesystem::create_directories(sys.path() / name / "device");
        return sys.path() / name;
    };
    // A 4-byte header comes before the five serial characters, and the expected result keeps only
    // the characters.
    testkit::WriteFile(disk("sda") / "device" / "vpd_pg80", std::string("\x00\x80\x00\x05", 4) + "S3Z1X");
    // The trailing newline is dropped but the leading spaces stay, as the expected value for index
    // 0 shows.
    testkit::WriteFile(disk("nvme0n1") / "device" / "serial", "  S4EVNF0M123456789ABC\n");
    disk("sdb");                                                // no serial to read
    disk("sr0");                                                // optical: not a physical disk
    std::filesystem::create_directories(sys.path() / "loop0");  // no device: not physical

    // Name order: nvme0n1, sda, sdb.
    EXPECT_EQ(PhysicalDriveSerialIn(sys.path().string(), 0), "  S4EVNF0M123456789ABC");
    EXPECT_EQ(PhysicalDriveSerialIn(sys.path().string(), 1), "S3Z1X");
    // sdb counts as a disk but has no serial, which gives "-2". An index past the last disk, a
    // negative index or a missing folder each give "-1".
    EXPECT_EQ(PhysicalDriveSerialIn(sys.path().string(), 2), "-2");
    EXPECT_EQ(PhysicalDriveSerialIn(sys.path().string(), 3), "-1");
    EXPECT_EQ(PhysicalDriveSerialIn(sys.path().string(), -1), "-1");
    EXPECT_EQ(PhysicalDriveSerialIn(sys.Sub("missing"), 0), "-1");

    // Characters 19 and 20 ("9A"); a shorter serial counts the missing ones as 0.
    EXPECT_EQ(DiskSerialCodeIn(sys.path().string()), 1000 * '9' + 'A');
    // Nineteen characters: the 20th is missing and counts as 0, leaving 1000 * '8' = 56000.
    EXPECT_EQ(DiskSerialCodeFor("0123456789012345678"), 1000 * '8');
    // A serial too short to have either character gives 0.
    EXPECT_EQ(DiskSerialCodeFor("short"), 0);
    // Characters count as signed char here, so the UTF-8 bytes 0xC3 and 0xA9 become -61 and -87:
    // 1000 * -61 - 87 = -61087.
    EXPECT_EQ(DiskSerialCodeFor(std::string(18, 'x') + "\xC3\xA9"), 1000 * -61 + -87);
    // A missing folder gives 1, while an existing folder with no disks gives 0.
    EXPECT_EQ(DiskSerialCodeIn(sys.Sub("missing")), 1);
    testkit::TempDir empty;
    EXPECT_EQ(DiskSerialCodeIn(empty.path().string()), 0);
}

// Points the registry at a fresh temporary folder through VANTOR_REGISTRY_DIR, so each test starts
// with no keys.
class InstalledSoftwareTest : public ::testing::Test {
protected:
    // The open must succeed on a path the fresh registry does not have yet. A failed open or write
    // ends the test.
    void SetValue(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& value) {
        CRegKey key;
        ASSERT_TRUE(key.Open(root, path, kFalse, kTrue));
        ASSERT_TRUE(key.SetString(name, value));
    }
    void DeleteValue(const wchar_t* name) {
        CRegKey key;
        // Deleting a value needs only the existing key, so this open passes kFalse where SetValue
        // passes kTrue.
        ASSERT_TRUE(key.Open(kHkeyLocalMachine, kIe, kFalse, kFalse));
        key.DeleteValue(name);
    }

    static constexpr const wchar_t* kIe = L"Software\\Microsoft\\Internet Explorer";
    testkit::TempDir dir_;
    // Declared after dir_, so it is built once the folder exists and undone before the folder is
    // removed.
    testkit::ScopedEnv registry_{"VANTOR_REGISTRY_DIR", dir_.Sub("registry")};
};

TEST_F(InstalledSoftwareTest, InternetExplorerVersion) {
    EXPECT_EQ(GetIeVersion(), 10000);  // neither value
    const struct {
        const wchar_t* name;
        std::wstring value;
        int version;
    } steps[] = {
        {L"Build", L"99600", 9000},
        {L"svcVersion", L"11.1.19041.0", 11000},
        {L"Version", L"9.11.19041.0", 9000},
        // Longer than the 128-byte buffer: unreadable, so svcVersion answers.
        {L"Version", L"8." + std::wstring(70, L'1'), 11000},
    };
    // Values build up: each step keeps the earlier ones. The results therefore show the order of
    // precedence: svcVersion over Build, and Version over svcVersion while Version can be read.
    for (const auto& step : steps) {
        SetValue(kHkeyLocalMachine, kIe, step.name, step.value);
        EXPECT_EQ(GetIeVersion(), step.version) << step.value.size();
    }
    DeleteValue(L"svcVersion");
    EXPECT_EQ(GetIeVersion(), 9000);  // Build again
    // Nothing written here sets the mshtml version, so it reports 0.
    EXPECT_EQ(GetMshtmlMajorVersion(), 0);
}

TEST_F(InstalledSoftwareTest, RegistryProbes) {
    // With no keys set, each of these probes returns an empty string.
    EXPECT_EQ(GetDefaultBrowserProgId(), L"");
    EXPECT_EQ(GetEmulatorInstallDir(), L"");
    EXPECT_EQ(GetEmulatorDownloadDir(), L"");  // never a relative "download/"
    SetValue(kHkeyCurrentUser,
             L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice",
             L"ProgId", L"FirefoxURL");
    EXPECT_EQ(GetDefaultBrowserProgId(), L"FirefoxURL");
    SetValue(kHkeyLocalMachine, L"Software\\Wow6432Node\\BlueStacks_tavosi", L"InstallDir",
             L"C:\\ProgramData\\BlueStacks_tavosi\\ProgramFiles\\");
    // Backslashes become slashes, and the last two folders of the stored path are dropped.
    EXPECT_EQ(GetEmulatorInstallDir(), L"C:/ProgramData/");
    // Both paths derive from the install directory: one appends download/app/, the other a fixed
    // folder name.
    EXPECT_EQ(GetEmulatorDownloadAppDir(), L"C:/ProgramData/download/app/");
    EXPECT_EQ(GetEmulatorDataDir(), L"C:/ProgramData/BlueStacks_tavosi/");

    // The DirectX version is kept once read, also when several threads ask first at once.
    SetValue(kHkeyLocalMachine, L"SOFTWARE\\Microsoft\\DirectX", L"Version", L"4.09.00.0904");
    // Four threads make the first call at the same time, and each must see the same value.
    std::vector<std::wstring> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = GetDirectXVersion(); });
    for (std::thread& t : threads)
        t.join();
    for (const std::wstring& version : seen)
        EXPECT_EQ(version, L"4.09.00.0904");
    // A later change in the registry is not read again; the value read first stays.
    SetValue(kHkeyLocalMachine, L"SOFTWARE\\Microsoft\\DirectX", L"Version", L"other");
    EXPECT_EQ(GetDirectXVersion(), L"4.09.00.0904");
}

}  // namespace
}  // namespace PULIB
