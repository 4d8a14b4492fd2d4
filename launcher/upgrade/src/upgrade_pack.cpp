/*
 * Reads an upgrade manifest from the server into the four slots of IUpgradePack: the force,
 * latest, requested and installed entries. The manifest is a JSON array of package entries, or an
 * object wrapping one under "data". Init loads the text itself and Parse takes it from the caller.
 * Both parse in ParseLocked under mutex_, which clears the slots, reads each entry with ReadEntry,
 * skips entries EntryFault refuses, and commits the new slots at the end. The getters copy a slot
 * out under the same mutex.
 */
#include "upgrade/upgrade_pack.h"

#include "pulib/untrusted_text.h"
#include "pulib/url.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"

namespace {

// A package address: fetched and installed, so only over an authenticated transfer.
bool IsPackageUrl(const std::string& url) {
    return PULIB::IsHttpsUrl(url) && !PULIB::HasNul(url);
}

// Why the entry cannot be installed as it stands; empty when it can. Everything in an entry comes from the
// server: its texts become paths, command-line values and the stored installed version, its sizes feed the
// progress arithmetic, its digests are the only integrity check of what is installed.
std::string EntryFault(const UpgradePackInfo& entry) {
    for (const std::string* text : {&entry.download_url, &entry.extract_download_url, &entry.version,
                                    &entry.pack_md5, &entry.disk_size}) {
        if (PULIB::HasNul(*text))
            return "a text holds a NUL character";
    }
    if (!entry.version.empty() && !PULIB::IsPlainVersion(entry.version))
        return "the version is not plain text";
    if (!PULIB::IsSaneSize(entry.pack_size))
        return "pack_size is out of range";
    if (!entry.download_url.empty() && !IsPackageUrl(entry.download_url))
        return "download_url is not an https address";
    if (!entry.extract_download_url.empty() && !IsPackageUrl(entry.extract_download_url))
        return "extract_download_url is not an https address";
    // pack_md5 is required only for a single-file package, meaning a download_url with no volumes.
    // With volumes, each volume's own md5 is checked below instead.
    if (!entry.download_url.empty() && entry.volumes.empty() && !PULIB::IsMd5Hex(entry.pack_md5))
        return "pack_md5 is not an md5 digest";
    for (const PackVolumeInfo& volume : entry.volumes) {
        // A volume URL without "://" counts as relative and passes; an absolute one must be https.
        if (PULIB::HasNul(volume.url) ||
            (volume.url.find("://") != std::string::npos && !IsPackageUrl(volume.url)))
            return "a volume's url is not an https address";
        if (!PULIB::IsMd5Hex(volume.md5))
            return "a volume's md5 is not an md5 digest";
        if (!PULIB::IsSaneSize(volume.size))
            return "a volume's size is out of range";
    }
    // A patch may have no URL, but its md5 and size are checked even then.
    for (const PackPatchInfo& patch : entry.patches) {
        if (!patch.url.empty() && !IsPackageUrl(patch.url))
            return "a patch's url is not an https address";
        if (!PULIB::IsMd5Hex(patch.md5))
            return "a patch's md5 is not an md5 digest";
        if (!PULIB::IsSaneSize(patch.size))
            return "a patch's size is out of range";
    }
    return {};
}

// The members of a list that is present, not null, an array and not empty; null otherwise.
const Json::Value* NonEmptyArray(const Json::Value& entry, const char* key) {
    // Missing, null, non-array and empty lists all give null, so ReadEntry leaves the matching
    // vector empty instead of failing.
    const Json::Value* list = entry.find(key, key + std::char_traits<char>::length(key));
    return list && list->isArray() && !list->empty() ? list : nullptr;
}

// ParseLocked copies a force entry into force_info only while this holds. Once an entry with a
// non-empty version or a code other than -1 is taken, later force entries leave it.
bool IsResetState(const UpgradePackInfo& slot) {
    return slot.version.empty() && slot.version_code == -1;
}

}  // namespace

