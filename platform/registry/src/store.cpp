/*
 * Implements the Store operations on hive documents. Each call splits the key path, then either
 * reads the hive through HiveFile::Read and finds the key (Lookup, FoundKey), or changes it inside
 * HiveFile::Modify, which holds the hive's lock from read to write. Key and value names are
 * matched by their folded form. The MachineGuid value under
 * HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography is produced from the machine id file instead
 * of being stored: that key and its parents open even when the file lacks them, and the value is
 * listed and read but never set or deleted.
 */
#include "registry/store.h"

#include <functional>

#include "document.h"
#include "hive_file.h"
#include "key_path.h"
#include "registry/machine_guid.h"

namespace registry {
namespace {

using detail::Fold;
using detail::Json;

// The folded names of the machine GUID's key, compared through SameFolded.
const std::vector<std::string> kCryptographyKey = {"software", "microsoft", "cryptography"};
constexpr std::string_view kMachineGuidName = "machineguid";

// True when names, each folded, equal the already-folded list element by element; the lengths must
// match.
bool SameFolded(const std::vector<std::string>& names, const std::vector<std::string>& folded) {
    if (names.size() != folded.size())
        return false;
    for (size_t i = 0; i < names.size(); ++i) {
        if (Fold(names[i]) != folded[i])
            return false;
    }
    return true;
}

// Whether names is the machine GUID's key or one of its parents: they exist whatever the file holds.
bool IsMachineGuidKeyOrParent(Hive hive, const std::vector<std::string>& names) {
    // Compares a prefix of the list: for names {"SOFTWARE"} the list is cut to {"software"}, and
    // empty names (the hive root) match as well.
    if (hive != Hive::kLocalMachine || names.size() > kCryptographyKey.size())
        return false;
    return SameFolded(names,
                      std::vector<std::string>(kCryptographyKey.begin(),
                                               kCryptographyKey.begin() + static_cast<long>(names.size())));
}

bool IsMachineGuid(Hive hive, const std::vector<std::string>& names, std::string_view name) {
    return hive == Hive::kLocalMachine && SameFolded(names, kCryptographyKey) &&
           Fold(name) == kMachineGuidName;
}

std::string KeyText(Hive hive, std::string_view path) {
    return std::string(HiveName(hive)) + "\\" + std::string(path);
}

Status NoKey(Hive hive, std::string_view path) {
    return {kErrorFileNotFound, "registry key " + KeyText(hive, path) + " does not exist"};
}

Status KeyGone(Hive hive, std::string_view path) {
    return {kErrorKeyDeleted, "registry key " + KeyText(hive, path) + " has been deleted"};
}

Status NoValue(Hive hive, std::string_view path, std::string_view name) {
    return {kErrorFileNotFound,
            "registry value \"" + std::string(name) + "\" of " + KeyText(hive, path) + " does not exist"};
}

// Edits the key named by names (the split path) in the hive file, under the file's lock; the key must
// still exist.
Status ModifyKey(const StoreOptions& options, Hive hive, std::string_view path,
                 const std::vector<std::string>& names,
                 const std::function<Status(Json& key, bool& changed)>& edit) {
    // The key is looked up again inside the locked edit, so a key deleted since the caller's check
    // is reported as kErrorKeyDeleted and is never recreated.
    return detail::HiveFile(options, hive).Modify([&](Json& root, bool& changed) -> Status {
        Json* node = detail::FindNode(root, names);
        if (node == nullptr)
            return KeyGone(hive, path);
        return edit(*node, changed);
    });
}

// A key as read from its hive file: the document, the key's node in it and the key path split into names.
// The node points into the document, so the whole is never copied.
struct FoundKey {
    Json doc;
    const Json* node = nullptr;  // null when only the machine GUID makes the key exist
    std::vector<std::string> names;

