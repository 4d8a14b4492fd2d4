/*
 * Registers the running program to start at login in two linked places: a string value under a
 * machine-wide or per-user Run registry key holding the quoted command, and an autostart .desktop
 * file named after the entry in the user's config folder. SetRunEntry writes the registry value
 * first and the desktop file second, and deletes the value again if the file cannot be written.
 * Both keys map one name to the same file, so removing from one key keeps the file while the other
 * key still names the entry. The per-user calls also record the choice as auto_startup in the
 * program folder's config.ini, and IsAutoRunSet checks only the machine key plus the desktop file.
 */
#include "pulib/auto_run.h"

// Narrow UTF-8 texts only, so no converter is needed.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <filesystem>

#include "pulib/atomic_file.h"
#include "pulib/desktop_entry.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/reg_key.h"
#include "pulib/registry_values.h"
#include "pulib/strings.h"
#include "reg_api.h"
#include "text_file.h"

namespace PULIB {
namespace {

const wchar_t kMachineRunKey[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kUserRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Pairs a registry root with its subkey path, so the shared set and remove helpers can be told
// which of the two Run keys to act on.
struct RunKey {
    HKEY root;
    const wchar_t* path;
};
const RunKey kMachineRun{kHkeyLocalMachine, kMachineRunKey};
const RunKey kUserRun{kHkeyCurrentUser, kUserRunKey};

// Replaces a file whole, creating its folder first.
bool ReplaceFile(const std::filesystem::path& file, const std::string& bytes) {
    // The folder error is not checked; the caller only sees the result of the atomic write.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    return WriteFileAtomically(file.string(), bytes.data(), bytes.size());
}

// True only when the key opens and the name reads back as a string; a missing key and a missing
// value both give false.
bool RunValueExists(const RunKey& run, const std::wstring& name) {
    CRegKey key;
    std::wstring text;
    return key.Open(run.root, run.path, kFalse, kFalse) && key.ReadString(name, text);
}

// Either builder refusing its input (control characters, an unwritable key or value) returns false
// before any file is touched.
bool WriteDesktopFile(const std::wstring& file, const std::wstring& name, const std::wstring& arguments) {
    std::string exec;
    std::string content;
    if (!DesktopExecCommand(GetModulePath(), arguments, exec) ||
        !DesktopEntryText({{"Type", "Application"},
                           {"Name", WideToUtf8(name)},
                           {"Exec", exec},
                           {"Terminal", "false"},
                           {"X-GNOME-Autostart-enabled", "true"}},
                          content)) {
        return false;
    }
    return ReplaceFile(WideToUtf8(file), content);
}

// Every check that can fail without side effects comes first: a name AutostartFilePath rejects, no
// module path, a command longer than the registry text limit, or arguments the Exec builder
// refuses; only then is the key created.
bool SetRunEntry(const RunKey& run, const std::wstring& arguments, const std::wstring& name) {
    const std::wstring file = AutostartFilePath(name);
    const std::wstring program = GetModulePath();
    // For program /opt/app/run and arguments --min this gives "/opt/app/run" in quotes, two
    // spaces, then --min.
    const std::wstring command = AutoRunCommandText(program, arguments);
    std::string exec;
    if (file.empty() || program.empty() || command.size() > kRegFormattedTextMax ||
        !DesktopExecValue(program, arguments, exec)) {
        return false;
    }
    HKEY key = nullptr;
    if (reg::CreateKey(run.root, run.path, kRegOptionNonVolatile, kKeyAllAccess, key) != kErrorSuccess)
        return false;
    bool ok = reg::SetValue(key, name, registry::Value::Text(WideToUtf8(command))) == kErrorSuccess;
    if (ok && !WriteDesktopFile(file, name, arguments)) {
        // Without its desktop file the entry would look set but never start: take the value back.
        reg::DeleteValue(key, name);
        ok = false;
    }
    // Reached on success and failure alike, so the key opened by CreateKey is always closed.
    reg::CloseKey(key);
    return ok;
}

// Deletes the value from run and, when other no longer names the entry, also the shared desktop
// file; true only if both steps succeed.
bool RemoveRunEntry(const RunKey& run, const RunKey& other, const std::wstring& name) {
    bool deleted = false;
    {
        CRegKey key;
        deleted = key.Open(run.root, run.path, kFalse, kFalse) && key.DeleteValue(name);
    }
    const std::wstring file = AutostartFilePath(name);
    // While the other key still names the entry its desktop file is needed, so only the registry
    // result is reported.
    if (file.empty() || RunValueExists(other, name))
        return deleted;
    std::error_code ec;
    // Removing a file that is already gone sets no error, so a missing desktop file does not turn
    // the result false.
    std::filesystem::remove(WideToUtf8(file), ec);
    return deleted && !ec;
}

// Sets General/auto_startup in config.ini beside the module and keeps every other setting; all
// failures are silent.
void WriteAutoStartFlag(const char* value) {
    const std::wstring dir = GetModuleDir();
    if (dir.empty())
        return;
    const std::filesystem::path file = WideToUtf8(AppendBackslash(dir) + L"config.ini");
    CSimpleIniA ini;
    // Makes SimpleIni treat the data as UTF-8.
    ini.SetUnicode(true);
    std::string current;
    const ReadFileResult read = ReadRegularFile(file.wstring(), detail::kMaxTextFileSize, current);
    // Never replace what we cannot read: a missing file is made, anything else that is no readable
    // configuration (a link, a FIFO, too large, not INI) stays as it is.
    if (read != ReadFileResult::kOk && read != ReadFileResult::kMissing)
        return;
    // A negative result means the text did not parse as INI; the file is then left alone.
    if (read == ReadFileResult::kOk && ini.LoadData(current) < 0)
        return;
    ini.SetValue("General", "auto_startup", value);
    std::string out;
    // Serialises to memory first so the file is replaced whole or not at all.
    if (ini.Save(out) >= 0)
        ReplaceFile(file, out);
}

}  // namespace

// Two spaces separate the quoted program from the arguments; empty arguments leave those two
// spaces at the end.
std::wstring AutoRunCommandText(const std::wstring& program, const std::wstring& arguments) {
    return L"\"" + program + L"\"  " + arguments;
}

std::wstring AutostartFilePath(const std::wstring& name) {
    // Rejects any name that could leave the autostart folder or is no usable file name: empty, "."
    // or "..", control characters, any slash or backslash, or more than 200 characters; the empty
    // result makes every caller fail.
    if (name.empty() || name == L"." || name == L".." || HasControlCharacter(name) ||
        name.find_first_of(L"/\\") != std::wstring::npos || name.size() > 200) {
        return {};
    }
    const std::wstring config = GetUserConfigDir();
    if (config.empty())
        return {};
    return AppendBackslash(config) + L"autostart/" + name + L".desktop";
}

// Hidden=true or X-GNOME-Autostart-enabled=false disables the entry wherever it appears in the
// group; otherwise at least one non-empty Exec is needed.
bool IsAutostartEntryActive(const std::string& desktop_file) {
    bool has_exec = false;
    for (const auto& [key, value] : ParseDesktopEntry(desktop_file)) {
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
        if (key == "Exec" && !value.empty())
            has_exec = true;
    }
    return has_exec;
}

// All four must hold; a rejected name returns false before the registry is read.
bool IsAutoRunSet(std::wstring name) {
    const std::wstring file = AutostartFilePath(name);
    std::string content;
    return !file.empty() && RunValueExists(kMachineRun, name) &&
           detail::ReadTextFile(WideToUtf8(file), content) && IsAutostartEntryActive(content);
}

bool SetAutoRun(std::wstring arguments, std::wstring name) {
    return SetRunEntry(kMachineRun, arguments, name);
}

bool RemoveAutoRun(std::wstring name) {
    return RemoveRunEntry(kMachineRun, kUserRun, name);
}

// The flag is written first and stays even when setting the entry fails.
bool SetUserAutoRun(std::wstring arguments, std::wstring name) {
    WriteAutoStartFlag("1");
    return SetRunEntry(kUserRun, arguments, name);
}

// The flag is written first; the desktop file stays while the machine key still names the entry.
bool RemoveUserAutoRun(std::wstring name) {
    WriteAutoStartFlag("0");
    return RemoveRunEntry(kUserRun, kMachineRun, name);
}

}  // namespace PULIB
