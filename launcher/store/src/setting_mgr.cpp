/*
 * CSettingMgr holds the settings in values_, guarded by mutex_, and keeps setting.dat as their
 * JSON form through the to_json and from_json pairs below. Init loads the file, moving a broken
 * one aside, or migrates setting.ini and config.ini when none is there. Every change takes the
 * mutex, updates values_ and calls Commit, which serialises the whole set and schedules it on
 * writer_ without waiting; WaitSaved blocks until the writer is idle. If SetMigrationSources is
 * used, it must come before Init.
 */
#include "store/setting_mgr.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json/njson.h"
#include "json_member.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "store/config_mgr.h"
#include "store/ini_mgr.h"
#include "store/launcher_init_mgr.h"
#include "store/store_host.h"
#include "store_paths.h"
#include "timber/forest.h"
#include "timber/timber.h"

using store_detail::ReadMember;

void to_json(nlohmann::json& json, const ImageNodeInfo& info) {
    json = nlohmann::json{
        {"url", info.url}, {"md5", info.md5}, {"path", info.path}, {"image_dir", info.image_dir}};
}

// Members that are missing or null keep the field's current value. The key texts are the file's
// format, so renaming one drops that value from existing files.
void from_json(const nlohmann::json& json, ImageNodeInfo& info) {
    ReadMember(json, "url", info.url);
    ReadMember(json, "md5", info.md5);
    ReadMember(json, "path", info.path);
    ReadMember(json, "image_dir", info.image_dir);
}

void to_json(nlohmann::json& json, const CachedResInfo& info) {
    // Every field is written, defaults included, so a file always holds the full set.
    json = nlohmann::json{{"version_", info.version_},           {"md5_", info.md5_},
                          {"display_mode_", info.display_mode_}, {"frames_", info.frames_},
                          {"frames_count_", info.frames_count_}, {"path_", info.path_}};
}

void from_json(const nlohmann::json& json, CachedResInfo& info) {
    ReadMember(json, "version_", info.version_);
    ReadMember(json, "md5_", info.md5_);
    ReadMember(json, "display_mode_", info.display_mode_);
    ReadMember(json, "frames_", info.frames_);
    ReadMember(json, "frames_count_", info.frames_count_);
    ReadMember(json, "path_", info.path_);
}

void to_json(nlohmann::json& json, const SettingValues& values) {
    // The nested maps go through the ImageNodeInfo and CachedResInfo conversions above, one object
    // per language key.
    json = nlohmann::json{{"game_path_", values.game_path_},
                          {"game_ver_code_", values.game_ver_code_},
                          {"game_version_", values.game_version_},
                          {"ann_info_md5_", values.ann_info_md5_},
                          {"ann_display_type_", values.ann_display_type_},
                          {"ann_image_size_", values.ann_image_size_},
                          {"setting_close_", values.setting_close_},
                          {"auto_start_", values.auto_start_},
                          {"download_spped_value_", values.download_spped_value_},
                          {"cur_language_", values.cur_language_},
                          {"user_crash_guid_", values.user_crash_guid_},
                          {"toolbar_node_map_", values.toolbar_node_map_},
                          {"navigationlink_node_map_", values.navigationlink_node_map_},
                          {"bg_img_lang_map_", values.bg_img_lang_map_},
                          {"is_migrated_zqv_", values.is_migrated_zqv_},
                          {"zqv_channel_name_", values.zqv_channel_name_}};
}

void from_json(const nlohmann::json& json, SettingValues& values) {
    ReadMember(json, "game_path_", values.game_path_);
    ReadMember(json, "game_ver_code_", values.game_ver_code_);
    ReadMember(json, "game_version_", values.game_version_);
    ReadMember(json, "ann_info_md5_", values.ann_info_md5_);
    ReadMember(json, "ann_display_type_", values.ann_display_type_);
    ReadMember(json, "ann_image_size_", values.ann_image_size_);
    ReadMember(json, "setting_close_", values.setting_close_);
    ReadMember(json, "auto_start_", values.auto_start_);
    ReadMember(json, "download_spped_value_", values.download_spped_value_);
    ReadMember(json, "cur_language_", values.cur_language_);
    ReadMember(json, "user_crash_guid_", values.user_crash_guid_);
    ReadMember(json, "toolbar_node_map_", values.toolbar_node_map_);
    ReadMember(json, "navigationlink_node_map_", values.navigationlink_node_map_);
    ReadMember(json, "bg_img_lang_map_", values.bg_img_lang_map_);
    ReadMember(json, "is_migrated_zqv_", values.is_migrated_zqv_);
    ReadMember(json, "zqv_channel_name_", values.zqv_channel_name_);
}

