/*
 * Tests the registry Store against hive files kept in a per-test temporary directory. Each test
 * builds a Store whose root, machine id and boot id all point into that directory, calls its key
 * and value operations, and checks the returned status codes and often the bytes left on disk.
 * Several tests destroy the Store and open a fresh one on the same options, so what they prove
 * lives in the files, not in the object. The cases cover typed round trips, case-insensitive
 * names, UTF-8 checks, path rules, deletion, forked concurrent writers, leftover temp files,
 * damaged or hostile files, the derived machine GUID, volatile keys, and save and restore.
 */
#include "registry/store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "registry/machine_guid.h"
#include "testkit/hostile_file.h"
#include "testkit/temp_dir.h"

namespace registry {
namespace {

using namespace std::string_literals;

// Each test gets its own TempDir member, so hive files and planted machine-id or boot_id files
// from one test never reach another.
class StoreTest : public ::testing::Test {
protected:
    // Puts every file the Store touches under the temp dir. Hives go in registry/, while
    // machine-id and boot_id are plain files that tests overwrite to steer the derived GUID and
    // the lifetime of volatile keys.
    StoreOptions Options() const {
        StoreOptions options;
        options.root = dir_.path() / "registry";
        options.machine_id_file = dir_.path() / "machine-id";
        options.boot_id_file = dir_.path() / "boot_id";
        return options;
    }
    // HiveFile("") names the hive directory itself, which the concurrency test uses to count its
    // entries.
    std::filesystem::path HiveFile(const char* name) const { return dir_.path() / "registry" / name; }

    testkit::TempDir dir_;
};

TEST_F(StoreTest, TypedValuesSurviveTheRoundTripThroughTheFile) {
    // The list covers text with an embedded NUL (the s suffix keeps it), an empty element inside a
    // multi-string, an all-ones DWORD, raw QWORD and binary bytes, and an empty NONE value.
    const Value values[] = {
        Value::Text("plain"),
        Value::Text("ünïcode \xE4\xB8\xAD with\0nul"s, kRegSz),
        Value::Text("%ProgramFiles%\\x", kRegExpandSz),
        Value::MultiText({"one", "", "three"}),
        Value::Dword(0xFFFFFFFFu),
        Value::Raw(kRegBinary, {0x00, 0xFF, 0x10}),
        Value::Raw(kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}),
        Value::Raw(kRegDword, {1, 2}),  // a DWORD of the wrong length keeps its bytes
        Value::Raw(kRegNone, {}),
    };
    {
        // The inner scope destroys this Store before the second one opens, so any state only in
        // memory is gone.
        Store store(Options());
        ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "Software\\Test").ok());
        for (size_t i = 0; i < std::size(values); ++i) {
            ASSERT_TRUE(
                store.SetValue(Hive::kCurrentUser, "Software\\Test", "v" + std::to_string(i), values[i]).ok())
                << i;
        }
    }
    // A fresh Store can only see what reached the hive file, so each match below shows
    // serialization and parsing, not a cache.
    Store reopened(Options());
    for (size_t i = 0; i < std::size(values); ++i) {
        Value read;
        ASSERT_TRUE(
            reopened.GetValue(Hive::kCurrentUser, "Software\\Test", "v" + std::to_string(i), read).ok())
            << i;
        // The `<< i` tags any failure with the index of the value, which is also its name suffix.
        EXPECT_EQ(read, values[i]) << i;
    }
    // The data must fit the type.
    EXPECT_EQ(
        reopened.SetValue(Hive::kCurrentUser, "Software\\Test", "x", Value{kRegDword, std::string("1")}).code,
        kErrorInvalidParameter);
    // This is the reverse mismatch: a text type given a numeric payload is refused as well.
    EXPECT_EQ(reopened.SetValue(Hive::kCurrentUser, "Software\\Test", "x", Value{kRegSz, 5u}).code,
              kErrorInvalidParameter);
}

