#pragma once
// CSettingMgr: the user's settings and a little launcher state, kept in save/setting.dat in the program
// folder: one compact JSON object (UTF-8, members in ascending byte order of their names, in nested objects
// too) in the scrambled data-file format (pulib/encrypted_file.h). The sixteen keys are the members of
// SettingValues below; every save writes all of them.
//
// Start-up calls Init once: it loads the file, or, when there is none, runs the one-time migration from
// the older setting.ini and config.ini (Migrate). After Init the values in memory are the authority: every
// setter changes memory and writes the whole file at once; the file is never read again. The "comparing"
// setters write only when the value changes (texts byte by byte); SaveGameInfo, the three node setters
// always write. A failed save is logged and keeps the values in memory; the next save writes them all.
//
// The map getters and IsBgImgExist insert an empty record for an absent language; it stays in memory and
// is written by the next save of any kind.
//
// Files that cannot be used are kept, not overwritten: an unreadable or non-JSON setting.dat is moved
// aside to "setting.dat.bad" (replacing an older one) when Init meets it. A value of the wrong JSON type
// stops the read there: the keys before it are taken, it and the ones after keep their values, and Init
// still succeeds. A stored text that is not valid UTF-8 is written with U+FFFD for its bad bytes.
//
// Threads: the UI thread, the upgrade workers and the content download callbacks all call the store. One
// mutex guards every value; each change hands a snapshot of all values to the store's writer
// (tqn/store_writer.h) under it, so the file always holds the values of the last change in full and takes
// the changes in their order. The writer writes, flushes and renames on its own thread with the mutex
// released, coalescing saves that pile up. No setter waits for the disk: each hands its change over and
// returns, so the UI thread (the settings page, the close box) never waits for a slow disk. A write that
// fails is logged by the writer ("setting.dat write failed."). Only Migrate (start-up, before any window)
// waits for its save, and WaitSaved waits for every save handed over so far. Getters return copies. The
// application host (store/store_host.h) is called with the mutex released.
//
// Exit: the process-wide instance is destroyed at process exit; its writer then writes every save handed
// over before it, so a change made just before exit reaches the disk.

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "pulib/encrypted_file.h"
#include "pulib/single_singleton.h"
#include "tqn/store_writer.h"

class IniMgr;
class CConfigMgr;

// A home-page data file (toolbar or navigation links) downloaded for one language.
struct ImageNodeInfo {
    std::string url;        // package address it came from
    std::string md5;        // that package's digest as the content configuration gives it
    std::string path;       // local data file
    std::string image_dir;  // local folder of its entries' images

    bool operator==(const ImageNodeInfo&) const = default;
};

// The home-page background image downloaded for one language.
struct CachedResInfo {
    std::string version_;
    std::string md5_;
    std::int32_t display_mode_ = 0;  // 0 a static image; otherwise an animated sequence of frame files
    std::int32_t frames_ = 0;        // the content configuration's value, as received
    std::int32_t frames_count_ = 0;  // frame files found after unpacking (0 for a static image)
    std::string path_;               // the image; the frame files lie in its folder

    bool operator==(const CachedResInfo&) const = default;
};

// The sixteen stored values, in the order they are read; each is stored under its own name.
struct SettingValues {
    std::string game_path_;
    std::int64_t game_ver_code_ = -1;  // above 0: a game version is recorded
    std::string game_version_;
    std::string ann_info_md5_;
    std::int64_t ann_display_type_ = 0;
    std::int32_t ann_image_size_ = 0;
    std::int32_t setting_close_ = 0;  // 0 ask, 1 minimise to the tray, 2 quit
    std::int32_t auto_start_ = 0;
    std::int32_t download_spped_value_ = 0;  // KiB per second, 0 no limit (the key is spelled so)
    std::string cur_language_;
    std::string user_crash_guid_;
    std::map<std::string, ImageNodeInfo> toolbar_node_map_;
    std::map<std::string, ImageNodeInfo> navigationlink_node_map_;
    std::map<std::string, CachedResInfo> bg_img_lang_map_;
    bool is_migrated_zqv_ = false;
    std::string zqv_channel_name_;

    bool operator==(const SettingValues&) const = default;
};

// JSON form of the records. Reading starts from the value's current members and replaces each key that is
// present and not null, in the order above; a mistyped key throws the JSON library's type error.
void to_json(nlohmann::json& json, const ImageNodeInfo& info);
void from_json(const nlohmann::json& json, ImageNodeInfo& info);
void to_json(nlohmann::json& json, const CachedResInfo& info);
void from_json(const nlohmann::json& json, CachedResInfo& info);
void to_json(nlohmann::json& json, const SettingValues& values);
void from_json(const nlohmann::json& json, SettingValues& values);

class CSettingMgr : public PULIB::CSingleSingleton<CSettingMgr>, public PULIB::IEncryptedFile {
public:
    // GetModuleDir() + "/save/setting.dat".
    std::wstring GetFilePath() override;

    // No file (or a folder of that name): Migrate, true. A file that cannot be loaded or is empty:
    // "setting.dat data is empty.", false; not JSON: "json format illegal. ", false; in both the values stay
    // and the file is moved aside. Otherwise true.
    bool Init();
    // Writes every value (the save folder is created when missing).
    void Save();
    // Waits until every save handed over so far has ended; false when the last one failed (logged).
    bool WaitSaved();
    // The one-time import from setting.ini and config.ini: takes over close choice, auto start, speed limit
    // (Setting/DownloadSpeedValue when Setting/DownloadSpeed is exactly 1, else 0), language, crash-report
    // id and announcement image digest and size from setting.ini, the game folder, version and version code
    // from config.ini; hands a non-empty language to the host (SaveLastLangName); saves. The older files
    // are deleted only once setting.dat has been written and reads back the same; otherwise they stay for
    // the next start.
    void Migrate();

