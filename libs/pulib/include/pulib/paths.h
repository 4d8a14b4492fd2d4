#pragma once
// Path texts and special folders.
//
// Paths are wide texts. Paths this system builds use "/" as separator; every function here that looks for
// a separator accepts both "/" and "\" (paths written on Windows still split correctly), and
// NormalizePath turns "\" into "/". Results come back by value (NormalizePath works in place); no function
// reports an error: a missing value gives an empty text. All functions may run on any thread; the two
// cached folders are filled under a lock by their first call.
//
// Trailing separator, by function: GetModuleDir and GetDirPart give a folder without one; GetParentDir,
// GetModuleFolderOf, GetCurrentModuleFolder, AppendBackslash, GetTempDir, GetAppDataParentDir and
// GetAppDataLauncherDir give one. Callers join accordingly: GetModuleDir() + L"/save/setting.dat", but
// GetCurrentModuleFolder() + L"libCrashSight.so". A path that comes from outside is joined only through
// JoinUntrustedPath (pulib/untrusted_path.h).
//
// Where the folders come from on this system:
//   program folder      the folder of /proc/self/exe; the environment variable VANTOR_PROGRAM_DIR, when set
//                       and not empty, replaces it (tests lay out a program folder in a temp folder)
//   user profile        $HOME, else the home folder of the user database
//   temporary folder    $TMPDIR when it is an absolute path, else /tmp
//   application data    $XDG_CONFIG_HOME when absolute, else $HOME/.config        (roaming data)
//   local app data      $XDG_DATA_HOME when absolute, else $HOME/.local/share
//   common app data     the first absolute entry of $XDG_DATA_DIRS, else /usr/local/share
//   program files       /opt
//   drive root          the mount point that holds the path

#include <string>

namespace PULIB {

// A module: any address inside a loaded program or shared library (a function or object of it). Null
// stands for the running program.
using HMODULE = const void*;

// --- Module file and folder --------------------------------------------------------------------------------

// The running program's folder, without a trailing "/"; VANTOR_PROGRAM_DIR overrides it (its trailing
// separators removed). Empty when it cannot be read.
std::wstring GetModuleDir();
// The file name of the module holding the given address ("libc.so.6"); for null the running program's.
std::wstring GetModuleNameOf(HMODULE module);
// The folder of the module holding the given address, with a trailing "/"; for null the program folder
// (GetModuleDir) followed by "/". Empty when the module is unknown.
std::wstring GetModuleFolderOf(HMODULE module);
// The running program's path: GetModuleDir, "/" and its file name. Empty when either is unknown.
std::wstring GetModulePath();
// GetModuleNameOf / GetModuleFolderOf of the module stored by SetCurrentModule (null until then).
std::wstring GetCurrentModuleName();
std::wstring GetCurrentModuleFolder();
void SetCurrentModule(HMODULE module);

// --- Path texts
// ---------------------------------------------------------------------------------------------

// In place: every "\" becomes "/" and every run of separators becomes one ("C:/a//b\\\c" gives "C:/a/b/c").
// Nothing else changes: no "." or ".." removal, no case folding, a trailing separator stays.
void NormalizePath(std::wstring& path);
// path followed by "/" unless it already ends with "/" or "\". An empty text stays empty, so that names
// appended to it stay relative instead of landing in the root folder.
std::wstring AppendBackslash(const std::wstring& path);
// The parent folder with its trailing "/", of the normalised path with one trailing separator ignored
// ("/a/b/", "/a/b" and "\a\b" give "/a/"; "/a" gives "/"; "/" and "name.txt" give an empty text).
std::wstring GetParentDir(const std::wstring& path);
// The normalised path up to, not including, its last separator ("/a/b/" gives "/a/b", "/a/b.txt" gives
// "/a"); "/" for a path whose only separator is the leading one; empty when it has none.
std::wstring GetDirPart(const std::wstring& path);
// The text after the last separator of the normalised path (empty when it ends with one); the path
// unchanged when it has none.
std::wstring GetFileName(const std::wstring& path);
// The normalised path without its trailing separators, then GetFileName ("/a/b/" gives "b").
std::wstring GetLastPathComponent(const std::wstring& path);
// The file name without its extension: from after the last "/" or "\" to the last "." after it
// ("/a/b.tar.gz" gives "b.tar", "/a.b/c" gives "c", "/a/.cfg" and "/a/" give an empty text).
std::wstring GetFileStem(const std::wstring& path);
// The text after the last "." of the path, empty when there is no ".", when it is the first or the last
// character, or when a separator follows it ("b.tar.gz" gives "gz", ".cfg" gives an empty text).
std::wstring GetFileExtW(const std::wstring& path);
// The extension by std::filesystem rules, dot included ("a.tar.gz" gives ".gz", ".cfg" and "" give an
// empty text, "a." gives "."); case is kept. Both separators are accepted.
std::string GetFileExtension(const std::string& path);
std::wstring GetFileExtensionW(const std::wstring& path);
// The mount point that holds an absolute path, with a trailing "/" ("/" for most paths, "/home/" when
// /home is its own file system); decided from the mount table without touching the path itself. Empty
// for a relative path.
std::wstring GetDriveRoot(const std::wstring& path);

// --- Special folders
// ----------------------------------------------------------------------------------------

std::wstring GetTempDir();             // with a trailing "/"
std::wstring GetUserProfileDir();      // without a trailing "/"; empty when no home folder is known
std::wstring GetAppDataLauncherDir();  // "<application data>/.vantor/launcher/", cached; see below
std::wstring GetAppDataParentDir();    // the folder holding the application-data folder, with "/"
std::wstring GetCommonAppDataDir();    // cached once found; empty while it cannot be found
std::wstring GetProgramFilesDir();
// The user's configuration folder ($XDG_CONFIG_HOME when absolute, else $HOME/.config), without a trailing
// "/"; empty when no home folder is known. The registry store and the autostart entries live below it.
std::wstring GetUserConfigDir();
// The user's desktop folder, without a trailing "/": XDG_DESKTOP_DIR of "user-dirs.dirs" in the user's
// configuration folder (as xdg-user-dir reads it), else $HOME/Desktop; empty when no home folder is known.
std::wstring GetDesktopDir();

// GetAppDataLauncherDir takes the first of application data, common application data and local
// application data that is not empty, and appends "/.vantor/launcher/". The first call that finds a base
// fills the cache; later calls return it unchanged.

}  // namespace PULIB
