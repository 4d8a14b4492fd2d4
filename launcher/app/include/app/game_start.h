#pragma once
// Starting the game (and the other programs the launcher starts), and the hand-over to the publisher's
// other game platform. The application object's runGame and CheckAndRunZqvProcess forward here.
//
// Threads: both run on the calling thread and keep no state between calls; runGame may run on any
// thread, CheckAndRunZqvProcess runs during start-up or on the UI thread (it reads and writes the data
// stores). Nothing here throws.

#include <string>

#include "pulib/process.h"

namespace GAMELAUNCHER {

// Starts the program at path with parameters, one text split by the rule of pulib/command_line.h (never
// through a shell), in folder (empty: the caller's). The caller owns the handle. On failure returns an
// empty handle and stores the shell error code (pulib/shell.h: 2 no such program, 3 no such folder,
// 5 access denied, 11 not a program) through error when it is not null; on success error is left as it
// is.
PULIB::ProcessHandle runGame(const std::wstring& path, const std::wstring& parameters,
                             const std::wstring& folder, int* error);

// Hands the user over to the other platform of channel_name when it is installed: reads its program from
// HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZQV_<channel>_is1" value "DisplayIcon" and
// starts it in the program folder with the arguments "--source=1", "--gameId=<game_id of init.dat>",
// "--gamePath=<stored game folder>" and "--envId=<vorn_env_id of ver.dat>". Once it has started, deletes
// the launcher's desktop entry "<LinkName>.desktop" (LinkName from the launcher's uninstall key
// "{<vorn_env_id>}_is1"; only inside the desktop folder) and records the move in the settings
// (is_migrated_zqv_ true, zqv_channel_name_ the channel), and returns true: the caller ends the launcher.
//
// False, with everything left as it was, when the channel is empty or not a plain name (IsZqvChannelName),
// when the platform is not installed (no value, or no file there), and when its program cannot be
// started (logged); start-up then goes on.
bool CheckAndRunZqvProcess(const std::string& channel_name);

// Whether name may stand in a registry key name: one or more of A-Z, a-z, 0-9, "_", "." and "-".
bool IsZqvChannelName(const std::string& name);

// The parameter text for the other platform, each value quoted as the command-line rule needs, with the
// trailing blank of the original format.
std::wstring BuildZqvCommandLine(const std::string& game_id, const std::wstring& game_path,
                                 const std::string& env_id);

// The user's desktop folder: what "xdg-user-dir DESKTOP" prints (an absolute path), else $HOME/Desktop;
// empty without a home folder. Waits at most a few seconds for xdg-user-dir.
std::wstring GetDesktopDir();

}  // namespace GAMELAUNCHER
