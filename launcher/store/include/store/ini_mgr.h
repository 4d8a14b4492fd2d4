#pragma once
// IniMgr: the older settings file save/setting.ini in the program folder, kept by earlier launchers. The
// current launcher reads it only in the one-time migration of the settings store (CSettingMgr::Migrate),
// which then deletes it.
//
// The file is an ini text in UTF-8 (a UTF-8 signature is skipped; ANSI is UTF-8 on this system, so bytes
// that are not UTF-8 read as U+FFFD). Section and key names match without regard to letter case. Values
// read as the Windows profile functions read them: texts through a buffer of kTextBuffer characters (a
// longer text is cut to kTextBuffer - 1 characters; one pair of enclosing quotes is removed), integers as
// leading blanks, sign and decimal digits up to the first other character (0 when none; an empty value
// gives the default).
//
// Keys: General/game_path, HomeBgImg/Md5, HomeBgImg/Ver, AnnImageInfo/ann_image_md5 (texts);
// AnnImageInfo/ann_image_size, Setting/AutoStart, Setting/CloseSet, Setting/DownloadSpeed,
// Setting/DownloadSpeedValue (integers, default 0); Setting/Language, General/user_crash_guid (texts).
// A missing file or key leaves the empty text or 0.
//
// Writers store a changed value and write that one key into the file (read again first, so the rest of
// the file stays; saved with the UTF-8 signature and replaced atomically; the folder is not created). A
// file that is there but cannot be read is never replaced. A failed write is logged; the value stays in
// memory.
//
// Threads: the instance is built on first use and read during start-up by the migration only. No lock.

#include <cstdint>
#include <string>

#include "pulib/single_singleton.h"

class IniMgr : public PULIB::CSingleSingleton<IniMgr> {
public:
    static constexpr std::size_t kTextBuffer = 2600;        // the keys above
    static constexpr std::size_t kGenericTextBuffer = 260;  // the generic accessors

    // Reads every key; a missing file logs one information line and leaves every value as it was.
    void Init();
    // A file (not a folder) is at the path.
    bool IsFileExist() const;
    std::wstring GetFilePath() const { return path_; }

    std::wstring GetGamePath() const { return game_path_; }
    std::wstring GetBgImageMd5() const { return bg_image_md5_; }
    std::wstring GetBgImageVer() const { return bg_image_ver_; }
    std::wstring GetAnnImageMd5() const { return ann_image_md5_; }
    std::int32_t GetAnnImageSize() const { return ann_image_size_; }
    std::int32_t GetSettingClose() const { return setting_close_; }
    std::int32_t GetAutoStart() const { return auto_start_; }
    std::int32_t GetDownloadSpeed() const { return download_speed_; }  // the limit is on only at exactly 1
    std::int32_t GetDownloadSpeedValue() const { return download_speed_value_; }
    std::wstring GetCurLanguage() const { return cur_language_; }
    std::wstring GetUserCrashGuid() const { return user_crash_guid_; }

    void SaveGamePath(const std::wstring& value);       // General/game_path
    void SaveBgImageMd5(const std::wstring& value);     // HomeBgImg/Md5
    void SaveBgImageVer(const std::wstring& value);     // HomeBgImg/Ver
    void SaveAnnImageMd5(const std::wstring& value);    // AnnImageInfo/ann_image_md5
    void SaveAnnImageSize(std::int32_t value);          // AnnImageInfo/ann_image_size
    void SaveSettingClose(std::int32_t value);          // Setting/CloseSet
    void SaveAutoStart(std::int32_t value);             // Setting/AutoStart
    void SaveDownloadSpeed(std::int32_t value);         // Setting/DownloadSpeed
    void SaveDownloadSpeedValue(std::int32_t value);    // Setting/DownloadSpeedValue
    void SaveCurLanguage(const std::wstring& value);    // Setting/Language
    void SaveUserCrashGuid(const std::wstring& value);  // General/user_crash_guid

    // Generic accessors of any key (texts through a kGenericTextBuffer-character buffer).
    std::int32_t ReadInt(const std::string& section, const std::string& key) const;  // default 0
    std::wstring ReadString(const std::string& section, const std::string& key) const;
    std::string ReadStringUtf8(const std::string& section, const std::string& key) const;
    std::string ReadStringAnsi(const std::string& section, const std::string& key) const;   // UTF-8 here
    bool WriteInt(const std::string& section, const std::string& key, std::int32_t value);  // decimal
    bool WriteStringUtf8(const std::string& section, const std::string& key, const std::string& value);
    bool WriteString(const std::string& section, const std::string& key, const std::wstring& value);

protected:
    friend class PULIB::CSingleSingleton<IniMgr>;
    // Builds the path (GetModuleDir() + "/save/setting.ini") and reads the file.
    IniMgr();
    ~IniMgr() = default;

private:
    bool WriteKey(const char* section, const char* key, const std::string& value);
    void SaveText(std::wstring& field, const std::wstring& value, const char* section, const char* key);
    void SaveInt(std::int32_t& field, std::int32_t value, const char* section, const char* key);

    std::wstring path_;
    std::wstring game_path_;
    std::wstring bg_image_md5_;
    std::wstring bg_image_ver_;
    std::wstring ann_image_md5_;
    std::int32_t ann_image_size_ = 0;
    std::int32_t setting_close_ = 0;
    std::int32_t auto_start_ = 0;
    std::int32_t download_speed_ = 0;
    std::int32_t download_speed_value_ = 0;
    std::wstring cur_language_;
    std::wstring user_crash_guid_;
};