    FoundKey() = default;
    FoundKey(const FoundKey&) = delete;
    FoundKey& operator=(const FoundKey&) = delete;
};

// Reads the hive and finds the key.
Status Lookup(const StoreOptions& options, Hive hive, std::string_view path, FoundKey& key) {
    // Reset first so that a failure leaves no pointer into an earlier document.
    key.node = nullptr;
    Status status = detail::SplitKeyPath(path, key.names);
    if (!status.ok())
        return status;
    status = detail::HiveFile(options, hive).Read(key.doc);
    if (!status.ok())
        return status;
    key.node = detail::FindNode(key.doc["root"], key.names);
    // The machine GUID key and its parents count as found even when they are absent, with node
    // left null; callers treat null as a key with no stored sub-keys or values.
    if (key.node == nullptr && !IsMachineGuidKeyOrParent(hive, key.names))
        return NoKey(hive, path);
    return {};
}

}  // namespace

const char* HiveName(Hive hive) {
    switch (hive) {
        case Hive::kClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case Hive::kCurrentUser:
            return "HKEY_CURRENT_USER";
        case Hive::kLocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case Hive::kUsers:
            return "HKEY_USERS";
    }
    // Reached for a value outside the enumerators that the switch names.
    return "HKEY_UNKNOWN";
}

Store::Store(StoreOptions options) : options_(std::move(options)) {}

Status Store::OpenKey(Hive hive, std::string_view path) const {
    FoundKey key;
    return Lookup(options_, hive, path, key);
}

Status Store::CreateKey(Hive hive, std::string_view path, bool is_volatile, bool* created) {
    if (created)
        *created = false;
    std::vector<std::string> names;
    Status status = detail::SplitKeyPath(path, names);
    if (!status.ok())
        return status;
    // The boot id is read once, before the lock is taken, and stamped on each key this call
    // creates, so PruneVolatile drops those keys once the boot id differs.
    const std::string boot_id = is_volatile ? detail::ReadBootId(options_.boot_id_file) : std::string();
    bool made = false;
    status = detail::HiveFile(options_, hive).Modify([&](Json& root, bool& changed) -> Status {
        Json* node = &root;
        // Walks down one level per name and creates each missing level; keys that already exist
        // are reused as they stand.
        for (const std::string& name : names) {
            Json& keys = (*node)["keys"];
            const std::string folded = Fold(name);
            auto it = keys.find(folded);
            if (it == keys.end()) {
                // A non-volatile key may not be created under a volatile one, while a volatile key
                // may be created under either kind.
                if (node->contains("volatile") && !is_volatile) {
                    return {kErrorChildMustBeVolatile,
                            "registry key " + KeyText(hive, path) + " would lie below a volatile key"};
                }
                Json child = detail::NewNode(name);
                if (is_volatile)
                    child["volatile"] = boot_id;
                // The key is stored under its folded name while the node keeps the name as given,
                // so "Foo" and "FOO" name one key and listings show the first spelling.
                it = keys.emplace(folded, std::move(child)).first;
                made = true;
            }
            node = &*it;
        }
        // Nothing is written when every level already existed.
        changed = made;
        return {};
    });
    // created is true only when the write succeeded and at least one level was new.
    if (created)
        *created = status.ok() && made;
    return status;
}

Status Store::DeleteKey(Hive hive, std::string_view path) {
    std::vector<std::string> names;
    Status status = detail::SplitKeyPath(path, names);
    if (!status.ok())
        return status;
    // Empty names means the path named the hive root.
    if (names.empty())
        return {kErrorAccessDenied, "the root key of a hive cannot be deleted"};
    return detail::HiveFile(options_, hive).Modify([&](Json& root, bool& changed) -> Status {
        // The parent is found separately because the child has to be erased from the parent's
        // "keys" object by its folded name.
        Json* parent = detail::FindNode(root, std::vector<std::string>(names.begin(), names.end() - 1));
        Json* node = parent ? detail::FindNode(*parent, {names.back()}) : nullptr;
        if (node == nullptr)
            return NoKey(hive, path);
        // Only a key without sub-keys can be deleted; its values go with it.
        if (!(*node)["keys"].empty()) {
            return {kErrorAccessDenied, "registry key " + KeyText(hive, path) + " has sub-keys"};
        }
        (*parent)["keys"].erase(Fold(names.back()));
        changed = true;
        return {};
    });
}

Status Store::ListSubKeys(Hive hive, std::string_view path, std::vector<std::string>& out) const {
    out.clear();
    FoundKey key;
    Status status = Lookup(options_, hive, path, key);
    // A key that exists only through the machine GUID has no stored sub-keys, so the list stays
    // empty.
    if (!status.ok() || key.node == nullptr)
        return status;
    // Names are reported as created, not folded, in the order of the JSON object, which
    // nlohmann::json keeps sorted by folded name.
    for (const auto& child : (*key.node)["keys"])
        out.push_back(child["name"].get<std::string>());
    return {};
}

Status Store::ListValues(Hive hive, std::string_view path, std::vector<NamedValue>& out) const {
    out.clear();
    FoundKey key;
    Status status = Lookup(options_, hive, path, key);
    if (!status.ok())
        return status;
    if (key.node != nullptr) {
        for (const auto& value : (*key.node)["values"]) {
            out.push_back({value["name"].get<std::string>(), detail::ValueFromJson(value)});
        }
    }
    // Only the Cryptography key itself gains the produced value, which replaces any stored entry
    // of that name; GetValue reads the hive again for it, and if the machine id cannot be read the
    // stored entries are listed unchanged.
    if (IsMachineGuidKeyOrParent(hive, key.names) && key.names.size() == kCryptographyKey.size()) {
        Value guid;
        if (GetValue(hive, path, "MachineGuid", guid).ok()) {
            std::erase_if(out, [](const NamedValue& v) { return Fold(v.name) == kMachineGuidName; });
            out.push_back({"MachineGuid", std::move(guid)});
        }
    }
    return {};
}

Status Store::GetValue(Hive hive, std::string_view path, std::string_view name, Value& out) const {
    if (Status status = detail::CheckName(name, "the value"); !status.ok())
        return status;
    FoundKey key;
    Status status = Lookup(options_, hive, path, key);
    if (!status.ok())
        return status;
    // This is checked before the stored values, so a MachineGuid stored in the file is never
    // returned, and an unreadable machine id is reported as kErrorFileNotFound.
    if (IsMachineGuid(hive, key.names, name)) {
        std::string guid = MachineGuidFromFile(options_.machine_id_file);
        if (guid.empty()) {
            return {kErrorFileNotFound,
                    "no machine id can be read from " + options_.machine_id_file.string()};
        }
        out = Value::Text(std::move(guid));
        return {};
    }
    if (key.node != nullptr) {
        // The lookup uses the folded name, so "Path" and "PATH" find the same entry.
        auto it = (*key.node)["values"].find(Fold(name));
        if (it != (*key.node)["values"].end()) {
            out = detail::ValueFromJson(*it);
            return {};
        }
    }
    return NoValue(hive, path, name);
}

Status Store::SetValue(Hive hive, std::string_view path, std::string_view name, const Value& value) {
    std::vector<std::string> names;
    Status status = detail::SplitKeyPath(path, names);
    if (!status.ok())
        return status;
    status = detail::CheckName(name, "the value");
    if (!status.ok())
        return status;
    // Checked before any file access, so data that does not fit its type never takes the lock.
    if (!detail::FitsType(value)) {
        return {kErrorInvalidParameter, "value data does not fit type " + std::to_string(value.type)};
    }
    // Tested on the split names, so SOFTWARE\WOW6432Node\Microsoft\Cryptography is guarded as
    // well.
    if (IsMachineGuid(hive, names, name)) {
        return {kErrorAccessDenied, "the machine GUID is read-only"};
    }
    return ModifyKey(options_, hive, path, names, [&](Json& key, bool& changed) -> Status {
        // Overwrites any value with the same folded name, and its stored spelling with it.
        key["values"][Fold(name)] = detail::ValueToJson(name, value);
        changed = true;
        return {};
    });
}

Status Store::DeleteValue(Hive hive, std::string_view path, std::string_view name) {
    std::vector<std::string> names;
    Status status = detail::SplitKeyPath(path, names);
    if (!status.ok())
        return status;
    status = detail::CheckName(name, "the value");
    if (!status.ok())
        return status;
    if (IsMachineGuid(hive, names, name)) {
        return {kErrorAccessDenied, "the machine GUID is read-only"};
    }
    return ModifyKey(options_, hive, path, names, [&](Json& key, bool& changed) -> Status {
        // erase returns the number of members removed, which is 0 when no value has that folded
        // name.
        if (key["values"].erase(Fold(name)) == 0)
            return NoValue(hive, path, name);
        changed = true;
        return {};
    });
}

Status Store::SaveKey(Hive hive, std::string_view path, const std::filesystem::path& file) const {
    FoundKey key;
    Status status = Lookup(options_, hive, path, key);
    if (!status.ok())
        return status;
    // The saved root has no name; a key that exists only through the machine GUID is saved empty,
    // and the produced value is left out.
    Json saved = detail::NewDocument();
    if (key.node != nullptr) {
        saved["root"]["keys"] = (*key.node)["keys"];
        saved["root"]["values"] = (*key.node)["values"];
    }
    return detail::WriteFileAtomically(file, detail::Serialise(saved), /*no_replace=*/true);
}

Status Store::RestoreKey(Hive hive, std::string_view path, const std::filesystem::path& file) {
    std::vector<std::string> names;
    Status status = detail::SplitKeyPath(path, names);
    if (!status.ok())
        return status;
    std::string bytes;
    // The caller names the file, as a user picks one: a link to it is followed.
    status = detail::ReadWholeFile(file, bytes, fileread::Links::kFollow);
    if (!status.ok())
        return status;
    Json saved;
    // The file is parsed and checked before the lock is taken, so a damaged file leaves the hive
    // untouched.
    status = detail::ParseDocument(file, bytes, saved);
    if (!status.ok())
        return status;
    return ModifyKey(options_, hive, path, names, [&](Json& key, bool& changed) -> Status {
        // The target's boot id is copied onto every restored sub-key, whatever volatile marks the
        // saved file carried.
        if (key.contains("volatile")) {
            // Everything below a volatile key must be volatile too.
            const Json boot = key["volatile"];
            std::function<void(Json&)> mark = [&](Json& n) {
                for (auto& child : n["keys"]) {
                    child["volatile"] = boot;
                    mark(child);
                }
            };
            mark(saved["root"]);
        }
        // The key's sub-keys and values are replaced whole, so anything missing from the file is
        // lost; the key's own name and volatile mark stay.
        key["keys"] = std::move(saved["root"]["keys"]);
        key["values"] = std::move(saved["root"]["values"]);
        changed = true;
        return {};
    });
}

}  // namespace registry
