#pragma once
// Starting the program when the user logs in.
//
// An auto-start entry has two parts, kept together by these functions:
// - the registry value of the Run key, named by the caller: the machine Run key
//   (kHkeyLocalMachine "SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Run") or, for the User
//   variants, the user's (kHkeyCurrentUser "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"). Its text is
//   the running program's path in double quotes, two blanks and the caller's arguments unchanged;
// - the XDG autostart file "<user configuration folder>/autostart/<name>.desktop" that the desktop
//   session starts, with the program path and the arguments quoted as the Desktop Entry format requires.
// An entry counts as set only when both exist and the desktop file is not disabled (Hidden=true or
// X-GNOME-Autostart-enabled=false, as desktop settings tools write). Names that cannot be a file name
// (empty, ".", "..", "/", "\" or control characters) are refused, as are command texts longer than
// kRegFormattedTextMax characters.
//
// The User variants also record the choice as "auto_startup" = "1" / "0" in section "General" of
// "config.ini" in the program folder. Both variants share one desktop file; removing one variant keeps
// the file while the other still holds the value.
//
// All functions are stateless and may run on any thread; files are replaced atomically.

#include <string>

#include "pulib/desktop_entry.h"  // DesktopExecValue, which the entries use

namespace PULIB {

bool IsAutoRunSet(std::wstring name);
// True only when the Run value and the desktop file were both written.
bool SetAutoRun(std::wstring arguments, std::wstring name);
// True when the Run value was deleted and no desktop file of that name is left.
bool RemoveAutoRun(std::wstring name);
bool SetUserAutoRun(std::wstring arguments, std::wstring name);
bool RemoveUserAutoRun(std::wstring name);

// Building blocks of the entry, for tests and diagnostics.
// The Run value's text: "\"" program "\"  " arguments.
std::wstring AutoRunCommandText(const std::wstring& program, const std::wstring& arguments);
// The autostart file for a value name; empty when the name cannot be a file name or no configuration
// folder is known.
std::wstring AutostartFilePath(const std::wstring& name);
// Whether a desktop file's text describes an entry that a session would start.
bool IsAutostartEntryActive(const std::string& desktop_file);

}  // namespace PULIB