TEST_F(StoreTest, KeyAndValueNamesIgnoreCaseButKeepTheirSpelling) {
    Store store(Options());
    // The key is created with one spelling and then reached below through others that differ only
    // in ASCII case.
    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "SOFTWARE\\Microsoft\\zaphor\\App").ok());
    ASSERT_TRUE(store
                    .SetValue(Hive::kCurrentUser, "software\\MICROSOFT\\Zaphor\\app", "InstallGuid",
                              Value::Text("g1"))
                    .ok());
    // The flag starts true, so the check after the call shows that CreateKey wrote false for a key
    // that already existed. The trailing backslash in the path is accepted.
    bool created = true;
    ASSERT_TRUE(
        store.CreateKey(Hive::kCurrentUser, "Software\\microsoft\\ZAPHOR\\APP\\", false, &created).ok());
    EXPECT_FALSE(created);

    Value read;
    ASSERT_TRUE(
        store.GetValue(Hive::kCurrentUser, "SOFTWARE\\MICROSOFT\\ZAPHOR\\APP", "INSTALLGUID", read).ok());
    EXPECT_EQ(read, Value::Text("g1"));
    // Overwriting under another spelling replaces the value and keeps the name as last written.
    ASSERT_TRUE(store
                    .SetValue(Hive::kCurrentUser, "software\\microsoft\\zaphor\\app", "installguid",
                              Value::Text("g2"))
                    .ok());
    // After the overwrite there must be one value, not two, and the stored name is the spelling of
    // the last SetValue.
    std::vector<NamedValue> values;
    ASSERT_TRUE(store.ListValues(Hive::kCurrentUser, "Software\\Microsoft\\zaphor\\App", values).ok());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "installguid");
    EXPECT_EQ(values[0].value, Value::Text("g2"));

    std::vector<std::string> keys;
    // The listing returns the sub-key under the spelling it had at creation, not the spellings
    // used in later lookups.
    ASSERT_TRUE(store.ListSubKeys(Hive::kCurrentUser, "software\\microsoft", keys).ok());
    EXPECT_EQ(keys, std::vector<std::string>{"zaphor"});

    // Only ASCII letters fold; "/" is part of a name, not a separator.
    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "a/b").ok());
    // "a/b" is one key name, so its case-folded form finds it. No key "a" was ever made.
    EXPECT_EQ(store.OpenKey(Hive::kCurrentUser, "A/B").code, kErrorSuccess);
    EXPECT_EQ(store.OpenKey(Hive::kCurrentUser, "a").code, kErrorFileNotFound);
    // Folding is ASCII-only, so these two non-ASCII names are different keys and the second lookup
    // fails.
    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "\xC3\xA9").ok());
    EXPECT_EQ(store.OpenKey(Hive::kCurrentUser, "\xC3\x89").code, kErrorFileNotFound);
}

TEST_F(StoreTest, NamesThatAreNotUtf8AreRefusedAndChangeNothing) {
    Store store(Options());
    // A valid multibyte value name is stored first, to show that well-formed non-ASCII names pass
    // the same checks.
    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "Software\\T").ok());
    ASSERT_TRUE(
        store.SetValue(Hive::kCurrentUser, "Software\\T", "\xE6\x97\xA5\xF0\x9F\x98\x80", Value::Dword(1))
            .ok());
    // A byte snapshot of the hive file, compared after the loop, proves that no refused call wrote
    // anything.
    const std::string before = testkit::ReadFile(HiveFile("HKEY_CURRENT_USER.json"));
    // Every entry is a byte sequence that is not well-formed UTF-8. Each one is tried as a key
    // component, inside a longer path, and as a value name for set, get and delete.
    for (const std::string& bad : {"\xFF"s, "a\xC0\xAF"s, "\xED\xA0\x80"s, "\xF4\x90\x80\x80"s,
                                   "cut \xE6\x97"s, "\xE0\x80\x80"s, "\x80"s}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        EXPECT_EQ(store.CreateKey(Hive::kCurrentUser, "Software\\" + bad).code, kErrorInvalidParameter);
        // The bad component sits in the middle of the path, so validation covers the whole path
        // before any lookup stops at a missing key.
        EXPECT_EQ(store.OpenKey(Hive::kCurrentUser, "Software\\" + bad + "\\x").code, kErrorInvalidParameter);
        EXPECT_EQ(store.SetValue(Hive::kCurrentUser, "Software\\T", bad, Value::Dword(2)).code,
                  kErrorInvalidParameter);
        Value read;
        EXPECT_EQ(store.GetValue(Hive::kCurrentUser, "Software\\T", bad, read).code, kErrorInvalidParameter);
        EXPECT_EQ(store.DeleteValue(Hive::kCurrentUser, "Software\\T", bad).code, kErrorInvalidParameter);
    }
    // The file must be byte-identical, and the valid value must still read back.
    EXPECT_EQ(testkit::ReadFile(HiveFile("HKEY_CURRENT_USER.json")), before);
    Value read;
    ASSERT_TRUE(store.GetValue(Hive::kCurrentUser, "Software\\T", "\xE6\x97\xA5\xF0\x9F\x98\x80", read).ok());
    EXPECT_EQ(read, Value::Dword(1));
}