std::wstring CSettingMgr::GetFilePath() {
    return store_detail::SaveFilePath(L"setting.dat");
}

bool CSettingMgr::Init() {
    FUNC_TRACE();
    // A save still being written is read whole.
    WaitSaved();
    const std::wstring path = GetFilePath();
    // A link, FIFO or device at the path counts as a file: it is moved aside below, unread. A folder there
    // is no settings file (nothing can be saved over it either).
    std::error_code absent;
    // symlink_status does not follow a link, so a link is classed by itself, not by its target.
    const std::filesystem::file_type type =
        std::filesystem::symlink_status(std::filesystem::path(PULIB::WideToUtf8(path)), absent).type();
    if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::directory) {
        // Migrate fills values_ from the older files when they exist and then saves; Init reports
        // success either way.
        Migrate();
        return true;
    }
    // The lock is held for the load and parse so that no reader sees values_ half filled.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    if (!Load(text, true) || text.empty()) {
        TLOGE("setting.dat data is empty.");
        MoveAside(path);
        return false;
    }
    // Both failures move the file aside and return false. The values stay in memory as they are,
    // and the next save writes a new file.
    if (!model_from_jsonstr(text, values_)) {
        TLOGE("json format illegal. ");
        MoveAside(path);
        return false;
    }
    return true;
}

void CSettingMgr::MoveAside(const std::wstring& path) {
    const std::string from = PULIB::WideToUtf8(path);
    // Example: setting.dat goes to setting.dat.bad in the same folder; a rename error is only
    // logged, and the file stays in place.
    const std::string to = from + ".bad";
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        TLOGE("setting.dat cannot be moved aside to %s: %s", to.c_str(), error.message().c_str());
    else
        TLOGW("setting.dat kept as %s; the next save writes a new one", to.c_str());
}

// Save is Commit under the lock: the write is scheduled, not awaited; call WaitSaved to wait for
// it.
void CSettingMgr::Save() {
    FUNC_TRACE();
    std::unique_lock<std::mutex> lock(mutex_);
    Commit();
}

std::string CSettingMgr::Serialise() const {
    nlohmann::json json;
    // An empty result is how a failed conversion is reported, and HandOver treats it as a failed
    // save.
    if (!model_to_json(json, values_))
        return {};
    // Replacing bad UTF-8 instead of refusing it keeps a text that is not UTF-8 from stopping every later
    // save.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CSettingMgr::CSettingMgr() {
    // The log is made first so that it is destroyed last: saves still waiting are written, and a failure
    // logged, when the process-wide instance is destroyed at exit.
    timber::Forest::instance();
}

void CSettingMgr::LogWriteFailure(const std::string& path, bool, int error) {
    TLOGE("setting.dat write failed. path=%s error=%d", path.c_str(), error);
}

// Every caller holds mutex_, so the text serialised here matches values_ at the moment of the
// change. An invalid future means nothing was scheduled, because the text was empty or could not
// be encoded.
std::shared_future<int> CSettingMgr::HandOver() {
    const std::wstring path = GetFilePath();
    const std::string text = Serialise();
    const std::wstring folder = PULIB::GetParentDir(path);
    if (!PULIB::IsDirExist(folder))
        PULIB::CreateDirs(folder);
    PULIB::CByteBuffer encoded;
    // Handed over under the mutex, so the file takes the changes in their order; the writer coalesces the
    // ones that pile up and writes with the mutex released.
    if (text.empty() || !EncodeBuffer(text, encoded))
        return {};
    return writer_.Schedule(PULIB::WideToUtf8(path),
                            std::string(reinterpret_cast<const char*>(encoded.data), encoded.size));
}

