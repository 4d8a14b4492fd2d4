/*
 * Emulates Windows shell-execute calls on a POSIX system. File, parameters and directory arrive as
 * wide strings, are converted to UTF-8, and the parameters are split into an argument list for
 * StartProcess. Start accepts only a null, empty, "open" or "runas" verb and treats them all
 * alike; any other verb fails as if no association existed. Failures surface as errno values,
 * which callers map either to small shell-style numbers or to Windows error codes. URLs and
 * folders are handed to xdg-open instead of being started directly.
 */
#include "pulib/shell.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "pulib/command_line.h"
#include "pulib/strings.h"
#include "pulib/url.h"
#include "pulib/win32_error.h"

namespace PULIB {

// Several errno values share a result; ENOENT and EINVAL both give 2. Any value not listed,
// including the kNoAssociationErrno marker, gives 31.
int ShellErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case EINVAL:
            return 2;
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
        case ETXTBSY:
            return 5;
        case ENOMEM:
        case E2BIG:
        case EAGAIN:
            return 8;
        case ENOEXEC:
            return 11;
        default:
            return 31;
    }
}

namespace {

// errno values are positive, so -1 cannot collide with a real error.
constexpr int kNoAssociationErrno = -1;  // our own marker for an unknown verb
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorNoAssociation = 1155;

// Handles the cases that need a specific Windows code, including the private marker, before
// delegating to the general mapping.
uint32_t WindowsErrorFromErrno(int err) {
    switch (err) {
        case ENOEXEC:
            return kErrorBadExeFormat;
        case kNoAssociationErrno:
            return kErrorNoAssociation;
        case E2BIG:
        case EAGAIN:
            return kErrorNotEnoughMemory;
        default:
            return Win32ErrorFromErrno(err);
    }
}

std::string NarrowText(const wchar_t* text) {
    return text == nullptr ? std::string() : WideToUtf8(text);
}

// The comparison ignores case, so "RunAs" passes and "print" does not.
bool IsStartVerb(const wchar_t* verb) {
    return verb == nullptr || *verb == L'\0' || EqualsNoCaseW(verb, L"open") || EqualsNoCaseW(verb, L"runas");
}

// Starts a program for the shell-style calls; the errno value (or kNoAssociationErrno) on failure.
ProcessHandle Start(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                    const wchar_t* verb, int* err) {
    *err = 0;
    if (!IsStartVerb(verb)) {
        *err = kNoAssociationErrno;
        return ProcessHandle();
    }
    // A null file, parameters or directory becomes an empty string. The parameters are split by
    // SplitCommandLine rather than passed as one argument.
    const std::string program = NarrowText(file);
    const std::vector<std::string> args = SplitCommandLine(NarrowText(parameters));
    return StartProcess(program, args, NarrowText(directory), err);
}

// Starts xdg-open with one argument and lets it run on its own; on_end hears how it ended.
bool StartXdgOpen(const std::string& target, ProcessHandle::EndedCallback on_end = {}) {
    ProcessHandle child = StartProcess("xdg-open", {target}, std::string(), nullptr);
    // Failure here means only that xdg-open could not be started; whether it opened the target is
    // not known to this call.
    if (!child) {
        return false;
    }
    child.Release(std::move(on_end));
    return true;
}

// "%NAME%" replaced by the environment variable NAME where it is set; other text unchanged.
std::string ExpandPercentVariables(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('%', i);
        if (open == std::string::npos) {
            break;
        }
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            break;
        }
        const std::string name = text.substr(open + 1, close - open - 1);
        // An empty name, as in "%%", never queries the environment.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        out.append(text, i, open - i);
        if (value != nullptr) {
            out += value;
            i = close + 1;
        } else {
            out += '%';
            // An unset name copies only its opening %, and the scan restarts right after it. With
            // HOME=/home/u, "50% of %HOME%" first tries the name " of ", keeps "50%", and then
            // expands the second pair to give "50% of /home/u".
            i = open + 1;
        }
    }
    // Text after the last pair, including an unmatched %, is copied unchanged.
    out.append(text, i, std::string::npos);
    return out;
}

bool StartAsAdmin(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory, bool wait,
                  uint32_t* result, bool verbose) {
    int err = 0;
    ProcessHandle handle = Start(file, parameters, directory, L"runas", &err);
    if (!handle) {
        // The message is printed only when verbose is set and the file was not found.
        if (verbose && err == ENOENT) {
            std::printf("所要执行的文件没有找到\n");
        }
        if (result != nullptr) {
            *result = WindowsErrorFromErrno(err);
        }
        return false;
    }
    // On success without waiting, or if the wait ends some other way, *result is left untouched.
    if (wait && handle.Wait(kWaitInfinite) == ProcessHandle::WaitResult::kExited) {
        uint32_t code = 0;
        if (handle.GetExitCode(&code) && result != nullptr) {
            *result = code;
        }
    }
    return true;
}

}  // namespace

