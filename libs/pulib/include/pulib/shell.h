#pragma once
// Starting programs the way the launcher's callers ask for them (one parameter text, a working folder, a
// verb), and opening folders and web pages in the desktop's default application.
//
// - Programs start through StartProcess (process.h): an argument vector, never a shell. The parameter
//   text is split by the rule of command_line.h; build it with QuoteCommandLineArg / JoinCommandLine.
// - The file is a program: a name without '/' is searched in PATH, a relative path is taken from the
//   working folder when one is given. Documents are not opened by association.
// - Verbs: null, "", "open" and "runas" (any case) start the program; any other verb fails as "no
//   association". There is no elevation here: "runas" starts the program as the calling user.
// - The show flag has no meaning for programs started here and is ignored.
// - Folders and web pages open through xdg-open, started with an argument vector. Only existing
//   folders, and only http and https URLs without control characters, are handed to it.
//
// Shell error codes (ShellExecuteProcess): 2 file not found, 3 working folder not found, 5 access denied,
// 8 out of memory, 11 not an executable format, 31 no association (unknown verb, other failures).
// Windows error codes (ShellExecuteAsAdmin*): as Win32ErrorFromErrno (win32_error.h) gives them (2 file
// not found, 3 folder not found, 5 access denied, ...), and 193 not an executable format, 1155 no
// association.
//
// Threads: any thread; the waiting forms block the caller until the program ends. Nothing here logs or
// throws.

#include <cstdint>
#include <string>

#include "pulib/process.h"

namespace PULIB {

// The shell error code above for the errno value of a failed start (EINVAL counts as 2, anything not
// named above as 31), for callers that start a program with an argument vector (process.h).
int ShellErrorFromErrno(int err);

// Starts file with the split parameters in directory (null or empty: the caller's). An empty handle on
// failure, with the shell error code in error (may be null; 0 on success).
ProcessHandle ShellExecuteProcess(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                                  bool show, const wchar_t* verb, int* error);

// The same start without the error code.
ProcessHandle ShellExecuteHandle(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                                 bool show, const wchar_t* verb);

// The same start; false when it fails. With wait, blocks until the program ends and stores its exit code
// (see ProcessHandle::GetExitCode) in exit_code (may be null). Without wait, returns at once.
bool ShellExecuteAndWait(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory, bool wait,
                         bool show, const wchar_t* verb, uint32_t* exit_code);

// Starts file with the verb "runas" in directory (null or empty: the caller's). On failure stores the
// Windows error code in result (may be null) and returns false. With wait, blocks until the program ends
// and stores its exit code in result.
bool ShellExecuteAsAdmin(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory, bool wait,
                         bool show, uint32_t* result);

// As ShellExecuteAsAdmin; a start that fails because the file is missing also prints
// "所要执行的文件没有找到\n" to the standard output (UTF-8).
bool ShellExecuteAsAdminVerbose(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                                bool wait, bool show, uint32_t* result);

// Starts file with the verb "runas" without waiting. "%NAME%" in file is replaced by the environment
// variable NAME when it is set. False when the start fails.
bool RunAsAdmin(const wchar_t* file, const wchar_t* parameters);

// Opens file: an http or https URL through OpenUrl, an existing folder through OpenFolder, anything else
// is started as a program without parameters. True when that succeeded.
bool ShellOpen(const wchar_t* file);

// Opens an existing folder in the file browser (xdg-open). Anything that is not an existing folder is
// ignored (false). True once xdg-open has started; on_end (may be empty) then hears its exit code when it
// ends (see ProcessHandle::Release): not 0 when it found nothing to open the folder with.
bool OpenFolder(std::wstring path, ProcessHandle::EndedCallback on_end = {});

// Whether url may be handed to the desktop: it starts with "http://" or "https://" (scheme in any case),
// names a host, and holds no control character (below 0x20, or 0x7F).
bool IsOpenableWebUrl(const std::string& url);

// Opens url in the default browser through xdg-open. False when the URL is refused (IsOpenableWebUrl) or
// xdg-open cannot be started; true once it has been started (it is not waited for). on_end (may be empty)
// then hears its exit code when it ends (see ProcessHandle::Release): not 0 when no browser took the URL.
bool OpenUrl(const std::string& url, ProcessHandle::EndedCallback on_end = {});
bool OpenUrlW(const std::wstring& url);

// Decodes url with UrlDecode and opens the result like OpenUrl; nothing for an empty url. The result is
// not reported.
void OpenUrlDecoded(std::string url);

}  // namespace PULIB