std::shared_future<int> CSettingMgr::HandOverForOutcome() {
    std::shared_future<int> saved = HandOver();
    // Callers that wait on the outcome always get a valid future: a failed hand-over gives one
    // already holding -1.
    if (saved.valid())
        return saved;
    TLOGE("setting.dat save failed. path=%s", PULIB::WideToUtf8(GetFilePath()).c_str());
    std::promise<int> failed;
    failed.set_value(-1);
    return failed.get_future().share();
}

bool CSettingMgr::Commit() {
    // Not waited for: the UI thread saves here, and a slow disk must not freeze the window. The writer logs
    // a write that fails; the values stay in memory and go with the next save.
    if (HandOver().valid())
        return true;
    TLOGE("setting.dat save failed. path=%s", PULIB::WideToUtf8(GetFilePath()).c_str());
    return false;
}

bool CSettingMgr::WaitSaved() {
    // True only when WaitIdle reports 0; SaveAnnInfo uses the same 0 for a save that had nothing
    // to do.
    return writer_.WaitIdle() == 0;
}

void CSettingMgr::SetMigrationSources(IniMgr* ini, CConfigMgr* config) {
    // Migrate reads these under the same mutex; null means the process-wide instance is used.
    std::lock_guard<std::mutex> lock(mutex_);
    ini_source_ = ini;
    config_source_ = config;
}

void CSettingMgr::Migrate() {
    FUNC_TRACE();
    IniMgr* ini_source;
    CConfigMgr* config_source;
    {
        // The sources are copied under the lock, which is then released so the steps below can
        // take it one at a time.
        std::lock_guard<std::mutex> lock(mutex_);
        ini_source = ini_source_;
        config_source = config_source_;
    }
    std::vector<std::wstring> old_files;

    const IniMgr& ini = ini_source != nullptr ? *ini_source : IniMgr::GetInstance();
    if (ini.IsFileExist()) {
        std::string language;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            values_.ann_info_md5_ = PULIB::WideToUtf8(ini.GetAnnImageMd5());
            values_.ann_image_size_ = ini.GetAnnImageSize();
            values_.setting_close_ = ini.GetSettingClose();
            values_.auto_start_ = ini.GetAutoStart();
            // The speed limit value is carried over only when DownloadSpeed is 1; any other mode
            // stores 0.
            values_.download_spped_value_ = ini.GetDownloadSpeed() == 1 ? ini.GetDownloadSpeedValue() : 0;
            values_.cur_language_ = language = PULIB::WideToUtf8(ini.GetCurLanguage());
            values_.user_crash_guid_ = PULIB::WideToUtf8(ini.GetUserCrashGuid());
        }
        // The host stores it through SaveCurLanguage (no write: the value is in place) and in the registry.
        if (!language.empty())
            lau::GetStoreHost()->SaveLastLangName(language);
        old_files.push_back(ini.GetFilePath());
    }

    // Game path, version and code come from config.ini only; setting.ini's game_path is not
    // carried over.
    const CConfigMgr& config = config_source != nullptr ? *config_source : CConfigMgr::GetInstance();
    if (config.IsConfigExist()) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.game_path_ = PULIB::WideToUtf8(config.GetGamePath());
        values_.game_version_ = PULIB::WideToUtf8(config.GetGameVersion());
        values_.game_ver_code_ = config.GetGameVerCode();
        old_files.push_back(config.GetConfigIniPath());
    }

    // The older files go only once the new one is on disk: this one save is waited for (start-up, before
    // any window).
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Commit())
        return;  // the older files stay, so the next start migrates again
    // The lock is released for the wait so that other threads' saves are not blocked behind the
    // disk.
    lock.unlock();
    const bool saved = WaitSaved();
    lock.lock();
    if (!saved) {
        TLOGE("setting.dat save failed. path=%s", PULIB::WideToUtf8(GetFilePath()).c_str());
        return;
    }
    std::string stored;
    // The read-back is compared with a fresh Serialise of values_, so a change made by another
    // thread during the wait also counts as a mismatch and keeps the older files.
    if (!Load(stored, true) || stored != Serialise()) {
        TLOGE("setting.dat does not read back; setting.ini and config.ini are kept");
        return;
    }
    for (const std::wstring& file : old_files)
        PULIB::RemoveFile(file.c_str());
}