// installed_code_ reads the installed game's version code from the settings on every parse;
// ParseLocked matches installed_info only when this callable is set.
IUpgradePack::IUpgradePack() : installed_code_([] { return CSettingMgr::GetInstance().GetGameVerCode(); }) {}

// The text is loaded before mutex_ is taken. is_init_ turns true only after a successful parse,
// and a failed Init leaves it as it was.
bool IUpgradePack::Init(bool wrapped, std::int64_t requested_code) {
    FUNC_TRACE();
    std::string text;
    if (!LoadPlainText(*this, text))
        return false;
    std::lock_guard lock(mutex_);
    if (!ParseLocked(text, wrapped, requested_code))
        return false;
    is_init_ = true;
    return true;
}

bool IUpgradePack::Parse(const std::string& text, bool wrapped, std::int64_t requested_code) {
    std::lock_guard lock(mutex_);
    return ParseLocked(text, wrapped, requested_code);
}

// Caller must hold mutex_. Text that does not parse as JSON returns before any slot is touched.
bool IUpgradePack::ParseLocked(const std::string& text, bool wrapped, std::int64_t requested_code) {
    FUNC_TRACE();
    Json::Value root;
    if (!ParseText(text, root)) {
        TLOGE("format is illegal. data=%s", text.c_str());
        return false;
    }
    // Cleared before the shape checks below, so any failure from here on leaves every slot reset,
    // keeping only disk_size.
    ResetSlots();

    const Json::Value& document = root;
    const Json::Value* entries = &document;
    if (wrapped) {
        if (!document.isObject()) {
            TLOGE("json data is not array,data: %s.", text.c_str());
            return false;
        }
        std::int32_t code = 0;
        if (GetAnswerCode(document, code) && code != 0) {
            TLOGE("stable_info.json is failed.data: %s.", text.c_str());
            return false;
        }
        // A missing "data" member reads as a null value on this const object, which then fails the
        // array check.
        entries = &document["data"];
    }
    if (!entries->isArray()) {
        TLOGE("json data is not array,data: %s.", text.c_str());
        return false;
    }

    const bool match_installed = static_cast<bool>(installed_code_);
    const std::int64_t installed_code = match_installed ? installed_code_() : 0;
    // Matches go into a copy committed at the end, so a ReadEntry failure partway through discards
    // the matches made before it.
    Slots next = slots_;
    for (Json::ArrayIndex index = 0; index < entries->size(); ++index) {
        const Json::Value& element = (*entries)[index];
        // A non-object element is skipped but still uses its index, so if element 0 is not an
        // object, latest_info stays reset.
        if (!element.isObject())
            continue;
        UpgradePackInfo entry;
        if (!ReadEntry(element, entry)) {
            TLOGE("format is illegal. data=%s", text.c_str());
            return false;
        }
        if (const std::string fault = EntryFault(entry); !fault.empty()) {
            // Skipped in its place: a later entry never becomes the latest.
            TLOGE("manifest entry %u refused: %s.", index, fault.c_str());
            continue;
        }
        // Example: entries [code 5 force, code 4 force, code 3], with requested_code 4 and
        // installed code 3, give force 5, latest 5, request 4 and installed 3.
        if (IsResetState(next.force_info) && entry.update_strategy == kUpdateStrategyForce)
            next.force_info = entry;
        if (index == 0)
            next.latest_info = entry;
        // An entry without version_code reads as 0, so a requested_code of 0 matches it. When
        // codes repeat, the last matching entry wins, here and for installed_info.
        if (std::int64_t{entry.version_code} == requested_code)
            next.request_info = entry;
        if (match_installed && std::int64_t{entry.version_code} == installed_code)
            next.installed_info = entry;
    }
    slots_ = std::move(next);
    return true;
}