// The show flag is ignored. On failure *error receives a shell-style number from
// ShellErrorFromErrno; on success it receives 0.
ProcessHandle ShellExecuteProcess(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                                  bool /*show*/, const wchar_t* verb, int* error) {
    int err = 0;
    ProcessHandle handle = Start(file, parameters, directory, verb, &err);
    if (error != nullptr) {
        *error = handle ? 0 : ShellErrorFromErrno(err);
    }
    return handle;
}

ProcessHandle ShellExecuteHandle(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                                 bool show, const wchar_t* verb) {
    return ShellExecuteProcess(file, parameters, directory, show, verb, nullptr);
}

bool ShellExecuteAndWait(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory, bool wait,
                         bool /*show*/, const wchar_t* verb, uint32_t* exit_code) {
    int err = 0;
    ProcessHandle handle = Start(file, parameters, directory, verb, &err);
    if (!handle) {
        return false;
    }
    // exit_code is filled only when waiting was requested and the process was seen to exit.
    if (wait && handle.Wait(kWaitInfinite) == ProcessHandle::WaitResult::kExited) {
        handle.GetExitCode(exit_code);
    }
    return true;
}

bool ShellExecuteAsAdmin(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory, bool wait,
                         bool /*show*/, uint32_t* result) {
    return StartAsAdmin(file, parameters, directory, wait, result, false);
}

bool ShellExecuteAsAdminVerbose(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                                bool wait, bool /*show*/, uint32_t* result) {
    return StartAsAdmin(file, parameters, directory, wait, result, true);
}

bool RunAsAdmin(const wchar_t* file, const wchar_t* parameters) {
    if (file == nullptr) {
        return false;
    }
    // Only the file name gets %VAR% expansion, after a round trip through UTF-8; the parameters
    // are passed on unexpanded.
    const std::wstring expanded = Utf8ToWide(ExpandPercentVariables(WideToUtf8(file)));
    int err = 0;
    return static_cast<bool>(Start(expanded.c_str(), parameters, nullptr, L"runas", &err));
}

bool ShellOpen(const wchar_t* file) {
    if (file == nullptr || *file == L'\0') {
        return false;
    }
    const std::string target = WideToUtf8(file);
    // Web URLs are checked and opened by OpenUrl. Existing folders go to xdg-open. Anything else
    // is started as a program with no arguments.
    if (IsOpenableWebUrl(target)) {
        return OpenUrl(target);
    }
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is opened as a folder.
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(target, ec);
        return !ec && StartXdgOpen(absolute.string());
    }
    int err = 0;
    return static_cast<bool>(Start(file, nullptr, nullptr, nullptr, &err));
}

bool OpenFolder(std::wstring path, ProcessHandle::EndedCallback on_end) {
    // An embedded NUL would end the name that stat sees, so the path checked would differ from the
    // one given.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
        return false;
    }
    const std::string folder = WideToUtf8(path);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    // An absolute path cannot be taken for one of xdg-open's options.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    return !ec && StartXdgOpen(absolute.string(), std::move(on_end));
}

bool IsOpenableWebUrl(const std::string& url) {
    size_t host = 0;
    if (url.size() >= 7 && EqualsNoCase(url.substr(0, 7), "http://")) {
        host = 7;
    } else if (url.size() >= 8 && EqualsNoCase(url.substr(0, 8), "https://")) {
        host = 8;
    } else {
        return false;
    }
    if (host >= url.size() || url[host] == '/') {
        return false;
    }
    // Any control character or DEL anywhere in the URL refuses it, not just one in the host.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool OpenUrl(const std::string& url, ProcessHandle::EndedCallback on_end) {
    return IsOpenableWebUrl(url) && StartXdgOpen(url, std::move(on_end));
}

bool OpenUrlW(const std::wstring& url) {
    // WideToUtf8 stops at a NUL, which would hide what follows it from the check.
    return url.find(L'\0') == std::wstring::npos && OpenUrl(WideToUtf8(url));
}

void OpenUrlDecoded(std::string url) {
    if (!url.empty()) {
        // Decoding happens before OpenUrl, so its checks apply to the decoded text. The result is
        // discarded and an empty input does nothing.
        OpenUrl(UrlDecode(url));
    }
}

}  // namespace PULIB