// The empty path is the hive root. A leading backslash or an empty component between separators is
// a bad pathname, while one trailing separator is accepted.
TEST_F(StoreTest, KeyPathsAndViews) {
    Store store(Options());
    struct Case {
        const char* path;
        uint32_t code;
    } const cases[] = {
        {"", kErrorSuccess},  // the hive's root
        {"\\Software", kErrorBadPathname},
        {"Software\\\\x", kErrorBadPathname},
        {"Software\\", kErrorSuccess},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.CreateKey(Hive::kLocalMachine, c.path).code, c.code) << c.path;

    // The path has 513 components ("k" plus 512 more), which the store refuses as an invalid
    // parameter rather than as a bad path.
    std::string deep = "k";
    for (int i = 0; i < 512; ++i)
        deep += "\\k";
    EXPECT_EQ(store.CreateKey(Hive::kLocalMachine, deep).code, kErrorInvalidParameter);

    // Both registry views name one key.
    ASSERT_TRUE(
        store.CreateKey(Hive::kLocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run")
            .ok());
    // The key was created through one spelling of the view segment and is written through another
    // that differs in case. The read below drops the segment entirely and still finds the value.
    ASSERT_TRUE(store
                    .SetValue(Hive::kLocalMachine,
                              "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", "env",
                              Value::Text("x"))
                    .ok());
    Value read;
    EXPECT_TRUE(
        store.GetValue(Hive::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "env", read)
            .ok());

    // Hives are separate.
    EXPECT_EQ(store.OpenKey(Hive::kCurrentUser, "Software\\Microsoft").code, kErrorFileNotFound);
}

TEST_F(StoreTest, MissingKeysValuesAndDeletion) {
    Store store(Options());
    Value read;
    // A missing key gives different codes: GetValue reports file-not-found, while SetValue reports
    // key-deleted.
    EXPECT_EQ(store.GetValue(Hive::kCurrentUser, "Nope", "x", read).code, kErrorFileNotFound);
    EXPECT_EQ(store.SetValue(Hive::kCurrentUser, "Nope", "x", Value::Dword(1)).code, kErrorKeyDeleted);
    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "Parent\\Child").ok());
    // The key exists because it is the parent of Child, but it holds no value, so get and delete
    // both report file-not-found.
    EXPECT_EQ(store.GetValue(Hive::kCurrentUser, "Parent", "x", read).code, kErrorFileNotFound);
    EXPECT_EQ(store.DeleteValue(Hive::kCurrentUser, "Parent", "x").code, kErrorFileNotFound);

    // A key with children cannot be deleted, and the hive root "" can never be deleted.
    EXPECT_EQ(store.DeleteKey(Hive::kCurrentUser, "Parent").code, kErrorAccessDenied);  // has a sub-key
    EXPECT_EQ(store.DeleteKey(Hive::kCurrentUser, "").code, kErrorAccessDenied);
    EXPECT_EQ(store.DeleteKey(Hive::kCurrentUser, "Parent\\Other").code, kErrorFileNotFound);
    // Deletion matches names case-insensitively, and once the child is gone the parent becomes
    // deletable.
    EXPECT_TRUE(store.DeleteKey(Hive::kCurrentUser, "PARENT\\CHILD").ok());
    EXPECT_EQ(store.OpenKey(Hive::kCurrentUser, "Parent\\Child").code, kErrorFileNotFound);
    EXPECT_TRUE(store.DeleteKey(Hive::kCurrentUser, "Parent").ok());

    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "K").ok());
    // The empty value name is an ordinary value slot: it can be set, read and deleted, and the
    // deletion uses another case of the key name.
    ASSERT_TRUE(store.SetValue(Hive::kCurrentUser, "K", "", Value::Text("default")).ok());
    EXPECT_TRUE(store.GetValue(Hive::kCurrentUser, "K", "", read).ok());
    EXPECT_TRUE(store.DeleteValue(Hive::kCurrentUser, "k", "").ok());
    EXPECT_EQ(store.GetValue(Hive::kCurrentUser, "K", "", read).code, kErrorFileNotFound);
}

