#pragma once
// The two actions of the settings window that reach beyond its controls: clearing the saved login and
// taking the folder of a game that is already installed. The window (home/set_wnd.h) runs the boxes
// around them.
//
// Saved login: under "<user folder>.vantor/" the environment cache "<vorn_env_id>/cache", the application
// folder "<app_id>" and the login file "cache/acif.dat". The two ids name folders only when each is one
// plain name (A-Z a-z 0-9 "._-", not "." or ".."); another id skips its folder with an error line, so no
// id can point the removal outside ".vantor". The application id comes from the server, so it must also
// name nothing the launcher keeps there itself (IsLauncherOwnName: "launcher", "run", "cache", "cfg.data"
// or the environment id); such an id clears nothing and is logged. ClearLoginFolders renames each existing
// folder to its path followed by the minutes since 1970 (never over something already there), then removes it
// under that name without following links; a rename or existence test that fails ends the task.
//
// Located game: TakeLocatedGame checks for init.dat's program file in the folder; with it, it records the
// folder, the version and version code (from the folder's ver.dat, or "test" and 9999999 when the
// developer override switches the game check off), tells the telemetry hub the version (not with the
// override), stores the folder as the game folder and forgets any interrupted upgrade.
//
// Threads: ClearLoginFolders runs on a worker; TakeLocatedGame on the UI thread.

#include <cstdint>
#include <string>

#include "home/setting_wnd_ctrl.h"

namespace lau {

struct LoginFolders {
    std::wstring base;        // "<user folder>.vantor/"
    std::wstring env_cache;   // empty when vorn_env_id is refused
    std::wstring app_folder;  // empty when app_id is refused
    std::wstring login_file;
};

bool IsPlainFolderName(const std::string& name);
// True when name is one of the launcher's own entries under ".vantor/" or the environment id.
bool IsLauncherOwnName(const std::string& name, const std::string& vorn_env_id);
LoginFolders GetLoginFolders(const std::wstring& user_dir, const std::string& app_id,
                             const std::string& vorn_env_id);
// Whole minutes since 1970-01-01 00:00 UTC now.
std::int64_t MinutesSinceEpoch();
// Clears the environment cache, then the application folder (an empty path is skipped).
void ClearLoginFolders(const LoginFolders& folders, std::int64_t minutes);

// False (nothing stored) when the program file is not in folder.
bool TakeLocatedGame(const std::wstring& folder, const SetWndHost& host);

}  // namespace lau
