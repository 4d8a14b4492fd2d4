/*
 * Starts processes and hands the launcher over to another platform. CheckAndRunZqvProcess checks
 * the channel name and reads the other platform's program path from that channel's uninstall key.
 * It starts the program through runGame and, only once it runs, removes the launcher's desktop
 * entry and records the move in the settings. GetDesktopDir asks xdg-user-dir through
 * CaptureOutput, which spawns a child with its output on a pipe and reads it under a time limit,
 * and falls back to $HOME/Desktop.
 */
#include "app/game_start.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "pulib/command_line.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/registry.h"
#include "pulib/shell.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"
#include "tqn/clock.h"

// posix_spawnp passes this environment on, so the child sees the launcher's variables, PATH among
// them.
extern char** environ;

namespace GAMELAUNCHER {
namespace {

constexpr wchar_t kZqvUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQV_%s_is1";
constexpr wchar_t kLauncherUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{%s}_is1";
constexpr std::size_t kMaxCapturedOutput = 4096;
constexpr std::chrono::seconds kCaptureTimeout{5};

// A text value of HKLM; empty when it is missing, not a text or cannot be read.
std::wstring ReadMachineString(const std::wstring& key, const wchar_t* name, PULIB::REGSAM access) {
    PULIB::CRegistry registry;
    std::wstring text;
    PULIB::DWORD type = 0;
    registry.ReadStringEx(key, name, text, type, access);
    return text;
}

// Runs program (searched in PATH) with one argument and gives back what it printed on its standard
// output; empty when it cannot be started, does not end within the time-out, fails, or prints more than
// kMaxCapturedOutput bytes.
std::string CaptureOutput(const char* program, const char* argument) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of programs exec'd elsewhere; the dup2 below gives the
    // child a stdout without that flag, so it survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::string();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end here; otherwise read would never see end of file when the
    // child exits.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return std::string();
    }

    std::string output;
    bool complete = false;
    const tqn::Clock& clock = tqn::Clock::System();
    const auto deadline = clock.Ticks() + kCaptureTimeout;
    // The loop goes on while at most kMaxCapturedOutput bytes are held, so 4096 bytes followed by
    // end of file count as complete, while a 4097th byte ends the loop with complete still false.
    while (output.size() <= kMaxCapturedOutput) {
        // The wait is recomputed from one deadline each time, so interrupted polls and reads don't
        // stretch the five seconds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Ticks());
        if (left.count() <= 0) {
            break;
        }
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // n == 0 is end of file, the only exit that marks the output complete; a read error ends
        // the loop too.
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // A child that has not closed its output is killed. waitpid then reaps it in every case,
    // retrying when a signal interrupts the wait.
    if (!complete) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::string();
    }
    return output;
}

// Deletes the launcher's entry on the desktop, named by the launcher's uninstall key.
void RemoveDesktopShortcut(const std::string& env_id) {
    const std::wstring link_name =
        ReadMachineString(PULIB::FormatW(kLauncherUninstallKey, PULIB::Utf8ToWide(env_id).c_str()),
                          L"LinkName", PULIB::kKeyRead);
    if (link_name.empty()) {
        return;
    }
    const std::wstring desktop = GetDesktopDir();
    std::wstring shortcut;
    // Nothing is deleted when there is no desktop folder or JoinUntrustedPath refuses the name,
    // which the log treats as a path leaving the desktop folder.
    if (desktop.empty() || !PULIB::JoinUntrustedPath(desktop, link_name + L".desktop", shortcut)) {
        TLOGW("the desktop entry named by LinkName is not inside the desktop folder; it stays");
        return;
    }
    const int removed = PULIB::RemoveFile(shortcut.c_str());
    // Only a positive result of RemoveFile is logged, as the failure code.
    if (removed > 0) {
        TLOGW(L"cannot delete %s: %d", shortcut.c_str(), removed);
    }
}

}  // namespace