// Writers in several processes at once: every change arrives, none overwrites another's.
TEST_F(StoreTest, ProcessesShareTheStoreWithoutLosingChanges) {
    // Four writers with 25 values each must leave exactly 100 distinct values.
    constexpr int kWriters = 4;
    constexpr int kValuesEach = 25;
    {
        // The key is made before forking, so the children only race on writes to one existing key.
        Store store(Options());
        ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "Shared").ok());
    }
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // Each child gets a copy of this process, including the test framework, so it reports only
        // through its exit status.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Store store(Options());
            int failures = 0;
            for (int i = 0; i < kValuesEach; ++i) {
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                failures +=
                    !store.SetValue(Hive::kCurrentUser, "Shared", name, Value::Dword(w * 1000 + i)).ok();
            }
            // _exit skips the atexit handlers and static destructors of the copied test process,
            // and the exit code carries the failure count as pass or fail.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Each child must exit normally with status 0, meaning none of its 25 writes failed.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Store store(Options());
    std::vector<NamedValue> values;
    ASSERT_TRUE(store.ListValues(Hive::kCurrentUser, "Shared", values).ok());
    EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValuesEach));
    Value read;
    // The key and value names are reached in another case; writer 3's value 24 was stored as 3 *
    // 1000 + 24 = 3024.
    ASSERT_TRUE(store.GetValue(Hive::kCurrentUser, "shared", "W3_24", read).ok());
    EXPECT_EQ(read, Value::Dword(3024));
    // Only the hive and its lock file remain: no temp files.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(HiveFile("")))
        ++files;
    EXPECT_EQ(files, 2u);
}

// A writer killed between making its temp file and renaming it (every temp of a hive is made under the hive's
// lock) leaves the file to the next writer of that hive, which removes it once it holds the lock; another
// hive's and other files stay.
TEST_F(StoreTest, TheNextWriterRemovesTheTempFileOfAKilledOne) {
    Store store(Options());
    ASSERT_TRUE(store.CreateKey(Hive::kLocalMachine, "Software").ok());
    // Fake leftover temp files for both hives are planted after the local machine hive exists,
    // along with an unrelated file.
    testkit::WriteFile(HiveFile("HKEY_LOCAL_MACHINE.json.tmp-a1b2c3"), "{ cut");
    testkit::WriteFile(HiveFile("HKEY_CURRENT_USER.json.tmp-a1b2c3"), "{ cut");
    testkit::WriteFile(HiveFile("notes.txt"), "mine");
    // Only this write to the local machine hive should trigger cleanup, so only that hive's temp
    // file may vanish.
    ASSERT_TRUE(store.SetValue(Hive::kLocalMachine, "Software", "v", Value::Dword(1)).ok());
    EXPECT_FALSE(std::filesystem::exists(HiveFile("HKEY_LOCAL_MACHINE.json.tmp-a1b2c3")));
    EXPECT_TRUE(std::filesystem::exists(HiveFile("HKEY_CURRENT_USER.json.tmp-a1b2c3")));
    EXPECT_TRUE(std::filesystem::exists(HiveFile("notes.txt")));
}

