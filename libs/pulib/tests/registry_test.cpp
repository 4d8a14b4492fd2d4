/*
 * Tests the registry store, which keeps each root's keys and values in a JSON file under the
 * folder named by VANTOR_REGISTRY_DIR. The fixture points that variable at a fresh temporary
 * folder, so no test sees another test's values. CRegistry reaches a value by root, key path and
 * name, and it returns status codes. CRegKey holds one opened key and returns booleans. Both read
 * the same stored data, so values written through one are checked through the other. The cases
 * cover cross-process reads, case-insensitive names, per-reader size limits, deletion results,
 * refused names, helpers built on the store, a damaged file and the machine GUID.
 */
#include "pulib/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "pulib/reg_key.h"
#include "pulib/registry_values.h"
#include "testkit/temp_dir.h"

namespace PULIB {
namespace {

using namespace std::string_literals;

class RegistryTest : public ::testing::Test {
protected:
    // Declared before registry_dir_ so the folder exists when the variable's value is built from
    // it; members are destroyed in reverse order, so the folder also outlives the variable.
    testkit::TempDir dir_;
    // Keeps every store file of this test inside dir_/registry while the fixture lives.
    testkit::ScopedEnv registry_dir_{"VANTOR_REGISTRY_DIR", dir_.Sub("registry")};
};

// A text whose stored size is the given number of bytes as Windows counts them.
std::wstring TextOfBytes(size_t bytes) {
    // Two bytes per UTF-16 unit plus two for the terminating NUL: 100 bytes gives 100/2 - 1 = 49
    // characters, and 1024 bytes gives 511.
    return std::wstring(bytes / 2 - 1, L'x');
}

TEST_F(RegistryTest, ValuesWrittenByOneProcessAreReadByAnother) {
    // The writer runs in a forked child, so the parent can only see the values through the stored
    // files and not through memory it holds.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CRegistry writer;
        writer.SetRoot(kHkeyCurrentUser);
        const bool ok =
            writer.WriteValue(L"SOFTWARE\\Microsoft\\zaphor\\env-1", L"lang", L"ja", kRegSz) == 0 &&
            writer.WriteDword(L"SOFTWARE\\Microsoft\\zaphor\\env-1", L"count", 7) == 0;
        // _exit skips the exit handlers and gtest state inherited from the parent, so the child
        // reports only through its exit code.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child guarantees its writes are complete before the reads below.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    CRegistry reader;
    reader.SetRoot(kHkeyCurrentUser);
    std::wstring text;
    // 99 is not a valid type, so the check below proves that the read set the type.
    DWORD type = 99;
    EXPECT_EQ(reader.ReadString(L"SOFTWARE\\Microsoft\\zaphor\\env-1", L"lang", text, type), kErrorSuccess);
    EXPECT_EQ(text, L"ja");
    EXPECT_EQ(type, kRegSz);
    DWORD count = 0;
    EXPECT_EQ(reader.ReadDword(L"SOFTWARE\\Microsoft\\zaphor\\env-1", L"count", count), kErrorSuccess);
    EXPECT_EQ(count, 7u);
    // Keys and value names compare without regard to case.
    CRegKey key;
    // The third argument true opens the key read-only and the fourth false forbids creating it, so
    // this succeeds only if the differently cased path finds the key written above.
    ASSERT_TRUE(key.Open(kHkeyCurrentUser, L"software\\MICROSOFT\\Zaphor\\ENV-1", kTrue, kFalse));
    EXPECT_TRUE(key.ReadString(L"LANG", text));
    EXPECT_EQ(text, L"ja");
}

TEST_F(RegistryTest, StringReadsFollowTheirSizeAndTypeRules) {
    const std::wstring key = L"Software\\Rules";
    CRegistry reg;
    // The sizes straddle the limits checked below: 1024 is CRegKey's maximum and 1040 the query
    // buffer size. wide1026 is 510 'x' plus one surrogate pair (4 bytes) plus the NUL, giving
    // 1026. The s literals keep the embedded NULs in multi and innernul.
    const struct {
        const wchar_t* name;
        std::wstring value;
        DWORD type;
    } values[] = {
        {L"b100", TextOfBytes(100), kRegSz},
        {L"b300", TextOfBytes(300), kRegSz},
        {L"b1024", TextOfBytes(1024), kRegSz},
        {L"b1026", TextOfBytes(1026), kRegSz},
        {L"b1040", TextOfBytes(1040), kRegSz},
        {L"b1042", TextOfBytes(1042), kRegSz},
        {L"wide1026", TextOfBytes(1024).substr(1) + L"\U0001F600", kRegSz},  // one UTF-16 pair: 1026 bytes
        {L"expand", L"%HOME%/x", kRegExpandSz},
        {L"multi", L"a\0bc\0"s, kRegMultiSz},
        {L"innernul", L"ab\0cd"s, kRegSz},
    };
    // Each value keeps its own type, so the reads below can check that the type comes back
    // unchanged.
    for (const auto& v : values)
        ASSERT_EQ(reg.WriteValue(key, v.name, v.value, v.type), kErrorSuccess) << v.name;
    ASSERT_EQ(reg.WriteDword(key, L"dword", 42), kErrorSuccess);

    // CRegistry::ReadStringEx returns every text value whole, whatever its size.
    for (const auto& v : values) {
        std::wstring text;
        DWORD type = 0;
        EXPECT_EQ(reg.ReadStringEx(key, v.name, text, type, kKeyRead), kErrorSuccess) << v.name;
        EXPECT_EQ(text, v.value) << v.name;
        EXPECT_EQ(type, v.type) << v.name;
    }
    // Reading a DWORD as a string still succeeds, but it leaves text as it was and reports type 0,
    // so callers must check the type before they use text.
    std::wstring text = L"unchanged";
    DWORD type = 5;
    EXPECT_EQ(reg.ReadString(key, L"dword", text, type), kErrorSuccess);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(reg.ReadString(key, L"missing", text, type), kErrorFileNotFound);
    EXPECT_EQ(reg.ReadString(L"Software\\Missing", L"x", text, type), kErrorFileNotFound);
    // An access mask without read rights is refused even though the value exists.
    EXPECT_EQ(reg.ReadStringEx(key, L"b100", text, type, kKeyEnumerateSubKeys), kErrorAccessDenied);

    // CRegKey::ReadString: REG_SZ of at most 1024 bytes, up to its first NUL.
    CRegKey small;
    ASSERT_TRUE(small.Open(kHkeyLocalMachine, key, kTrue, kFalse));
    // A REG_SZ larger than 1024 bytes fails instead of being cut. expand fails on its type,
    // innernul stops at its first NUL, and the empty name matches nothing because no default value
    // was written.
    const struct {
        const wchar_t* name;
        bool ok;
        std::wstring text;
    } key_reads[] = {
        {L"b1024", true, TextOfBytes(1024)},
        {L"b1026", false, L""},
        {L"wide1026", false, L""},
        {L"expand", false, L""},
        {L"dword", false, L""},
        {L"innernul", true, L"ab"},
        {L"", false, L""},
    };
    for (const auto& r : key_reads) {
        std::wstring out;
        EXPECT_EQ(small.ReadString(r.name, out), r.ok) << r.name;
        EXPECT_EQ(out, r.text) << r.name;
    }

    // ValueExists and ReadDword query into 1040 bytes.
    EXPECT_TRUE(reg.ValueExists(key, L"b1040"));
    EXPECT_FALSE(reg.ValueExists(key, L"b1042"));
    EXPECT_FALSE(reg.ValueExists(key, L"missing"));
    DWORD number = 1;
    EXPECT_EQ(reg.ReadDword(key, L"b1042", number), kErrorMoreData);
    // A string value returns success but leaves number at 1; only the DWORD value below changes
    // it.
    EXPECT_EQ(reg.ReadDword(key, L"b100", number), kErrorSuccess);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(reg.ReadDword(key, L"dword", number), kErrorSuccess);
    EXPECT_EQ(number, 42u);
}

TEST_F(RegistryTest, KeyObjectOpensReadsAndWrites) {
    CRegKey key;
    // A null root and an empty path are refused before anything is opened.
    EXPECT_FALSE(key.Open(nullptr, L"Software\\K", kFalse, kTrue));
    EXPECT_FALSE(key.Open(kHkeyCurrentUser, L"", kFalse, kTrue));
    EXPECT_FALSE(key.Open(kHkeyCurrentUser, L"Software\\K", kFalse, kFalse));  // missing, no create
    EXPECT_FALSE(key.SetDword(L"x", 1));                                       // nothing open
    ASSERT_TRUE(key.Open(kHkeyCurrentUser, L"Software\\K", kFalse, kTrue));
    // A second Open on an open key fails, and the key stays on Software\K.
    EXPECT_FALSE(key.Open(kHkeyCurrentUser, L"Software\\Other", kFalse, kTrue));  // already open

    EXPECT_TRUE(key.SetString(L"s", L"text"));
    EXPECT_FALSE(key.SetString(L"s", L""));
    EXPECT_TRUE(key.SetDword(L"d", 0x12345678));
    const wchar_t raw[] = L"raw";
    // sizeof(raw) includes the terminating NUL.
    EXPECT_TRUE(key.SetValue(L"r", kRegSz, reinterpret_cast<const BYTE*>(raw), sizeof(raw)));
    EXPECT_FALSE(key.SetValue(L"r", kRegSz, nullptr, 4));
    DWORD d = 0;
    std::wstring s;
    EXPECT_TRUE(key.ReadDword(L"d", d));
    EXPECT_EQ(d, 0x12345678u);
    EXPECT_FALSE(key.ReadDword(L"s", d));
    EXPECT_TRUE(key.ReadString(L"r", s));
    EXPECT_EQ(s, L"raw");
    EXPECT_TRUE(key.Flush());

    const std::wstring saved = std::wstring(dir_.path().wstring()) + L"/saved.json";
    EXPECT_TRUE(key.SaveKey(saved));
    EXPECT_FALSE(key.SaveKey(saved));  // never replaces a file
    EXPECT_TRUE(key.DeleteValue(L"s"));
    EXPECT_FALSE(key.DeleteValue(L"s"));
    EXPECT_FALSE(key.ReadString(L"s", s));
    // Restoring brings back s, which was deleted after the save.
    EXPECT_TRUE(key.RestoreKey(saved));
    EXPECT_TRUE(key.ReadString(L"s", s));
    key.Close();

    // A key opened for reading refuses writes.
    CRegKey reader;
    // A differently cased path opens the same key, this time read-only.
    ASSERT_TRUE(reader.Open(kHkeyCurrentUser, L"SOFTWARE\\k", kTrue, kFalse));
    EXPECT_FALSE(reader.SetString(L"s", L"other"));
    EXPECT_FALSE(reader.DeleteValue(L"s"));
    EXPECT_TRUE(reader.ReadString(L"s", s));
    EXPECT_EQ(s, L"text");
}

TEST_F(RegistryTest, DeletingKeysAndValuesReportsTheRealOutcome) {
    CRegistry reg;
    reg.SetRoot(kHkeyLocalMachine);
    const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    ASSERT_EQ(reg.WriteValue(uninstall + L"\\{env}_is1", L"InstallLocation", L"/opt/x", kRegSz),
              kErrorSuccess);
    ASSERT_EQ(reg.WriteValue(uninstall + L"\\{env}_is1\\Sub", L"v", L"1", kRegSz), kErrorSuccess);
    EXPECT_EQ(reg.Delete(uninstall, L"{env}_is1", true), kErrorAccessDenied);  // has a sub-key
    // Both the parent path and the sub-key name match regardless of case.
    EXPECT_EQ(reg.Delete(uninstall + L"\\{ENV}_IS1", L"sub", true), kErrorSuccess);
    EXPECT_EQ(reg.Delete(uninstall, L"{env}_is1", true), kErrorSuccess);
    EXPECT_FALSE(reg.KeyExists(uninstall + L"\\{env}_is1"));
    EXPECT_EQ(reg.Delete(uninstall, L"{env}_is1", true), kErrorFileNotFound);
    // With false the name is a value, and a missing key still yields kErrorFileNotFound.
    EXPECT_EQ(reg.Delete(L"Software\\Nowhere", L"x", false), kErrorFileNotFound);

    ASSERT_EQ(reg.WriteDwordEx(L"Software\\V", L"n", 1, kKeyWow6464Key), kErrorSuccess);
    // The same view flag and a differently cased name find the value written above.
    EXPECT_EQ(reg.DeleteEx(L"Software\\V", L"N", false, kKeyWow6464Key), kErrorSuccess);
    EXPECT_FALSE(reg.ValueExists(L"Software\\V", L"n"));

    // DeleteUserKey tells whether the key was deleted.
    CRegistry user;
    user.SetRoot(kHkeyCurrentUser);
    ASSERT_EQ(user.WriteValue(L"Software\\Gone", L"v", L"1", kRegSz), kErrorSuccess);
    // DeleteUserKey works under the current-user root: true on the first delete, false once the
    // key is gone.
    EXPECT_TRUE(DeleteUserKey(L"Software\\Gone"));
    EXPECT_FALSE(user.KeyExists(L"Software\\Gone"));
    EXPECT_FALSE(DeleteUserKey(L"Software\\Gone"));
}

TEST_F(RegistryTest, NamesThatAreNotUnicodeAreRefusedNotMerged) {
    CRegistry reg;
    reg.SetRoot(kHkeyCurrentUser);
    // U+FFFD is a valid character and is stored normally. The refused names below must not be
    // turned into it, or they would overwrite this value.
    ASSERT_EQ(reg.WriteValue(L"Software\\N", L"\xFFFD", L"kept", kRegSz), kErrorSuccess);
    for (const wchar_t bad :
         {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0x110000)}) {
        const std::wstring name(1, bad);
        EXPECT_EQ(reg.WriteValue(L"Software\\N", name, L"other", kRegSz), kErrorInvalidParameter);
        EXPECT_EQ(reg.WriteValue(L"Software\\N\\" + name, L"v", L"other", kRegSz), kErrorInvalidParameter);
        EXPECT_FALSE(reg.ValueExists(L"Software\\N", name));
        EXPECT_EQ(reg.Delete(L"Software\\N", name, false), kErrorInvalidParameter);
    }
    std::wstring text;
    CRegKey key;
    ASSERT_TRUE(key.Open(kHkeyCurrentUser, L"Software\\N", kTrue, kFalse));
    // The value under U+FFFD still reads "kept", so none of the refused names replaced it.
    EXPECT_TRUE(key.ReadString(L"\xFFFD", text));
    EXPECT_EQ(text, L"kept");
}

TEST_F(RegistryTest, RawValueHelpers) {
    const uint32_t number = 0xCAFE;
    ASSERT_TRUE(WriteRegValueEx(kHkeyCurrentUser, L"Software\\Raw", L"n", kRegDword,
                                reinterpret_cast<const BYTE*>(&number), sizeof(number), kKeyWow6432Key));
    ASSERT_TRUE(SetRegString(kHkeyCurrentUser, L"top", L"level"));
    // A 512-character string is refused while "level" is accepted, so SetRegString caps the length
    // at or below 512 characters.
    EXPECT_FALSE(SetRegString(kHkeyCurrentUser, L"long", std::wstring(512, L'x').c_str()));

    uint32_t read = 0;
    EXPECT_TRUE(ReadRegValueEx(kHkeyCurrentUser, L"Software\\Raw", L"n", kRegDword,
                               reinterpret_cast<BYTE*>(&read), sizeof(read), kKeyWow6432Key));
    EXPECT_EQ(read, number);
    wchar_t text[8] = {};
    // An empty key path reads the value directly under the root.
    EXPECT_TRUE(ReadRegValueEx(kHkeyCurrentUser, L"", L"top", kRegSz, reinterpret_cast<BYTE*>(text),
                               sizeof(text), 0));
    EXPECT_STREQ(text, L"level");
    wchar_t tiny[3] = {};
    // Three characters cannot hold "level" and its NUL, so the read fails rather than cut the
    // text.
    EXPECT_FALSE(ReadRegValueEx(kHkeyCurrentUser, L"", L"top", kRegSz, reinterpret_cast<BYTE*>(tiny),
                                sizeof(tiny), 0));
    EXPECT_FALSE(ReadRegValueEx(kHkeyCurrentUser, L"Software\\None", L"n", kRegDword,
                                reinterpret_cast<BYTE*>(&read), sizeof(read), 0));
}

TEST_F(RegistryTest, PublisherInstallSource) {
    std::string source = "keep";
    int type = -1;
    std::string value = "keep";
    // With neither key present the call fails, and all three outputs keep their values.
    EXPECT_FALSE(ReadPublisherInstallSource(source, type, value));

    CRegistry user;
    user.SetRoot(kHkeyCurrentUser);
    const std::wstring user_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pelmorah";
    ASSERT_EQ(user.WriteValue(user_key, L"install_source", L"from-user", kRegSz), kErrorSuccess);
    EXPECT_TRUE(ReadPublisherInstallSource(source, type, value));
    EXPECT_EQ(source, "from-user");
    EXPECT_EQ(type, -1);  // missing values leave their output
    EXPECT_EQ(value, "keep");

    // The machine-wide key wins; both registry views name it.
    CRegistry machine;
    // Without SetRoot, CRegistry writes under the local machine root; the CRegKey read at
    // kHkeyLocalMachine in the string test relies on this too.
    const std::wstring machine_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pelmorah";
    ASSERT_EQ(machine.WriteValue(machine_key, L"install_source", L"caf\u00e9", kRegSz), kErrorSuccess);
    // Only the leading digits count: "12abc" becomes 12.
    ASSERT_EQ(machine.WriteValue(machine_key, L"source_type", L"12abc", kRegSz), kErrorSuccess);
    // 522 bytes exceeds the 520-byte limit, so value keeps its old content.
    ASSERT_EQ(machine.WriteValue(machine_key, L"source_value", TextOfBytes(522), kRegSz), kErrorSuccess);
    EXPECT_TRUE(ReadPublisherInstallSource(source, type, value));
    // The stored wide text comes back as UTF-8: é is the two bytes C3 A9.
    EXPECT_EQ(source, "caf\xC3\xA9");
    EXPECT_EQ(type, 12);
    EXPECT_EQ(value, "keep");  // above 520 bytes
}

TEST_F(RegistryTest, UrlProtocolRegistrationKeepsAnExistingCommand) {
    // An empty protocol name writes nothing, not even the class key.
    RegisterUrlProtocol(L"", L"x", L"/opt/v/launcher");  // nothing
    CRegistry classes;
    classes.SetRoot(kHkeyClassesRoot);
    EXPECT_FALSE(classes.KeyExists(L"vantor"));

    // An empty description falls back to "web protocol".
    RegisterUrlProtocol(L"vantor", L"", L"/opt/v/launcher");
    std::wstring text;
    DWORD type = 0;
    EXPECT_EQ(classes.ReadString(L"vantor", L"", text, type), kErrorSuccess);
    EXPECT_EQ(text, L"web protocol");
    EXPECT_TRUE(classes.ValueExists(L"VANTOR", L"URL Protocol"));
    EXPECT_EQ(classes.ReadString(L"vantor\\DefaultIcon", L"", text, type), kErrorSuccess);
    EXPECT_EQ(text, L"/opt/v/launcher,-0");
    EXPECT_EQ(classes.ReadString(L"vantor\\shell\\open\\command", L"", text, type), kErrorSuccess);
    // The program path and %1 are each quoted and separated by two spaces.
    EXPECT_EQ(text, L"\"/opt/v/launcher\"  \"%1\"");

    ASSERT_EQ(
        classes.WriteValue(L"vantor\\shell\\open\\command", L"", L"/opt/v/launcher --custom %1", kRegSz), 0u);
    // The same program path keeps the command written above, but the description is still updated
    // and the MuiCache name is added.
    RegisterUrlProtocol(L"vantor", L"Vantor %s %n", L"/opt/v/launcher");
    EXPECT_EQ(classes.ReadString(L"vantor\\shell\\open\\command", L"", text, type), kErrorSuccess);
    EXPECT_EQ(text, L"/opt/v/launcher --custom %1");
    EXPECT_EQ(classes.ReadString(L"vantor", L"", text, type), kErrorSuccess);
    EXPECT_EQ(text, L"Vantor %s %n");
    EXPECT_EQ(classes.ReadString(L"Local Settings\\Software\\Microsoft\\Windows\\Shell\\MuiCache",
                                 L"/opt/v/launcher.FriendlyAppName", text, type),
              kErrorSuccess);

    // Another program's path replaces the command.
    RegisterUrlProtocol(L"vantor", L"", L"/opt/w/launcher");
    EXPECT_EQ(classes.ReadString(L"vantor\\shell\\open\\command", L"", text, type), kErrorSuccess);
    EXPECT_EQ(text, L"\"/opt/w/launcher\"  \"%1\"");
}

TEST_F(RegistryTest, DamagedStoreIsReportedWithItsFile) {
    // Text that cannot be parsed as JSON stands in the current-user store file.
    testkit::WriteFile(dir_.path() / "registry" / "HKEY_CURRENT_USER.json", "{ not json");
    CRegistry reg;
    reg.SetRoot(kHkeyCurrentUser);
    std::wstring text;
    DWORD type = 0;
    EXPECT_EQ(reg.ReadString(L"Software", L"x", text, type), kErrorRegistryCorrupt);
    // The error text names the damaged file.
    EXPECT_NE(LastRegistryErrorText().find("HKEY_CURRENT_USER.json"), std::string::npos);
    // Writes are refused too, and the check below shows the file is left byte for byte as it was.
    EXPECT_EQ(reg.WriteValue(L"Software", L"x", L"y", kRegSz), kErrorRegistryCorrupt);
    EXPECT_EQ(testkit::ReadFile(dir_.path() / "registry" / "HKEY_CURRENT_USER.json"), "{ not json");

    // Another root has its own file and still works; a success clears the last error text.
    reg.SetRoot(kHkeyLocalMachine);
    EXPECT_EQ(reg.WriteValue(L"Software", L"x", L"y", kRegSz), kErrorSuccess);
    EXPECT_EQ(LastRegistryErrorText(), "");
}

TEST_F(RegistryTest, MachineGuidReadsAsAWindowsGuid) {
    // The GUID is derived from /etc/machine-id, so the test is skipped when that file holds fewer
    // than 32 characters.
    if (testkit::ReadFile("/etc/machine-id").size() < 32)
        GTEST_SKIP() << "no machine id on this system";
    CRegistry reg;
    std::wstring guid;
    DWORD type = 0;
    ASSERT_EQ(reg.ReadStringEx(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", guid, type,
                               kKeyRead | kKeyWow6464Key),
              kErrorSuccess);
    EXPECT_EQ(type, kRegSz);
    // 32 hex digits plus 4 dashes gives 36 characters, and the first dash sits at index 8.
    ASSERT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid[8], L'-');
    // The derived value cannot be overwritten.
    EXPECT_EQ(reg.WriteValue(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", L"x", kRegSz),
              kErrorAccessDenied);
}

}  // namespace
}  // namespace PULIB
