#pragma once
// Shortcuts: Desktop Entry files ("<name>.desktop", desktop_entry.h) that start a program with
// arguments, where Windows had ".lnk" shell links.
//
// A shortcut file holds Type=Application, Name (the file's name without ".desktop"), Exec (the target
// and the arguments, split and quoted by the rule of command_line.h), and when given Path (working
// folder), Icon and Comment (description), then Terminal=false. The file is replaced whole (atomic_file.h)
// and made executable by its owner, as desktops ask of launchers they show; its folder must exist.
// Nothing is written when any value holds a line feed or other control character.
//
// Names: a link name ending in ".lnk" (any case) loses it and gains ".desktop" ("Game.lnk" gives
// "Game.desktop"), as does any other name not ending in ".desktop". Without a link name the file is
// named after the target's file name without its extension ("/opt/x/game.x86_64" gives
// "game.desktop"). A name that is empty, ".", "..", holds "/" or "\", or a target without any folder
// part writes nothing.
//
// Reading back: GetShortcutTarget, GetShortcutArguments and GetShortcutCommandLine read Exec again; the
// arguments come back joined by JoinCommandLine, so they split into the same words that were written.
//
// Windows' hot key and show command have no meaning in a Desktop Entry and are ignored. There are no
// icon handles: GetFileIcon gives null and DestroyFileIcon false.
//
// The functions keep no state, may run on any thread, never log and never throw.

#include <cstdint>
#include <string>

namespace PULIB {

using HICON = void*;

// Writes "<folder>/<name>.desktop" (see above). target null: the running program. false when folder is
// null, the name or a value is refused, or the file cannot be written.
bool CreateShortcut(const wchar_t* target, const wchar_t* folder, const wchar_t* link_name,
                    const wchar_t* working_dir, const wchar_t* arguments, const wchar_t* icon_path,
                    uint16_t hotkey, const wchar_t* description, int show_cmd);
// CreateShortcut into the user's desktop folder (GetDesktopDir) named link_name, with the working folder
// the target's folder, and icon_path only when that file exists.
bool CreateDesktopShortcut(const wchar_t* target, const wchar_t* arguments, const wchar_t* link_name,
                           const wchar_t* icon_path);
// Sets the Icon of an existing shortcut file, keeping its other keys; true when the file was saved.
// false when either text is empty, the file cannot be read or is no Desktop Entry, or the icon path
// holds a control character.
bool SetShortcutIcon(const std::wstring& link_path, const std::wstring& icon_path);
// The program of the shortcut's Exec; empty when the file cannot be read or has no Exec.
std::wstring GetShortcutTarget(std::wstring link_path);
// The arguments after the program, joined by JoinCommandLine; empty when there are none.
std::wstring GetShortcutArguments(std::wstring link_path);
// The target, one blank, then the arguments (the blank also when there are none).
std::wstring GetShortcutCommandLine(std::wstring link_path);

// The file name a shortcut gets (see above); empty when the name is refused. link_name may be null.
std::wstring ShortcutFileName(const wchar_t* link_name, const std::wstring& target);

HICON GetFileIcon(const wchar_t* path);
bool DestroyFileIcon(HICON icon);

}  // namespace PULIB
