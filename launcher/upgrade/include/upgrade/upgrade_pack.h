#pragma once
// Pack manifests: the publisher's list of the versions of a package, newest first, kept as save/gamepack.json
// for the game and save/launcher.json for the launcher. IUpgradePack reads one such file into four slots:
// the latest entry (index 0), the first forced entry, the entry of a requested version code and the entry
// of the installed version code.
//
// Manifest text (UTF-8 JSON, read leniently: comments allowed, a root of any type parses):
//   bare     an array of entry objects (a file fetched from the content hosts);
//   wrapped  {"code": ..., "data": [entries]} (the back-door version service); a "code" other than 0
//            refuses the manifest when it is an integer within 32 bits (CJsonBase::GetAnswerCode, the
//            check of the stable-version answer); a missing, null, non-integer or wider one is accepted.
// Elements that are not objects are skipped but keep their place, so only index 0 can be the latest.
//
// Entry keys: "download_url", "extract_download_url", "version", "pack_md5", "disk_size" (texts);
// "version_code" (32-bit), "pack_size", "publish_time" (64-bit), "update_strategy" (1 forced, kept in
// signed 16 bits), "allow_diff_update" (true only for 1), "diff_rate", "pcdn_push" (true only for 2),
// "system_bit" (default 32), "upgrade_type"; "volumes" [{"url", "md5", "size"}] and "patches" [{"ver_code",
// "url", "md5", "size"}] in order. Integers follow CJsonBase: a number written as text, or a boolean, reads
// the default (0, so a parsed entry without "diff_rate" has 0, not the new record's 65).
//
// Init (wrapped, requested code) reads GetFilePath() as plain text:
//   no file                       "file is not exist.path=%s."              false, slots unchanged
//   unreadable or empty           "data is empty.path=%s."                  false, slots unchanged
//   not JSON                      "format is illegal. data=%s"              false, slots unchanged
//   wrapped with a code not 0     "stable_info.json is failed.data: %s."    false, slots reset
//   root or "data" not an array   "json data is not array,data: %s."        false, slots reset
//   a volume or patch that is not an object  "format is illegal. data=%s"   false, slots reset
// A successful Init sets is_init, which then stays set. The slots are reset (every field back to the new
// record's value, except disk_size, which keeps its text) before they are refilled.
//
// Threads: the game and launcher checks read and re-read manifests from different workers. One mutex
// guards Init, Parse and the slots; every getter returns a copy.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"
#include "store/json_base.h"

struct PackVolumeInfo {
    std::string url;
    std::string md5;
    std::int64_t size = 0;
};

struct PackPatchInfo {
    std::int64_t ver_code = 0;  // the installed version the patch applies to
    std::string url;
    std::string md5;
    std::int64_t size = 0;
};

enum UpdateStrategy : std::int16_t {
    kUpdateStrategyNone = 0,
    kUpdateStrategyForce = 1,
};

// One version of a package: a manifest entry, and the target version of an upgrade. A version_code of -1
// means the record holds no entry. dest_file_path is the package's local file, set by the upgraders.
struct UpgradePackInfo {
    std::string download_url;
    std::string extract_download_url;
    std::string version;
    std::int32_t version_code = -1;
    std::int64_t pack_size = 0;
    std::string pack_md5;
    std::int64_t publish_time = 0;
    UpdateStrategy update_strategy = kUpdateStrategyForce;
    bool allow_diff_update = false;
    std::string disk_size;
    std::int32_t diff_rate = 65;
    std::wstring dest_file_path;
    std::vector<PackVolumeInfo> volumes;
    std::int32_t upgrade_type = 0;
    std::vector<PackPatchInfo> patches;
    bool pcdn_push = false;
    std::int32_t system_bit = 32;

    // A heap copy for a window message's payload; the receiver owns it.
    std::unique_ptr<UpgradePackInfo> Clone() const { return std::make_unique<UpgradePackInfo>(*this); }
};

class IUpgradePack : public PULIB::IEncryptedFile, public CJsonBase {
public:
    // The installed version code an entry is matched against: by default the settings store's game
    // version code. An empty function never matches, so the installed slot is then only ever set through
    // SetInstalledVersionInfo.
    using InstalledCode = std::function<std::int64_t()>;

    IUpgradePack();
    // A manifest lists a few versions: a few KiB.
    std::size_t GetMaxFileSize() const override { return std::size_t{4} << 20; }
    explicit IUpgradePack(InstalledCode installed_code) : installed_code_(std::move(installed_code)) {}
    IUpgradePack(const IUpgradePack&) = delete;
    IUpgradePack& operator=(const IUpgradePack&) = delete;

    bool Init(bool wrapped, std::int64_t requested_code);
    bool Parse(const std::string& text, bool wrapped, std::int64_t requested_code);

    // The requested entry, else the forced one, else the latest, each only with a version_code above 0;
    // a new record when none has.
    UpgradePackInfo GetVersionInfo() const;
    // Records a finished upgrade's target as the installed version; returns a copy of the slot.
    UpgradePackInfo SetInstalledVersionInfo(const UpgradePackInfo& info);
    // code below the latest entry's version code.
    bool HasNewVersion(std::int32_t code) const;
    // code below the forced entry's version code (so false for every code >= -1 without a forced entry).
    bool NeedForceUpdate(std::int32_t code) const;

    UpgradePackInfo force_info() const;
    UpgradePackInfo latest_info() const;
    UpgradePackInfo request_info() const;
    UpgradePackInfo installed_info() const;
    bool is_init() const;

protected:
    ~IUpgradePack() = default;

private:
    struct Slots {
        UpgradePackInfo force_info;
        UpgradePackInfo latest_info;
        UpgradePackInfo request_info;
        UpgradePackInfo installed_info;
    };
    // False when an element of a list is not an object.
    static bool ReadEntry(const Json::Value& value, UpgradePackInfo& entry);
    static void ResetSlot(UpgradePackInfo& slot);
    void ResetSlots();
    bool ParseLocked(const std::string& text, bool wrapped, std::int64_t requested_code);

    const InstalledCode installed_code_;
    mutable std::mutex mutex_;
    Slots slots_;
    bool is_init_ = false;
};