// error is written only when no process came back and the pointer is not null; otherwise it keeps
// the caller's value.
PULIB::ProcessHandle runGame(const std::wstring& path, const std::wstring& parameters,
                             const std::wstring& folder, int* error) {
    FUNC_TRACE();
    int code = 0;
    PULIB::ProcessHandle process =
        PULIB::ShellExecuteProcess(path.c_str(), parameters.c_str(), folder.c_str(), true, L"Open", &code);
    if (!process && error != nullptr) {
        *error = code;
    }
    return process;
}

// Returns true only when the other platform's program was started; every earlier exit leaves the
// settings untouched.
bool CheckAndRunZqvProcess(const std::string& channel_name) {
    FUNC_TRACE();
    if (channel_name.empty()) {
        return false;
    }
    // The name is checked before it goes into the registry key name, so the key can only gain
    // letters, digits, '_', '.' and '-'.
    if (!IsZqvChannelName(channel_name)) {
        TLOGE("the channel name of the other platform is not a plain name; no hand-over");
        return false;
    }
    // The DisplayIcon value is read from the 64-bit registry view and taken as the program path;
    // it must name an existing file.
    const std::wstring program =
        ReadMachineString(PULIB::FormatW(kZqvUninstallKey, PULIB::Utf8ToWide(channel_name).c_str()),
                          L"DisplayIcon", PULIB::kKeyRead | PULIB::kKeyWow6464Key);
    if (program.empty() || !PULIB::IsFile(program.c_str())) {
        return false;
    }

    const std::string env_id = CLauncherVerMgr::GetInstance().GetVornEnvId();
    const std::wstring parameters = BuildZqvCommandLine(CLauncherInitMgr::GetInstance().GetGameId(),
                                                        CSettingMgr::GetInstance().GetGamePath(), env_id);
    TLOGI(L"run update process: %s %s.", program.c_str(), parameters.c_str());
    int error = 0;
    PULIB::ProcessHandle process = runGame(program, parameters, PULIB::GetModuleDir(), &error);
    TLOGE(L"run zqv process finish.code: %d, path: %s.\n", error, program.c_str());
    if (!process) {
        // Recording a move that did not happen would end every later start of the launcher.
        TLOGE("the other platform could not be started; the launcher goes on");
        return false;
    }
    process.Close();  // it runs on its own

    // The desktop entry is removed and the move recorded only after a successful start, in this
    // order.
    RemoveDesktopShortcut(env_id);
    CSettingMgr::GetInstance().SaveIsMigratedZqv(true);
    CSettingMgr::GetInstance().SaveZqvChannelName(channel_name);
    return true;
}

// Empty names fail, and so does any character outside ASCII letters, digits, '_', '.' and '-',
// spaces and path separators included.
bool IsZqvChannelName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// Each value goes through QuoteCommandLineArg. For game id "7", path P and env id "e", the result
// is --source=1 --gameId=Q(7) --gamePath=Q(P) --envId=Q(e) with a trailing space, Q being that
// quoting.
std::wstring BuildZqvCommandLine(const std::string& game_id, const std::wstring& game_path,
                                 const std::string& env_id) {
    return L"--source=1 --gameId=" + PULIB::QuoteCommandLineArg(PULIB::Utf8ToWide(game_id)) +
           L" --gamePath=" + PULIB::QuoteCommandLineArg(game_path) + L" --envId=" +
           PULIB::QuoteCommandLineArg(PULIB::Utf8ToWide(env_id)) + L" ";
}

// Trailing newlines and carriage returns are cut, so "/home/u/Desktop\n" becomes
// "/home/u/Desktop", and only an absolute path is taken. Otherwise $HOME/Desktop is used when HOME
// is absolute, and an empty string when HOME is unset or relative.
std::wstring GetDesktopDir() {
    std::string desktop = CaptureOutput("xdg-user-dir", "DESKTOP");
    while (!desktop.empty() && (desktop.back() == '\n' || desktop.back() == '\r')) {
        desktop.pop_back();
    }
    if (!desktop.empty() && desktop.front() == '/') {
        return PULIB::Utf8ToWide(desktop);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return std::wstring();
    }
    return PULIB::Utf8ToWide(home) + L"/Desktop";
}

}  // namespace GAMELAUNCHER
