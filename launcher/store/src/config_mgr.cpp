/*
 * Reads the game's recorded version, version code and folder from the [General] section of
 * config.ini (the save folder's, unless another path is given) into members when constructed. Each
 * setter changes a member and rewrites the file. A rewrite reloads the file first and sets only
 * the three keys, so any other entries survive. IsGameInstalled and GetDefaultPathForGame combine
 * these values with the names from CLauncherInitMgr.
 */
#include "store/config_mgr.h"

#include "ini_file.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store_paths.h"
#include "timber/timber.h"

using store_detail::IniFile;

CConfigMgr::CConfigMgr() {
    Init(L"");
}

void CConfigMgr::Init(const std::wstring& path) {
    FUNC_TRACE();
    // The constructor passes an empty path, so this default applies to it.
    path_ = path.empty() ? store_detail::SaveFilePath(L"config.ini") : path;
    IniFile ini;
    const IniFile::LoadResult loaded = ini.Load(path_);
    // On any load failure the members keep the values they had.
    if (loaded != IniFile::LoadResult::kOk) {
        TLOGE("ini load failed:%s.", PULIB::WideToUtf8(path_).c_str());
        // Only a missing file is created; one that is there but unreadable may still hold the user's values.
        if (loaded == IniFile::LoadResult::kMissing)
            ini.Save(path_);
        return;
    }
    game_version_ = PULIB::Utf8ToWide(ini.GetText("General", "game_version", ""));
    // An absent key gives -1, which IsGameInstalled treats as not installed.
    game_ver_ = PULIB::StrToInt(ini.GetText("General", "game_ver", "-1"));
    // Text that is not UTF-8 was written in the ANSI code page, which is UTF-8 here: its bad bytes read as
    // U+FFFD either way.
    game_path_ = PULIB::Utf8ToWide(ini.GetText("General", "game_path", ""));
}

bool CConfigMgr::IsConfigExist() const {
    return PULIB::IsFile(path_.c_str());
}

void CConfigMgr::Save() {
    FUNC_TRACE();
    IniFile ini;
    // The file is reloaded so keys this class does not manage are kept. A missing file starts
    // empty and is created by the save below.
    const IniFile::LoadResult loaded = ini.Load(path_);
    if (loaded != IniFile::LoadResult::kOk)
        TLOGE("ini load failed:%s.", PULIB::WideToUtf8(path_).c_str());
    // An unreadable file is never overwritten: the new values stay in memory only.
    if (loaded == IniFile::LoadResult::kUnreadable)
        return;
    ini.SetText("General", "game_version", PULIB::WideToUtf8(game_version_));
    ini.SetText("General", "game_ver", std::to_string(game_ver_));
    ini.SetText("General", "game_path", PULIB::WideToUtf8(game_path_));
    if (!ini.Save(path_))
        TLOGE("ini save failed:%s.", PULIB::WideToUtf8(path_).c_str());
}

void CConfigMgr::SaveData(const std::wstring& version, std::int32_t ver_code, const std::wstring& game_path) {
    FUNC_TRACE();
    game_version_ = version;
    game_ver_ = ver_code;
    game_path_ = game_path;
    Save();
}

template <typename T>
void CConfigMgr::SaveIfChanged(T& field, const T& value) {
    // Equal values skip the disk, so SetGameVerCode(5) called twice writes once.
    if (value == field)
        return;
    field = value;
    Save();
}

void CConfigMgr::SetGameVersion(const std::wstring& version) {
    SaveIfChanged(game_version_, version);
}

void CConfigMgr::SetGameVerCode(std::int32_t ver_code) {
    SaveIfChanged(game_ver_, ver_code);
}

void CConfigMgr::SetGamePath(const std::wstring& game_path) {
    SaveIfChanged(game_path_, game_path);
}

bool CConfigMgr::IsGameInstalled() const {
    FUNC_TRACE();
    const std::string exe_name = CLauncherInitMgr::GetInstance().GetExeName();
    if (exe_name.empty()) {
        TLOGE("game exe name is empty.");
        return false;
    }
    // A code below 1, for example 0 or the default -1, answers false without touching the disk.
    if (game_ver_ < 1 || game_path_.empty())
        return false;
    return PULIB::IsFileExist(game_path_ + L"/" + PULIB::Utf8ToWide(exe_name));
}

std::wstring CConfigMgr::GetDefaultPathForGame() {
    FUNC_TRACE();
    std::string app_name = CLauncherInitMgr::GetInstance().GetAppName();
    if (app_name.empty()) {
        TLOGE("app name is empty.");
        // The fallback name still yields a usable default folder.
        app_name = "Launcher";
    }
    return store_detail::DefaultGamePathFor(app_name);
}
