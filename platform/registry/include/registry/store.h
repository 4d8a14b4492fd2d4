#pragma once
// A file-backed registry: keys with typed values in hives, shared by every process of the user.
//
// Layout: one JSON document per hive, "<root>/<HIVE NAME>.json" (for example
// "HKEY_CURRENT_USER.json"), beside a lock file "<HIVE NAME>.lock". A missing or empty hive file is an
// empty hive. The root folder is created (mode 0700) by the first write.
//
// Keys: a key path is an opaque string of names separated by "\". Names compare without regard to
// ASCII case and keep the case they were created with; any other character, "/" included, is part of
// the name. One trailing "\" is ignored; a leading or doubled "\" gives kErrorBadPathname. The empty
// path names the hive's root key. The 32-bit and 64-bit views are one: "SOFTWARE\WOW6432Node\X"
// names the same key as "SOFTWARE\X". Value names compare like key names; the empty name is the
// key's default value. Key and value names are UTF-8: a name that is not valid UTF-8 gives
// kErrorInvalidParameter and changes nothing.
//
// Machine identity: HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Cryptography" value "MachineGuid" is not
// stored. It is derived from the machine id file (see machine_guid.h), is read-only
// (kErrorAccessDenied) and is missing when that file cannot be read.
//
// Volatile keys (CreateKey with is_volatile) are dropped once the machine has restarted: each carries
// the boot id it was created under.
//
// Durability and sharing: every change runs under an exclusive flock on the hive's lock file, reads
// the current document, and writes the whole document to a temp file in the same folder, which is
// flushed and renamed over the old one. Readers take no lock and always see a whole document. So
// any number of processes and threads may use the same root at once, and a crash leaves the old or
// the new document, never a mix.
//
// A hive file that is not a valid document is never overwritten: reads and writes of that hive fail
// with kErrorRegistryCorrupt and a message naming the file, until someone repairs or removes it. What
// is no regular file at a hive's name (a FIFO, a device, a link) or a file over 64 MiB is not read at all:
// reads and writes of that hive fail at once with kErrorCantRead, and the entry is left as it is. A change
// that would make a hive larger than 64 MiB fails with kErrorDiskFull and writes nothing. The machine id
// and boot id files are the system's: links there are followed, anything else still refused.
//
// Threads: a Store holds no state besides its options; all operations may run on any thread. The
// store does not log; every failure comes back as a Status.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "registry/codes.h"
#include "registry/value.h"

namespace registry {

enum class Hive { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS".
const char* HiveName(Hive hive);

struct Status {
    uint32_t code = kErrorSuccess;  // Win32 error code, kErrorSuccess on success
    std::string message;            // what failed and on which file; empty on success

    bool ok() const { return code == kErrorSuccess; }
};

struct StoreOptions {
    std::filesystem::path root;  // folder of the hive files
    std::filesystem::path machine_id_file = "/etc/machine-id";
    std::filesystem::path boot_id_file = "/proc/sys/kernel/random/boot_id";
};

struct NamedValue {
    std::string name;
    Value value;
};

class Store {
public:
    explicit Store(StoreOptions options);

    const StoreOptions& options() const { return options_; }

    // kErrorSuccess when the key exists.
    Status OpenKey(Hive hive, std::string_view path) const;
    // Creates the key and any missing parents; success also when it exists. New keys are volatile
    // when is_volatile is set; a key that is not volatile cannot be made below a volatile one
    // (kErrorChildMustBeVolatile). created, when given, tells whether the key itself was new.
    Status CreateKey(Hive hive, std::string_view path, bool is_volatile = false, bool* created = nullptr);
    // Removes a key that has no sub-keys (kErrorAccessDenied when it has some; the root key cannot be
    // removed).
    Status DeleteKey(Hive hive, std::string_view path);
    // Names of the key's direct sub-keys, in the case they were created with, sorted by folded name.
    Status ListSubKeys(Hive hive, std::string_view path, std::vector<std::string>& names) const;
    // The key's values, sorted by folded name.
    Status ListValues(Hive hive, std::string_view path, std::vector<NamedValue>& values) const;

    // kErrorFileNotFound when the key or the value is missing.
    Status GetValue(Hive hive, std::string_view path, std::string_view name, Value& out) const;
    // The key must exist (kErrorKeyDeleted otherwise). kErrorInvalidParameter when the data's form
    // does not fit the type (a text under REG_DWORD, for instance).
    Status SetValue(Hive hive, std::string_view path, std::string_view name, const Value& value);
    Status DeleteValue(Hive hive, std::string_view path, std::string_view name);

    // Writes the key with its values and sub-keys to a new file (kErrorAlreadyExists when the file
    // exists), atomically.
    Status SaveKey(Hive hive, std::string_view path, const std::filesystem::path& file) const;
    // Replaces the key's values and sub-keys by those of a file written by SaveKey. The key keeps its
    // own name and must exist.
    Status RestoreKey(Hive hive, std::string_view path, const std::filesystem::path& file);

private:
    StoreOptions options_;
};

}  // namespace registry