TEST_F(StoreTest, DamagedHiveIsReportedAndNeverOverwritten) {
    // Each entry is a distinct kind of damage, named by its trailing comment.
    const std::string damaged[] = {
        "{\"format\": 1, \"root\": {\"keys\": {}, \"val",             // cut short
        "[1, 2, 3]",                                                  // not ours
        "{\"format\": 2, \"root\": {\"keys\": {}, \"values\": {}}}",  // newer format
        "{\"format\": 1, \"root\": {\"keys\": {\"a\": {\"name\": \"B\", \"keys\": {}, \"values\": {}}}, "
        "\"values\": {}}}",  // filed under another name
        "{\"format\": 1, \"root\": {\"keys\": {}, \"values\": {\"v\": {\"name\": \"v\", \"type\": 4, "
        "\"data\": \"xyz\"}}}}",  // data does not fit
        "{\"format\": 1, \"root\": {\"keys\": {}, \"values\": {}, \"extra\": [[[[1]]]]}}",  // unknown member
    };
    for (const std::string& bytes : damaged) {
        // Each damaged version replaces the hive file and then gets a fresh Store, so nothing
        // parsed earlier carries over.
        testkit::WriteFile(HiveFile("HKEY_CURRENT_USER.json"), bytes);
        Store store(Options());
        Value read;
        // The read targets the root key "" because the damaged files only describe the root.
        const Status get = store.GetValue(Hive::kCurrentUser, "", "v", read);
        EXPECT_EQ(get.code, kErrorRegistryCorrupt) << bytes;
        // The error message must name the hive file.
        EXPECT_NE(get.message.find("HKEY_CURRENT_USER.json"), std::string::npos) << get.message;
        EXPECT_EQ(store.CreateKey(Hive::kCurrentUser, "New").code, kErrorRegistryCorrupt);
        EXPECT_EQ(store.SetValue(Hive::kCurrentUser, "", "v", Value::Dword(1)).code, kErrorRegistryCorrupt);
        // Refused writes leave the damaged bytes as they were, so nothing is lost to a rewrite.
        EXPECT_EQ(testkit::ReadFile(HiveFile("HKEY_CURRENT_USER.json")), bytes);
        // Other hives are not affected.
        EXPECT_TRUE(store.CreateKey(Hive::kLocalMachine, "New").ok());
    }
    // An empty file holds nothing to lose: it is an empty hive.
    testkit::WriteFile(HiveFile("HKEY_CURRENT_USER.json"), "");
    Store store(Options());
    // A new Store on the empty file accepts a write, unlike the damaged cases above.
    EXPECT_TRUE(store.CreateKey(Hive::kCurrentUser, "New").ok());
}