// Missing fields take the defaults shown. Returns false only when a volumes or patches member is
// not an object, and that fails the whole parse.
bool IUpgradePack::ReadEntry(const Json::Value& value, UpgradePackInfo& entry) {
    entry.download_url = GetString(value, "download_url", "");
    entry.extract_download_url = GetString(value, "extract_download_url", "");
    entry.version = GetString(value, "version", "");
    entry.pack_md5 = GetString(value, "pack_md5", "");
    entry.disk_size = GetString(value, "disk_size", "");
    entry.version_code = GetInt(value, "version_code", 0);
    entry.pack_size = GetInt64(value, "pack_size", 0);
    entry.publish_time = GetInt64(value, "publish_time", 0);
    entry.update_strategy =
        static_cast<UpdateStrategy>(static_cast<std::int16_t>(GetInt(value, "update_strategy", 0)));
    // The flags need exact values: allow_diff_update is true only for 1 and pcdn_push only for 2;
    // any other value gives false.
    entry.allow_diff_update = GetInt(value, "allow_diff_update", 0) == 1;
    entry.diff_rate = GetInt(value, "diff_rate", 0);
    entry.pcdn_push = GetInt(value, "pcdn_push", 0) == 2;
    entry.system_bit = GetInt(value, "system_bit", 32);
    entry.upgrade_type = GetInt(value, "upgrade_type", 0);
    if (const Json::Value* volumes = NonEmptyArray(value, "volumes")) {
        for (const Json::Value& item : *volumes) {
            if (!item.isObject())
                return false;
            entry.volumes.push_back(
                {GetString(item, "url", ""), GetString(item, "md5", ""), GetInt64(item, "size", 0)});
        }
    }
    if (const Json::Value* patches = NonEmptyArray(value, "patches")) {
        for (const Json::Value& item : *patches) {
            if (!item.isObject())
                return false;
            entry.patches.push_back({GetInt64(item, "ver_code", 0), GetString(item, "url", ""),
                                     GetString(item, "md5", ""), GetInt64(item, "size", 0)});
        }
    }
    return true;
}

// disk_size survives a reset; every other field returns to UpgradePackInfo's defaults.
void IUpgradePack::ResetSlot(UpgradePackInfo& slot) {
    std::string disk_size = std::move(slot.disk_size);
    slot = UpgradePackInfo{};
    slot.disk_size = std::move(disk_size);
}

void IUpgradePack::ResetSlots() {
    ResetSlot(slots_.force_info);
    ResetSlot(slots_.latest_info);
    ResetSlot(slots_.request_info);
    ResetSlot(slots_.installed_info);
}

// Example: if request_info has no positive code and force_info has code 7, the force entry is
// returned. installed_info is never considered, and with no positive code an empty info comes
// back.
UpgradePackInfo IUpgradePack::GetVersionInfo() const {
    std::lock_guard lock(mutex_);
    for (const UpgradePackInfo* slot : {&slots_.request_info, &slots_.force_info, &slots_.latest_info}) {
        if (slot->version_code > 0)
            return *slot;
    }
    return UpgradePackInfo{};
}

UpgradePackInfo IUpgradePack::SetInstalledVersionInfo(const UpgradePackInfo& info) {
    std::lock_guard lock(mutex_);
    slots_.installed_info = info;
    return slots_.installed_info;
}

// The comparison is strict, so a code equal to the latest one is not new; NeedForceUpdate compares
// the same way against the force entry.
bool IUpgradePack::HasNewVersion(std::int32_t code) const {
    std::lock_guard lock(mutex_);
    return code < slots_.latest_info.version_code;
}

bool IUpgradePack::NeedForceUpdate(std::int32_t code) const {
    std::lock_guard lock(mutex_);
    return code < slots_.force_info.version_code;
}

// Each accessor returns a copy taken under mutex_, so the caller's value does not change with a
// later parse.
UpgradePackInfo IUpgradePack::force_info() const {
    std::lock_guard lock(mutex_);
    return slots_.force_info;
}

UpgradePackInfo IUpgradePack::latest_info() const {
    std::lock_guard lock(mutex_);
    return slots_.latest_info;
}

UpgradePackInfo IUpgradePack::request_info() const {
    std::lock_guard lock(mutex_);
    return slots_.request_info;
}

UpgradePackInfo IUpgradePack::installed_info() const {
    std::lock_guard lock(mutex_);
    return slots_.installed_info;
}

bool IUpgradePack::is_init() const {
    std::lock_guard lock(mutex_);
    return is_init_;
}
