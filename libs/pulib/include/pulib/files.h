#pragma once
// Files and folders named by wide paths.
//
// Thin functions over POSIX calls and std::filesystem; they keep no state, may run on any thread, and
// report failure by their result alone (false, 0, -1, a negative step code or a Windows error number of
// pulib/win32_error.h); they neither log nor throw. Callers coordinate work on the same paths. Paths may
// use "/" or "\" as separator.
//
// Wildcards: the existence tests IsFileExist, IsDirExist and IsFileInUse, and the folder walks, take "*"
// (any run of characters) and "?" (one character) in the last component of a path or in a pattern; "*.*"
// matches every name, as on Windows. Nothing else is special (no "[...]"). Matching is case-sensitive, and
// the first match is the first entry the folder lists.
//
// Symbolic links: the existence tests and IsFile/GetPathType follow links (ReadRegularFile does not). The
// walks never descend into a link: a link, even to a folder, is listed as a file, so deleting a tree removes
// the link and never what it points to.
//
// What this system cannot have: files are not locked against other processes (no sharing violations; a
// file held open elsewhere can be read, replaced and deleted), deleting a file depends on its folder's
// permission, not on the file's own read-only bit, and there is no hidden attribute (a name starting with
// "." is hidden by convention).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fileread/regular_file.h"

