#pragma once
// Letting the user pick a folder.
//
// BrowseForFolder hands the request to the installed folder picker. By default that is zenity's folder
// dialog, started with an argument vector (never a shell):
//   zenity --file-selection --directory [--title=TITLE] [--filename=START/] [--modal --attach=ID]
// with --modal --attach=ID when the owner window's native id (window seam, window_seam.h) is known. The
// chosen folder is what zenity prints when it exits with 0, accepted only as one absolute path; a
// cancel (exit 1), any other failure, or no zenity on PATH give an empty text. The window toolkit, or a
// test, may install a picker of its own with SetFolderPicker.
//
// zenity is a dialog of the program's own window (StartOwnProcess, process.h): it ends when the program
// ends, however it ends, and EndOwnProcesses (the program's end) closes it at once, so that an end never
// waits for the player to close it; the picker then gives an empty text, as for a cancel. Once the program's
// end has begun no dialog is shown.
//
// A start folder that is given but is not an existing folder gives an empty text at once, whatever the
// picker: no dialog is shown.
//
// Threads: the picker runs on the calling thread and blocks it until the dialog is closed (zenity is tied
// to that thread: it is closed when the thread ends). SetFolderPicker may be called from any thread; a picker
// installed while a dialog is open serves the next request.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "winmsg/message.h"

namespace PULIB {

struct FolderPickerRequest {
    winmsg::Handle owner{};
    uint64_t owner_native_id = 0;  // 0: unknown
    bool has_title = false;
    std::wstring title;
    bool has_start_folder = false;
    std::wstring start_folder;  // an existing folder when has_start_folder
};

// Answers a request with the chosen folder, or an empty text.
using FolderPicker = std::function<std::wstring(const FolderPickerRequest&)>;

// Installs picker for the whole process and returns the one installed before (empty for the default).
// An empty picker restores the default, ZenityFolderPicker.
FolderPicker SetFolderPicker(FolderPicker picker);

// The folder the user chose; empty when cancelled, on failure, or for a missing start folder. title and
// start_folder may be null.
std::wstring BrowseForFolder(winmsg::Handle owner, const wchar_t* title, const wchar_t* start_folder);
// The same; *started (when not null) tells whether a picker could be shown at all: false when the default
// picker cannot start zenity (not installed), so that the caller can say so instead of doing nothing. An
// installed picker, a missing start folder and a program whose end has begun (no dialog is due) count as
// started.
std::wstring BrowseForFolder(winmsg::Handle owner, const wchar_t* title, const wchar_t* start_folder,
                             bool* started);
// BrowseForFolder without a start folder.
std::wstring BrowseForFolderLegacy(const wchar_t* title, winmsg::Handle owner);

// The default picker and its arguments (after the program name "zenity").
std::wstring ZenityFolderPicker(const FolderPickerRequest& request);
std::vector<std::string> ZenityFolderArgs(const FolderPickerRequest& request);

}  // namespace PULIB
