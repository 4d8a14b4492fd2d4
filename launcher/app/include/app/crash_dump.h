#pragma once
// The crash-dump writer of both programs: a handler for the signals of a crash that writes one text report
// and ends the process.
//
//   int main() {
//       ...
//       InstallCrashDumpFilter();   // once, on the main thread, early in start-up
//
// From InstallCrashDumpFilter on, SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on any thread run
// LauncherUnhandledExceptionFilter:
//   - a tracer is attached (a non-zero "TracerPid" in /proc/self/status): the signal's default action is
//     restored and the signal goes on to it (re-raised when it was sent rather than caused by a fault);
//     nothing is written;
//   - otherwise the first crashing thread writes the report (WriteCrashDump) and the process ends with
//     _exit(128 + signal): no core dump, no exit handlers. Another thread that crashes meanwhile waits
//     for that end; a fault inside the writer ends the process at once.
//
// The report is the file
//   <base>dump//<tag>-YYYYMMDD-HHMMSS-<pid>-<tid>.dmp       (local time, ids in plain decimal)
// with the program's tag: "v1.0" for the launcher, "update" for the updater (1 to 15 of [A-Za-z0-9._]),
// and <base> = $HOME/.vantor/launcher/ unless given, holding the signal (number and name), its code, the
// fault address, process and thread id, the time, the backtrace (backtrace_symbols_fd) and the text of
// /proc/self/maps. It holds no memory contents: data segments carry secrets.
//
// The handler uses only async-signal-safe calls, so everything else is prepared by the installer: the
// folder "<base>dump" (created when missing; the handler tries once more), the base folder as a narrow
// path, the local-time offset of the moment of installing (a later change of the time zone or of summer
// time is not followed), an alternate signal stack for the installing thread (other threads crash on
// their own stacks) and a first backtrace call, which loads the unwinder.
//
// Threads: install from one thread, before other threads start; installing again replaces the folder and
// the offset. The handler may run on any thread.

#include <csignal>
#include <string>

inline constexpr const char* kLauncherDumpTag = "v1.0";
inline constexpr const char* kUpdaterDumpTag = "update";

// Prepares as above and installs the handler for the five signals. False (logged) when the base folder is
// too long for a report path, the tag is refused or a handler cannot be installed.
bool InstallCrashDumpFilter(const char* tag = kLauncherDumpTag);
bool InstallCrashDumpFilter(const std::wstring& base_folder,
                            const char* tag = kLauncherDumpTag);  // ends with "/"

// The signal handler (SA_SIGINFO form).
void LauncherUnhandledExceptionFilter(int signal_number, siginfo_t* info, void* context);

// Writes the report of info (may be null: no signal fields) to fd; with fd < 0 to a new file named as
// above in base_folder + folder_name (that folder made when missing, one level), mode 0600. Failures are
// silent. The file name starts with tag (null: the launcher's). Async-signal-safe; always returns 1.
int WriteCrashDump(int fd, const siginfo_t* info, const char* folder_name, const char* base_folder,
                   const char* tag = kLauncherDumpTag);