template <typename T>
void CSettingMgr::SaveIfChanged(T SettingValues::*field, T value) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An equal value triggers no commit, so repeated calls with the same value schedule no writes.
    if (values_.*field == value)
        return;
    values_.*field = std::move(value);
    // Commit runs with the lock still held, so the serialised text holds this change and every
    // earlier one.
    Commit();
}

std::shared_future<int> CSettingMgr::SaveGameInfo(const std::string& path, const std::string& version,
                                                  std::int32_t ver_code) {
    FUNC_TRACE();
    std::unique_lock<std::mutex> lock(mutex_);
    // All three values are set and saved together even when unchanged, and the caller can wait on
    // the returned future for the outcome.
    values_.game_path_ = path;
    values_.game_version_ = version;
    values_.game_ver_code_ = ver_code;
    return HandOverForOutcome();
}

std::shared_future<int> CSettingMgr::SaveGameInfo(const std::wstring& path, const std::wstring& version,
                                                  std::int32_t ver_code) {
    FUNC_TRACE();
    // The texts are converted to UTF-8 and forwarded, so both forms share one lock and one save.
    return SaveGameInfo(PULIB::WideToUtf8(path), PULIB::WideToUtf8(version), ver_code);
}

void CSettingMgr::SaveToolbarNode(const std::string& lang, const ImageNodeInfo& info) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Unlike SaveIfChanged, these setters always commit, even when info equals the stored entry.
    values_.toolbar_node_map_[lang] = info;
    Commit();
}

void CSettingMgr::SaveNavigationLinkNode(const std::string& lang, const ImageNodeInfo& info) {
    std::unique_lock<std::mutex> lock(mutex_);
    values_.navigationlink_node_map_[lang] = info;
    Commit();
}

void CSettingMgr::SaveBgImgInfo(const std::string& lang, const CachedResInfo& info) {
    std::unique_lock<std::mutex> lock(mutex_);
    values_.bg_img_lang_map_[lang] = info;
    Commit();
}

void CSettingMgr::SaveGamePath(const std::wstring& path) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::game_path_, PULIB::WideToUtf8(path));
}

void CSettingMgr::SaveGameVersion(const std::string& version) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::game_version_, version);
}

void CSettingMgr::SaveGameVerCode(std::int64_t ver_code) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::game_ver_code_, ver_code);
}

void CSettingMgr::SaveAnnInfoMd5(const std::string& md5) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::ann_info_md5_, md5);
}

void CSettingMgr::SaveAnnDisplayType(std::int64_t type) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::ann_display_type_, type);
}

std::shared_future<int> CSettingMgr::SaveAnnInfo(const std::string& md5, std::int64_t display_type) {
    FUNC_TRACE();
    std::lock_guard<std::mutex> lock(mutex_);
    // When both are equal, nothing is scheduled and the future is already ready with 0.
    if (values_.ann_info_md5_ == md5 && values_.ann_display_type_ == display_type) {
        std::promise<int> unchanged;
        unchanged.set_value(0);
        return unchanged.get_future().share();
    }
    values_.ann_info_md5_ = md5;
    values_.ann_display_type_ = display_type;
    // The md5 and display type go out in one save that the caller can wait for.
    return HandOverForOutcome();
}

void CSettingMgr::SaveAnnImageSize(std::int32_t size) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::ann_image_size_, size);
}

void CSettingMgr::SaveSettingClose(std::int32_t value) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::setting_close_, value);
}

void CSettingMgr::SaveAutoStart(std::int32_t value) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::auto_start_, value);
}

void CSettingMgr::SaveDownloadSpeedValue(std::int32_t value) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::download_spped_value_, value);
}

void CSettingMgr::SaveCurLanguage(const std::string& code) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::cur_language_, code);
}

void CSettingMgr::SaveUserCrashGuid(const std::string& guid) {
    FUNC_TRACE();
    SaveIfChanged(&SettingValues::user_crash_guid_, guid);
}

void CSettingMgr::SaveZqvChannelName(const std::string& name) {
    SaveIfChanged(&SettingValues::zqv_channel_name_, name);
}

void CSettingMgr::SaveIsMigratedZqv(bool migrated) {
    SaveIfChanged(&SettingValues::is_migrated_zqv_, migrated);
}

void CSettingMgr::RemoveToolbarNode(const std::string& lang) {
    std::unique_lock<std::mutex> lock(mutex_);
    // erase returns the count removed, so an unknown lang commits nothing.
    if (values_.toolbar_node_map_.erase(lang) > 0)
        Commit();
}