// A hive's name, the machine id or the boot id replaced by a FIFO, a link to /dev/zero or a huge file: the
// store answers at once with an error naming the file, reads no more than its cap and changes nothing.
TEST_F(StoreTest, HostileFilesAtTheStoresNamesAreRefusedAtOnce) {
    // 64 << 20 bytes is 64 MiB, passed to PlantHostile as the size for every hive path.
    constexpr std::uintmax_t kHiveCap = std::uintmax_t{64} << 20;
    const struct {
        const char* file;
        Hive hive;
    } hives[] = {{"HKEY_CURRENT_USER.json", Hive::kCurrentUser},
                 {"HKEY_LOCAL_MACHINE.json", Hive::kLocalMachine}};
    for (const auto& hive : hives) {
        for (const testkit::Hostile kind : testkit::kAllHostile) {
            SCOPED_TRACE(std::string(hive.file) + " is " + testkit::HostileName(kind));
            const std::filesystem::path path = HiveFile(hive.file);
            // Each hostile kind replaces the hive file in turn, and a fresh Store then meets it.
            testkit::PlantHostile(path, kind, kHiveCap);
            Store store(Options());
            Status get;
            Status set;
            // The get and the set run in the lambda, and the test stops if ReturnsInTime reports
            // failure for this path.
            ASSERT_TRUE(testkit::ReturnsInTime(
                [&] {
                    Value read;
                    get = store.GetValue(hive.hive, "Software", "v", read);
                    set = store.SetValue(hive.hive, "Software", "v", Value::Dword(1));
                },
                path));
            // Both reads and writes of an unreadable hive give kErrorCantRead, and the get's
            // message names the file.
            EXPECT_EQ(get.code, kErrorCantRead) << get.message;
            EXPECT_NE(get.message.find(hive.file), std::string::npos) << get.message;
            EXPECT_EQ(set.code, kErrorCantRead) << set.message;
            // Left as it was: the store never replaces what it could not read.
            std::error_code ec;
            // The path keeps its kind: a FIFO stays a FIFO, the link stays a link, and every other
            // kind stays a regular file.
            EXPECT_EQ(std::filesystem::symlink_status(path, ec).type(),
                      kind == testkit::Hostile::kFifo            ? std::filesystem::file_type::fifo
                      : kind == testkit::Hostile::kLinkToDevZero ? std::filesystem::file_type::symlink
                                                                 : std::filesystem::file_type::regular);
            // The hostile path is removed so the next kind is planted on a clean name.
            std::filesystem::remove(path, ec);
        }
    }
    // The machine id and the boot id are the system's: links are followed, anything else is still refused.
    for (const testkit::Hostile kind : testkit::kAllHostile) {
        SCOPED_TRACE(std::string("machine-id and boot_id are ") + testkit::HostileName(kind));
        // The machine id is planted with a size of 128 and the boot id with the hive cap.
        testkit::PlantHostile(dir_.path() / "machine-id", kind, 128);
        testkit::PlantHostile(dir_.path() / "boot_id", kind, kHiveCap);
        Store store(Options());
        Value read;
        Status guid;
        Status made;
        ASSERT_TRUE(testkit::ReturnsInTime(
            [&] {
                guid = store.GetValue(Hive::kLocalMachine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                                      read);
            },
            dir_.path() / "machine-id"));
        ASSERT_TRUE(testkit::ReturnsInTime(
            [&] { made = store.CreateKey(Hive::kCurrentUser, "Session", /*is_volatile=*/true); },
            dir_.path() / "boot_id"));
        // An unreadable machine id makes MachineGuid look absent (file-not-found) rather than an
        // I/O error.
        EXPECT_EQ(guid.code, kErrorFileNotFound);
        // The volatile key must still be created while boot_id is hostile.
        EXPECT_TRUE(made.ok()) << made.message;
    }
}

