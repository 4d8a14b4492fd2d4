#pragma once
// Finding running processes by executable name or image path, ending them, and reading what a process
// is. Everything is read from /proc.
//
// A process's image path is the target of /proc/<id>/exe. When the program file was replaced or removed
// after the start, the path it was started from is still given (the kernel's " (deleted)" mark is
// dropped). Processes whose image cannot be read (other users' processes without the right, kernel
// threads, zombies) are skipped by every lookup below.
//
// Ending a process sends SIGKILL, which cannot be caught: like an unconditional terminate, the process
// gets no chance to clean up. Where a lookup and the kill are two steps, the process is pinned with a
// pidfd and checked again before the signal, so a process id reused in between is not hit.
//
// Threads: stateless; any thread. Nothing here logs or throws; only GetProcessIdByExeName and
// IsExeNameRunning write the line "Failed to create process snapshot." to standard output when the process
// list cannot be read (and answer 0 or false).

#include <cstdint>
#include <string>

namespace PULIB {

// The id of the first process (in ascending id order) whose executable file name equals name when both
// are lower-cased; 0 when none.
uint32_t FindProcessIdByName(const wchar_t* name);

// Ends the process FindProcessIdByName finds; false when none is found or it cannot be ended.
bool KillProcessByName(const std::wstring& name);

// Ends the process with this id; false for id 0 or when it cannot be ended.
bool TerminateProcessById(uint32_t process_id);

// The id of the first process whose executable file name equals name exactly (case-sensitive); 0 when
// none, and 0 with the snapshot line above when the process list cannot be read.
uint32_t GetProcessIdByExeName(const std::wstring& name);
bool IsExeNameRunning(const std::wstring& name);

// For tests only: the folder the process list is read from in place of /proc (null: /proc again).
void SetProcRootForTesting(const char* root);

// Whether a process runs whose executable file name equals name and, when folder is not empty, whose
// image sits directly in folder. Case-insensitive (ASCII); one trailing '/' or '\' of folder is ignored;
// folders are compared element by element.
bool IsProcessRunning(const std::wstring& name, const std::wstring& folder);

// Ends every process whose executable file name equals name and, when folder is not empty, whose image
// sits directly in folder. Case-sensitive, and a trailing separator of folder is kept (so it matches
// nothing). False only when the process list cannot be read; processes that cannot be ended are passed
// over.
bool KillProcessesByPath(const std::wstring& name, const std::wstring& folder);

// The full image path of the process; empty when it cannot be read.
std::wstring GetProcessImagePath(uint32_t process_id);

// The image path up to, not including, its last '/' (the whole path when it has none); empty when the
// image path is empty.
std::wstring GetProcessDir(uint32_t process_id);

// Whether the process runs with an effective user id of 0 (root); false when that cannot be read.
bool IsProcessElevated(uint32_t process_id);

}  // namespace PULIB