void CSettingMgr::RemoveNavigationLinkNode(const std::string& lang) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (values_.navigationlink_node_map_.erase(lang) > 0)
        Commit();
}

void CSettingMgr::RemoveBgImgInfo(const std::string& lang) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (values_.bg_img_lang_map_.erase(lang) > 0)
        Commit();
}

std::wstring CSettingMgr::GetGamePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return PULIB::Utf8ToWide(values_.game_path_);
}

bool CSettingMgr::IsGamePathExist() const {
    const std::wstring path = GetGamePath();
    // An empty path gives false without a disk check.
    return !path.empty() && PULIB::IsDirExist(path);
}

bool CSettingMgr::HasGameVerCode() const {
    // A code of 0 or below counts as none.
    return GetGameVerCode() > 0;
}

std::wstring CSettingMgr::GetDefaultPathForGame() const {
    FUNC_TRACE();
    // The default folder is derived from the app name in init.dat, so CLauncherInitMgr must be
    // initialised first.
    return store_detail::DefaultGamePathFor(CLauncherInitMgr::GetInstance().GetAppName());
}

ImageNodeInfo CSettingMgr::GetToolbarNode(const std::string& lang) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] adds a default entry for an unknown lang, which stays in values_ and goes into
    // the next save.
    return values_.toolbar_node_map_[lang];
}

ImageNodeInfo CSettingMgr::GetNavigationLinkNode(const std::string& lang) {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.navigationlink_node_map_[lang];
}

// An unknown lang is inserted here in the same way as in GetToolbarNode.
CachedResInfo CSettingMgr::GetBgImgInfo(const std::string& lang) {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.bg_img_lang_map_[lang];
}

bool CSettingMgr::IsBgImgExist() {
    const CachedResInfo info = GetBgImgInfo(lau::GetStoreHost()->CurrentLanguage());
    const std::wstring path = PULIB::Utf8ToWide(info.path_);
    // With display_mode_ 0 only the file at path_ is checked. Otherwise the launcher_bg_frame
    // files in path_'s folder are counted, and the count must be above zero and equal
    // frames_count_: 12 files for 12 frames passes, 11 fails.
    if (info.display_mode_ == 0)
        return PULIB::IsFile(path.c_str());
    const int count = PULIB::CountFiles(PULIB::GetParentDir(path), L"launcher_bg_frame*");
    return count > 0 && count == info.frames_count_;
}

template <typename T>
T CSettingMgr::Read(T SettingValues::*field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The method returns a copy made under the lock, so the caller never sees values_ mid-change.
    return values_.*field;
}

std::int64_t CSettingMgr::GetGameVerCode() const {
    return Read(&SettingValues::game_ver_code_);
}

std::string CSettingMgr::GetGameVersion() const {
    return Read(&SettingValues::game_version_);
}

std::string CSettingMgr::GetAnnInfoMd5() const {
    return Read(&SettingValues::ann_info_md5_);
}

std::int64_t CSettingMgr::GetAnnDisplayType() const {
    return Read(&SettingValues::ann_display_type_);
}

std::int32_t CSettingMgr::GetAnnImageSize() const {
    return Read(&SettingValues::ann_image_size_);
}

std::int32_t CSettingMgr::GetSettingClose() const {
    return Read(&SettingValues::setting_close_);
}

std::int32_t CSettingMgr::GetAutoStart() const {
    return Read(&SettingValues::auto_start_);
}

std::int32_t CSettingMgr::GetDownloadSpeedValue() const {
    return Read(&SettingValues::download_spped_value_);
}

std::string CSettingMgr::GetCurLanguage() const {
    return Read(&SettingValues::cur_language_);
}

std::string CSettingMgr::GetUserCrashGuid() const {
    return Read(&SettingValues::user_crash_guid_);
}

bool CSettingMgr::IsMigratedZqv() const {
    return Read(&SettingValues::is_migrated_zqv_);
}

std::string CSettingMgr::GetZqvChannelName() const {
    return Read(&SettingValues::zqv_channel_name_);
}

SettingValues CSettingMgr::GetValues() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is a whole copy that is consistent across fields, unlike a series of single getters.
    return values_;
}
