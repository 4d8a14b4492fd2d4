#pragma once
// CConfigMgr: the older game configuration file save/config.ini in the program folder, in which earlier
// launchers kept the installed game's folder and version. The current launcher reads it only in the
// one-time migration of the settings store (CSettingMgr::Migrate), which then deletes it.
//
// Section "General", keys matched without regard to letter case:
//   game_version   text                        default empty
//   game_ver       decimal integer             absent reads "-1"; read as a stream extraction reads an
//                                              int ("42abc" gives 42, "abc" gives 0)
//   game_path      text                        default empty
// Texts are UTF-8 (a UTF-8 signature is skipped); ANSI is UTF-8 on this system, so bytes that are not
// UTF-8 read as U+FFFD. Other sections and keys stay in the file when it is saved.
//
// The instance reads the file when it is first used (Init with an empty path). When no file is there it
// logs "ini load failed:%s." and creates it empty (holding only the UTF-8 signature; nothing when the
// save folder is missing). A file that is there but cannot be read is logged the same way and never
// replaced. Save reads the file again, replaces the three keys and writes it with the UTF-8 signature,
// atomically; a failed write is logged.
//
// Threads: used during start-up by the migration only. No lock.

#include <cstdint>
#include <string>

#include "pulib/single_singleton.h"

class CConfigMgr : public PULIB::CSingleSingleton<CConfigMgr> {
public:
    // Sets the path (empty: GetModuleDir() + "/save/config.ini") and reads the file.
    void Init(const std::wstring& path);
    // A file (not a folder) is at the path.
    bool IsConfigExist() const;
    std::wstring GetConfigIniPath() const { return path_; }

    std::wstring GetGameVersion() const { return game_version_; }
    std::int32_t GetGameVerCode() const { return game_ver_; }
    std::wstring GetGamePath() const { return game_path_; }

    // Writes the three values into the file.
    void Save();
    // Sets all three values, then saves.
    void SaveData(const std::wstring& version, std::int32_t ver_code, const std::wstring& game_path);
    // Each saves only when the value changes.
    void SetGameVersion(const std::wstring& version);
    void SetGameVerCode(std::int32_t ver_code);
    void SetGamePath(const std::wstring& game_path);

    // Whether the game's executable ("exe_name" of the product configuration) is in the game folder;
    // false when the name is empty ("game exe name is empty."), the version code is below 1 or no folder
    // is stored.
    bool IsGameInstalled() const;
    // "<program folder>/<app_name> Game/game"; "Launcher" stands in for an empty product name ("app name
    // is empty.").
    static std::wstring GetDefaultPathForGame();

protected:
    friend class PULIB::CSingleSingleton<CConfigMgr>;
    CConfigMgr();
    ~CConfigMgr() = default;

private:
    template <typename T>
    void SaveIfChanged(T& field, const T& value);

    std::wstring path_;
    std::wstring game_version_;
    std::int32_t game_ver_ = -1;
    std::wstring game_path_;
};