    // Always save. Like every setter it does not wait for the disk; the answer resolves once the file
    // holds the values (0) or the write failed (logged), for a caller whose next write depends on them
    // (the upgrade record is removed only after the version it installed is on disk).
    std::shared_future<int> SaveGameInfo(const std::string& path, const std::string& version,
                                         std::int32_t ver_code);
    std::shared_future<int> SaveGameInfo(const std::wstring& path, const std::wstring& version,
                                         std::int32_t ver_code);
    void SaveToolbarNode(const std::string& lang, const ImageNodeInfo& info);
    void SaveNavigationLinkNode(const std::string& lang, const ImageNodeInfo& info);
    void SaveBgImgInfo(const std::string& lang, const CachedResInfo& info);

    // Save only when the value changes.
    void SaveGamePath(const std::wstring& path);  // compared after conversion to UTF-8
    void SaveGameVersion(const std::string& version);
    void SaveGameVerCode(std::int64_t ver_code);
    void SaveAnnInfoMd5(const std::string& md5);
    void SaveAnnDisplayType(std::int64_t type);
    void SaveAnnImageSize(std::int32_t size);
    void SaveSettingClose(std::int32_t value);
    void SaveAutoStart(std::int32_t value);
    void SaveDownloadSpeedValue(std::int32_t value);
    void SaveCurLanguage(const std::string& code);
    void SaveUserCrashGuid(const std::string& guid);
    void SaveZqvChannelName(const std::string& name);
    void SaveIsMigratedZqv(bool migrated);

    // Both announcement values in one save, only when either changes. The change is in memory at once and
    // handed to the writer, but the call does not wait for the disk: the answer's future resolves once the
    // file holds it (0) or the write failed (logged; the next save writes the values again). A caller that
    // needs something on disk before the digest makes it durable first: the writer writes after the call.
    std::shared_future<int> SaveAnnInfo(const std::string& md5, std::int64_t display_type);

    // Erase the language's entry and save; an absent entry does nothing and saves nothing.
    void RemoveToolbarNode(const std::string& lang);
    void RemoveNavigationLinkNode(const std::string& lang);
    void RemoveBgImgInfo(const std::string& lang);

    std::wstring GetGamePath() const;
    bool IsGamePathExist() const;  // a folder is at the stored path
    bool HasGameVerCode() const;   // game_ver_code_ > 0
    // "<program folder>/<app_name> Game/game" with the product name of the product configuration.
    std::wstring GetDefaultPathForGame() const;
    // Copies of the language's entry; an absent one is inserted empty.
    ImageNodeInfo GetToolbarNode(const std::string& lang);
    ImageNodeInfo GetNavigationLinkNode(const std::string& lang);
    CachedResInfo GetBgImgInfo(const std::string& lang);
    // Whether the background image of the host's current language is on disk: for a static image its
    // file; for an animated one, files named "launcher_bg_frame*" in the image's folder and below it, more
    // than 0 and exactly frames_count_ of them.
    bool IsBgImgExist();

    std::int64_t GetGameVerCode() const;
    std::string GetGameVersion() const;
    std::string GetAnnInfoMd5() const;
    std::int64_t GetAnnDisplayType() const;
    std::int32_t GetAnnImageSize() const;
    std::int32_t GetSettingClose() const;
    std::int32_t GetAutoStart() const;
    std::int32_t GetDownloadSpeedValue() const;
    std::string GetCurLanguage() const;
    std::string GetUserCrashGuid() const;
    bool IsMigratedZqv() const;
    std::string GetZqvChannelName() const;
    // All values at one moment.
    SettingValues GetValues() const;

protected:
    friend class PULIB::CSingleSingleton<CSettingMgr>;
    CSettingMgr();
    ~CSettingMgr() = default;

    // For tests: the older-file readers Migrate uses in place of the process-wide ones (null: those).
    void SetMigrationSources(IniMgr* ini, CConfigMgr* config);

private:
    // Called with mutex_ held, after a change: hands the values to the writer and returns at once; false
    // (logged) when they cannot be serialised or encoded.
    bool Commit();
    // Hands the values to the writer (mutex_ held) and answers the write's outcome to come; an invalid
    // future when they cannot be serialised or encoded.
    std::shared_future<int> HandOver();
    // HandOver for the setters that answer their save's outcome: one that cannot be handed over (logged)
    // answers -1 at once.
    std::shared_future<int> HandOverForOutcome();
    // The values as the file's text; empty when they cannot be serialised (logged). Needs mutex_.
    std::string Serialise() const;
    // Keeps a file that Init cannot use as "setting.dat.bad".
    void MoveAside(const std::wstring& path);
    template <typename T>
    void SaveIfChanged(T SettingValues::*field, T value);
    template <typename T>
    T Read(T SettingValues::*field) const;

    mutable std::mutex mutex_;
    SettingValues values_;
    IniMgr* ini_source_ = nullptr;
    CConfigMgr* config_source_ = nullptr;
    // Logs the failures of the writes (nobody waits for them).
    static void LogWriteFailure(const std::string& path, bool removal, int error);
    tqn::StoreWriter writer_{&CSettingMgr::LogWriteFailure};
};