namespace PULIB {

// ---- Existence and type tests ----

bool IsFile(const wchar_t* path);            // a regular file (not a folder, FIFO, socket or device)
int GetPathType(const wchar_t* path);        // 0 missing, 2 folder, 1 anything else
bool IsFileExist(const std::wstring& path);  // wildcards allowed; trailing separators ignored
bool IsDirExist(const std::wstring& path);   // the same test, true for a folder
// True when the file exists (IsFileExist) but cannot be opened for reading and writing: no permission, or
// a program file that is running. Another process holding it open does not make it "in use" here.
bool IsFileInUse(const std::wstring& path);
bool IsRegularFile(const std::wstring& path);  // false for an empty path or any error
bool IsDirectory(const std::wstring& path);    // false for an empty path or any error
bool IsDotOrDotDot(const std::wstring& name);

// ---- Creating folders ----

// Creates every missing folder of the path from the root down ("/a/b/c" tries "/a", "/a/b", "/a/b/c"),
// ignoring failures on the way; true when the last one, the full path, was created by this call. A folder
// that already existed therefore gives false. False for an empty path.
bool CreateDirs(const std::wstring& path);
// std::filesystem::create_directories: true when a folder was created; false when none was, or on error.
bool CreateDirectories(const std::wstring& path);

// ---- Copying ----

// Step codes of CopyFileByBlocksEx.
inline constexpr int kCopyOk = 0;
inline constexpr int kCopySourceOpenFailed = -1;  // missing, unreadable, or not a regular file
inline constexpr int kCopySourceSizeFailed = -2;
inline constexpr int kCopySourceSeekFailed = -3;
inline constexpr int kCopyTargetCreateFailed = -4;  // also when target and source are the same file
inline constexpr int kCopySourcePositionFailed = -5;
inline constexpr int kCopyTargetLengthFailed = -6;
inline constexpr int kCopyStoppedEarly = -7;  // a read or write failed before the source's end

// Copies source to target in 4096-byte blocks. The target's folder is created when missing; a target
// without owner write permission gets it and is opened again. The target ends exactly the source's size.
// Every failure after the target was opened removes the target, so no partial or padded file remains
// (an existing target is already truncated by then). With a negative code, error (when not null)
// receives the Windows error number of the failing step; on success it is left unchanged.
int CopyFileByBlocksEx(const std::wstring& source, const std::wstring& target, std::uint32_t* error);
bool CopyFileByBlocks(const std::wstring& source, const std::wstring& target);  // CopyFileByBlocksEx == 0
// The same copy, with the target's folder tested and made through std::filesystem and no permission
// change on a read-only target.
bool CopyFileByBlocksFs(const std::wstring& source, const std::wstring& target);
// Copies a file or a whole folder, overwriting files. Into target when target is an existing folder,
// else as target. False for a null argument or any failure.
bool ShellCopy(const wchar_t* source, const wchar_t* target);

// ---- Deleting ----

// -1 when nothing exists at the path (a dangling link exists); 0 when it was removed; otherwise the
// Windows error number (5 for a folder or without permission on the folder).
int RemoveFile(const wchar_t* path);
// True when there is no regular file at the path (nothing to do) or it was removed.
bool ShellDeleteFile(const std::wstring& path);
// Moves every entry of a double-NUL-terminated list ("a\0b\0\0") to the user's trash
// ($XDG_DATA_HOME/Trash, with its .trashinfo record), so it can be restored; true when all were moved.
bool ShellDeletePath(const wchar_t* paths);
// With recursive non-zero: DeleteAllFiles, then RemoveSubDirs; then removes the folder itself (which
// fails quietly when it is not empty).
void RemoveDir(const std::wstring& path, const std::int32_t& recursive);
// DeleteAllFiles, RemoveSubDirs, then whether the folder itself was removed.
bool RemoveDirTree(const std::wstring& path);
// Removes every file of FindFilesRecursive(folder, "*", "*.*") in list order; the result of the last
// removal, false when there was no file.
bool DeleteAllFiles(const std::wstring& folder);
// Removes every folder of FindSubDirsRecursive(folder, "*") from the last found to the first; the
// result of the last removal, true when there was none.
bool RemoveSubDirs(const std::wstring& folder);

// ---- Folder walks (full paths folder + "/" + name) ----

// Clears out, then adds every entry matching pattern that is not a folder; true when out is not empty.
bool FindFiles(const std::wstring& folder, std::vector<std::wstring>& out, const std::wstring& pattern);
// Appends (without clearing) every folder entry matching pattern other than "." and "..", normalised;
// true when out is not empty.
bool FindSubDirs(const std::wstring& folder, std::vector<std::wstring>& out, const std::wstring& pattern);
// Appends every subfolder at any depth, breadth first: the folder's own subfolders, then those of its
// first subfolder, and so on. A folder that cannot be listed ends the walk (those still queued are already
// in out). True when out is not empty.
bool FindSubDirsRecursive(const std::wstring& folder, std::vector<std::wstring>& out,
                          const std::wstring& pattern);
// Clears out, then adds the files of every subfolder (FindSubDirsRecursive with subdir_pattern) and,
// last, of the folder itself; true when out is not empty.
bool FindFilesRecursive(const std::wstring& folder, std::vector<std::wstring>& out,
                        const std::wstring& subdir_pattern, const std::wstring& file_pattern);
// Names of the folder's direct subfolders, sorted by character code.
std::vector<std::wstring> ListSubDirNames(const std::wstring& folder);
// Number of files matching pattern in the folder and all its subfolders.
int CountFiles(const std::wstring& folder, const std::wstring& pattern);
// Number of regular files (links to them included) below a folder, at any depth; 0 unless it is a folder.
// Unreadable folders are skipped; links to folders are not entered.
int CountFilesRecursive(const std::wstring& path);

// ---- Whole files, sizes and tails ----

// Reads a whole file of the program's own (settings, records, lists) into out. The file is opened without
// blocking and without following a link at its last component, so a FIFO, a device or a planted link can
// neither hang the reader nor redirect it; only a regular file of at most max_size bytes is read (a file
// that grows past max_size while it is read is refused too). Empty files are read as empty. On failure
// out is cleared and the result says why.
// (fileread/regular_file.h holds the reader itself, so the libraries below PULIB read the same way.)
using ReadFileResult = fileread::Result;
ReadFileResult ReadRegularFile(const std::wstring& path, std::size_t max_size, std::string& out);
// The same for a file of the system's (/etc, /proc, /sys): a link is followed, since such files are often
// links (/etc/os-release, /proc/mounts); anything but a regular file is still refused without blocking.
// Kernel tables that report a size of 0 are read to their end.
ReadFileResult ReadSystemFile(const std::wstring& path, std::size_t max_size, std::string& out);

// With buffer null: the file's size (0 when it is missing, not a regular file or cannot be opened with
// mode). The file is opened as ReadRegularFile opens it: a link or anything but a regular file gives 0.
// Otherwise reads min(size, *capacity) bytes into buffer (nothing is written after them) and returns the
// number of bytes read. mode is an fopen mode ("rb").
long ReadFileToBuffer(const std::wstring& path, void* buffer, std::size_t* capacity,
                      const std::wstring& mode);
// Writes length bytes as the whole file, in place; true when all were written and the file was closed
// without error. Files that must not be lost use WriteFileAtomically (pulib/atomic_file.h) instead.
bool WriteBufferToFile(std::wstring path, const void* data, std::size_t length);
// The size of a regular file that can be opened for reading; 0 for an empty path or any failure.
std::uint64_t GetFileSize(const std::wstring& path);
// The offset of the lines-th line feed counted from the end of the open file fd (a final line feed is
// number 1: for "a\nb\nc\n", lines 2 gives 3); 0 when the file holds fewer, lines is 0, the offset does
// not fit in 32 bits or fd cannot be positioned. The file position is not changed.
std::uint32_t GetTailOffset(int fd, std::uint32_t lines);
// Writes the part of source from GetTailOffset(lines) to its end as target (starting with that line feed;
// the whole file when it holds fewer line feeds). False when source cannot be read or target cannot be
// created or written.
bool CopyFileTail(const std::wstring& source, const std::wstring& target, std::uint32_t lines);

// ---- Attributes ----

// There is no hidden attribute: true when the entry exists and its name starts with "." (hidden already),
// false otherwise; nothing is changed.
bool SetFileHidden(const wchar_t* path);

}  // namespace PULIB