TEST_F(StoreTest, MachineGuidComesFromTheMachineIdAndIsReadOnly) {
    const char* key = "SOFTWARE\\Microsoft\\Cryptography";
    Store store(Options());
    Value read;
    // No machine id: the key still exists, the value does not.
    EXPECT_TRUE(store.OpenKey(Hive::kLocalMachine, key).ok());
    EXPECT_EQ(store.GetValue(Hive::kLocalMachine, key, "MachineGuid", read).code, kErrorFileNotFound);

    // The id is written with a trailing newline and mixed-case hex, and the names below are
    // reached in lower case.
    testkit::WriteFile(dir_.path() / "machine-id", "0123456789abcdef0123456789ABCDEF\n");
    ASSERT_TRUE(
        store.GetValue(Hive::kLocalMachine, "software\\microsoft\\cryptography", "machineguid", read).ok());
    ASSERT_NE(read.text(), nullptr);
    const std::string guid = *read.text();
    // The pattern is the version-4, variant-1 UUID layout with lower-case hex.
    EXPECT_TRUE(std::regex_match(
        guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << guid;
    // Deriving from the same id with its letter case swapped gives the same GUID, so hex case does
    // not matter.
    EXPECT_EQ(guid, MachineGuidFromId("0123456789ABCDEF0123456789abcdef"));
    // The machine id itself does not show through.
    EXPECT_EQ(guid.find("01234567"), std::string::npos);
    // A one-character change in the id must change the GUID.
    EXPECT_NE(guid, MachineGuidFromId("0123456789abcdef0123456789abcdee"));

    // The derived value cannot be written or deleted, and both attempts get access-denied.
    EXPECT_EQ(store.SetValue(Hive::kLocalMachine, key, "MachineGuid", Value::Text("x")).code,
              kErrorAccessDenied);
    EXPECT_EQ(store.DeleteValue(Hive::kLocalMachine, key, "MachineGuid").code, kErrorAccessDenied);

    // Each id in this list is malformed in some way, and each yields an empty GUID.
    for (const char* bad : {"", "0123", "0123456789abcdef0123456789abcdeg",
                            "00000000000000000000000000000000", "0123456789abcdef0123456789abcdef0"}) {
        EXPECT_EQ(MachineGuidFromId(bad), "") << bad;
    }
}

TEST_F(StoreTest, VolatileKeysEndWithTheBoot) {
    // The boot id names the current boot and is changed later in the test.
    testkit::WriteFile(dir_.path() / "boot_id", "boot-1\n");
    Store store(Options());
    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "Lasting").ok());
    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "Lasting\\Session", /*is_volatile=*/true).ok());
    // A non-volatile key cannot sit under a volatile one. The same child succeeds when created
    // volatile, since the third argument is is_volatile.
    EXPECT_EQ(store.CreateKey(Hive::kCurrentUser, "Lasting\\Session\\Child").code, kErrorChildMustBeVolatile);
    EXPECT_TRUE(store.CreateKey(Hive::kCurrentUser, "Lasting\\Session\\Child", true).ok());
    EXPECT_TRUE(store.OpenKey(Hive::kCurrentUser, "Lasting\\Session\\Child").ok());

    // The same Store, without reopening, must notice the new boot id, so the id is checked on
    // lookup.
    testkit::WriteFile(dir_.path() / "boot_id", "boot-2\n");
    EXPECT_EQ(store.OpenKey(Hive::kCurrentUser, "Lasting\\Session").code, kErrorFileNotFound);
    // The non-volatile parent outlives the boot change while its volatile child is gone.
    EXPECT_TRUE(store.OpenKey(Hive::kCurrentUser, "Lasting").ok());
}

TEST_F(StoreTest, SavedKeyRestoresElsewhere) {
    Store store(Options());
    ASSERT_TRUE(store.CreateKey(Hive::kCurrentUser, "Src\\Sub").ok());
    ASSERT_TRUE(store.SetValue(Hive::kCurrentUser, "Src", "a", Value::Text("1")).ok());
    ASSERT_TRUE(store.SetValue(Hive::kCurrentUser, "Src\\Sub", "b", Value::Dword(2)).ok());
    const auto file = dir_.path() / "saved.json";
    // SaveKey writes Src and its sub-tree to a file outside the hive directory, and a second save
    // to the same file is refused with kErrorAlreadyExists.
    ASSERT_TRUE(store.SaveKey(Hive::kCurrentUser, "Src", file).ok());
    EXPECT_EQ(store.SaveKey(Hive::kCurrentUser, "Src", file).code, kErrorAlreadyExists);

    ASSERT_TRUE(store.CreateKey(Hive::kLocalMachine, "Dst\\Old").ok());
    // Restoring needs an existing destination key; a missing one gives key-deleted.
    EXPECT_EQ(store.RestoreKey(Hive::kLocalMachine, "Missing", file).code, kErrorKeyDeleted);
    // The restore lands in another hive under another name and replaces Dst's contents: Src's
    // sub-key and value appear, and Dst's old sub-key is gone.
    ASSERT_TRUE(store.RestoreKey(Hive::kLocalMachine, "Dst", file).ok());
    Value read;
    EXPECT_TRUE(store.GetValue(Hive::kLocalMachine, "Dst\\Sub", "b", read).ok());
    EXPECT_EQ(read, Value::Dword(2));
    EXPECT_EQ(store.OpenKey(Hive::kLocalMachine, "Dst\\Old").code, kErrorFileNotFound);

    testkit::WriteFile(dir_.path() / "bad.json", "{");
    // A saved file that cannot be parsed is reported as corrupt, like a damaged hive.
    EXPECT_EQ(store.RestoreKey(Hive::kLocalMachine, "Dst", dir_.path() / "bad.json").code,
              kErrorRegistryCorrupt);
}

}  // namespace
}  // namespace registry
