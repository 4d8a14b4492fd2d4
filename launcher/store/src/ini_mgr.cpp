/*
 * IniMgr keeps the values of setting.ini in fields. The constructor loads them once through Init.
 * Each Save method updates its field and, only when the value differs, rewrites that one key.
 * Every write and every generic Read loads the file afresh into a local IniFile, so keys the
 * manager does not hold are kept and no document is cached between calls. Texts go to the file as
 * UTF-8 and integers as decimal text; reads go through ProfileInt and ProfileText.
 */
#include "store/ini_mgr.h"

#include "ini_file.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "store_paths.h"
#include "timber/timber.h"

using store_detail::IniFile;

IniMgr::IniMgr() : path_(store_detail::SaveFilePath(L"setting.ini")) {
    Init();
}

void IniMgr::Init() {
    FUNC_TRACE();
    IniFile ini;
    // When the file is missing or unreadable, Init returns before any field is set, so each field
    // keeps the value it was constructed with.
    switch (ini.Load(path_)) {
        case IniFile::LoadResult::kMissing:
            TLOGI("setting.ini is not exist. path=%s", PULIB::WideToUtf8(path_).c_str());
            return;
        case IniFile::LoadResult::kUnreadable:
            TLOGE("setting.ini cannot be read. path=%s", PULIB::WideToUtf8(path_).c_str());
            return;
        case IniFile::LoadResult::kOk:
            break;
    }
    using store_detail::ProfileInt;
    using store_detail::ProfileText;
    game_path_ = ProfileText(ini, "General", "game_path", kTextBuffer);
    bg_image_md5_ = ProfileText(ini, "HomeBgImg", "Md5", kTextBuffer);
    bg_image_ver_ = ProfileText(ini, "HomeBgImg", "Ver", kTextBuffer);
    ann_image_md5_ = ProfileText(ini, "AnnImageInfo", "ann_image_md5", kTextBuffer);
    ann_image_size_ = ProfileInt(ini, "AnnImageInfo", "ann_image_size", 0);
    // Integer keys default to 0 when they are absent or empty, as ProfileInt gives.
    auto_start_ = ProfileInt(ini, "Setting", "AutoStart", 0);
    setting_close_ = ProfileInt(ini, "Setting", "CloseSet", 0);
    download_speed_ = ProfileInt(ini, "Setting", "DownloadSpeed", 0);
    download_speed_value_ = ProfileInt(ini, "Setting", "DownloadSpeedValue", 0);
    cur_language_ = ProfileText(ini, "Setting", "Language", kTextBuffer);
    user_crash_guid_ = ProfileText(ini, "General", "user_crash_guid", kTextBuffer);
}

bool IniMgr::IsFileExist() const {
    return PULIB::IsFile(path_.c_str());
}

bool IniMgr::WriteKey(const char* section, const char* key, const std::string& value) {
    IniFile ini;
    // A missing file is written from an empty document, which creates it; only an unreadable one
    // is left alone, as the LoadResult contract requires.
    if (ini.Load(path_) == IniFile::LoadResult::kUnreadable) {
        TLOGE("setting.ini cannot be read, not written. path=%s", PULIB::WideToUtf8(path_).c_str());
        return false;
    }
    // Loading right before the change keeps whatever else the file holds, including keys written
    // since Init.
    ini.SetText(section, key, value);
    if (!ini.Save(path_)) {
        TLOGE("setting.ini write failed. path=%s", PULIB::WideToUtf8(path_).c_str());
        return false;
    }
    return true;
}

void IniMgr::SaveText(std::wstring& field, const std::wstring& value, const char* section, const char* key) {
    // The field takes the new value before the write and keeps it even when WriteKey fails; an
    // equal value writes nothing.
    if (field == value)
        return;
    field = value;
    WriteKey(section, key, PULIB::WideToUtf8(value));
}

void IniMgr::SaveInt(std::int32_t& field, std::int32_t value, const char* section, const char* key) {
    if (field == value)
        return;
    field = value;
    WriteKey(section, key, std::to_string(value));
}

void IniMgr::SaveGamePath(const std::wstring& value) {
    FUNC_TRACE();
    SaveText(game_path_, value, "General", "game_path");
}

void IniMgr::SaveBgImageMd5(const std::wstring& value) {
    FUNC_TRACE();
    SaveText(bg_image_md5_, value, "HomeBgImg", "Md5");
}

void IniMgr::SaveBgImageVer(const std::wstring& value) {
    FUNC_TRACE();
    SaveText(bg_image_ver_, value, "HomeBgImg", "Ver");
}

void IniMgr::SaveAnnImageMd5(const std::wstring& value) {
    FUNC_TRACE();
    SaveText(ann_image_md5_, value, "AnnImageInfo", "ann_image_md5");
}

void IniMgr::SaveAnnImageSize(std::int32_t value) {
    FUNC_TRACE();
    SaveInt(ann_image_size_, value, "AnnImageInfo", "ann_image_size");
}

void IniMgr::SaveSettingClose(std::int32_t value) {
    FUNC_TRACE();
    SaveInt(setting_close_, value, "Setting", "CloseSet");
}

void IniMgr::SaveAutoStart(std::int32_t value) {
    FUNC_TRACE();
    SaveInt(auto_start_, value, "Setting", "AutoStart");
}

void IniMgr::SaveDownloadSpeed(std::int32_t value) {
    FUNC_TRACE();
    SaveInt(download_speed_, value, "Setting", "DownloadSpeed");
}

void IniMgr::SaveDownloadSpeedValue(std::int32_t value) {
    FUNC_TRACE();
    SaveInt(download_speed_value_, value, "Setting", "DownloadSpeedValue");
}

void IniMgr::SaveCurLanguage(const std::wstring& value) {
    FUNC_TRACE();
    SaveText(cur_language_, value, "Setting", "Language");
}

void IniMgr::SaveUserCrashGuid(const std::wstring& value) {
    FUNC_TRACE();
    SaveText(user_crash_guid_, value, "General", "user_crash_guid");
}

std::int32_t IniMgr::ReadInt(const std::string& section, const std::string& key) const {
    IniFile ini;
    // The load result is not checked: a missing or unreadable file leaves an empty document, so
    // the result is 0.
    ini.Load(path_);
    return store_detail::ProfileInt(ini, section.c_str(), key.c_str(), 0);
}

std::wstring IniMgr::ReadString(const std::string& section, const std::string& key) const {
    IniFile ini;
    ini.Load(path_);
    // Takes the same path as ReadInt, with an empty text as the fallback and kGenericTextBuffer as
    // the length limit.
    return store_detail::ProfileText(ini, section.c_str(), key.c_str(), kGenericTextBuffer);
}

std::string IniMgr::ReadStringUtf8(const std::string& section, const std::string& key) const {
    return PULIB::WideToUtf8(ReadString(section, key));
}

std::string IniMgr::ReadStringAnsi(const std::string& section, const std::string& key) const {
    return PULIB::WideToAnsi(ReadString(section, key));
}

bool IniMgr::WriteInt(const std::string& section, const std::string& key, std::int32_t value) {
    return WriteKey(section.c_str(), key.c_str(), std::to_string(value));
}

bool IniMgr::WriteStringUtf8(const std::string& section, const std::string& key, const std::string& value) {
    return WriteKey(section.c_str(), key.c_str(), value);
}

bool IniMgr::WriteString(const std::string& section, const std::string& key, const std::wstring& value) {
    // WriteStringUtf8 passes its bytes through unchanged; this method converts from wide text
    // first.
    return WriteKey(section.c_str(), key.c_str(), PULIB::WideToUtf8(value));
}
