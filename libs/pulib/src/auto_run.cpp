#include "pulib/auto_run.h"

// Narrow UTF-8 texts only, so no converter is needed.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pulib/atomic_file.h"
#include "pulib/paths.h"
#include "pulib/reg_key.h"
#include "pulib/registry_values.h"
#include "pulib/strings.h"
#include "reg_api.h"

namespace PULIB {
namespace {

const wchar_t kMachineRunKey[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kUserRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RunKey {
    HKEY root;
    const wchar_t* path;
};
const RunKey kMachineRun{kHkeyLocalMachine, kMachineRunKey};
const RunKey kUserRun{kHkeyCurrentUser, kUserRunKey};

bool HasControlCharacter(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Characters that make the Desktop Entry format require an argument to be quoted.
bool IsReserved(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

std::string QuoteArgument(const std::string& word) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// Blank-separated words; a double-quoted run is part of one word, without its quotes.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_quotes = false;
    bool has_word = false;
    for (char c : text) {
        if (c == '"') {
            in_quotes = !in_quotes;
            has_word = true;
        } else if ((c == ' ' || c == '\t') && !in_quotes) {
            if (has_word)
                words.push_back(word);
            word.clear();
            has_word = false;
        } else {
            word.push_back(c);
            has_word = true;
        }
    }
    if (has_word)
        words.push_back(word);
    return words;
}

std::string DoublePercent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '%')
            out.push_back('%');
    }
    return out;
}

// The string escapes of a desktop file value; control characters are refused before this.
std::string EscapeDesktopString(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::wstring ProgramPath() {
    const std::wstring dir = GetModuleDir();
    const std::wstring file = GetModuleNameOf(nullptr);
    if (dir.empty() || file.empty())
        return {};
    return AppendBackslash(dir) + file;
}

// Replaces a file whole, creating its folder first.
bool ReplaceFile(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    return WriteFileAtomically(file.string(), bytes.data(), bytes.size());
}

bool ReadTextFile(const std::filesystem::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

bool RunValueExists(const RunKey& run, const std::wstring& name) {
    CRegKey key;
    std::wstring text;
    return key.Open(run.root, run.path, kFalse, kFalse) && key.ReadString(name, text);
}

bool WriteDesktopFile(const std::wstring& file, const std::wstring& name, const std::wstring& arguments) {
    std::string exec;
    if (!DesktopExecValue(ProgramPath(), arguments, exec))
        return false;
    const std::string content =
        "[Desktop Entry]\nType=Application\nName=" + EscapeDesktopString(WideToUtf8(name)) +
        "\nExec=" + exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return ReplaceFile(WideToUtf8(file), content);
}

bool SetRunEntry(const RunKey& run, const std::wstring& arguments, const std::wstring& name) {
    const std::wstring file = AutostartFilePath(name);
    const std::wstring program = ProgramPath();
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
    reg::CloseKey(key);
    return ok;
}

bool RemoveRunEntry(const RunKey& run, const RunKey& other, const std::wstring& name) {
    bool deleted = false;
    {
        CRegKey key;
        deleted = key.Open(run.root, run.path, kFalse, kFalse) && key.DeleteValue(name);
    }
    const std::wstring file = AutostartFilePath(name);
    if (file.empty() || RunValueExists(other, name))
        return deleted;
    std::error_code ec;
    std::filesystem::remove(WideToUtf8(file), ec);
    return deleted && !ec;
}

void WriteAutoStartFlag(const char* value) {
    const std::wstring dir = GetModuleDir();
    if (dir.empty())
        return;
    const std::filesystem::path file = WideToUtf8(AppendBackslash(dir) + L"config.ini");
    CSimpleIniA ini;
    ini.SetUnicode(true);
    std::string current;
    if (ReadTextFile(file, current) && ini.LoadData(current) < 0)
        return;  // never replace what we cannot read
    ini.SetValue("General", "auto_startup", value);
    std::string out;
    if (ini.Save(out) >= 0)
        ReplaceFile(file, out);
}

}  // namespace

std::wstring AutoRunCommandText(const std::wstring& program, const std::wstring& arguments) {
    return L"\"" + program + L"\"  " + arguments;
}

bool DesktopExecValue(const std::wstring& program, const std::wstring& arguments, std::string& out) {
    if (program.empty() || HasControlCharacter(program) || HasControlCharacter(arguments))
        return false;
    std::string exec = DoublePercent(QuoteArgument(WideToUtf8(program)));
    for (const std::string& word : SplitArguments(WideToUtf8(arguments))) {
        bool reserved = word.empty();
        for (char c : word)
            reserved = reserved || IsReserved(c);
        exec += " " + DoublePercent(reserved ? QuoteArgument(word) : word);
    }
    out = EscapeDesktopString(exec);
    return true;
}

std::wstring AutostartFilePath(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L".." || HasControlCharacter(name) ||
        name.find_first_of(L"/\\") != std::wstring::npos || name.size() > 200) {
        return {};
    }
    const std::wstring config = GetUserConfigDir();
    if (config.empty())
        return {};
    return AppendBackslash(config) + L"autostart/" + name + L".desktop";
}

bool IsAutostartEntryActive(const std::string& desktop_file) {
    std::istringstream lines(desktop_file);
    std::string line;
    bool in_entry = false;
    bool has_exec = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_entry || eq == std::string::npos)
            continue;
        const std::string key = TrimCopy(line.substr(0, eq));
        const std::string value = TrimCopy(line.substr(eq + 1));
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
        if (key == "Exec" && !value.empty())
            has_exec = true;
    }
    return has_exec;
}

bool IsAutoRunSet(std::wstring name) {
    const std::wstring file = AutostartFilePath(name);
    std::string content;
    return !file.empty() && RunValueExists(kMachineRun, name) && ReadTextFile(WideToUtf8(file), content) &&
           IsAutostartEntryActive(content);
}

bool SetAutoRun(std::wstring arguments, std::wstring name) {
    return SetRunEntry(kMachineRun, arguments, name);
}

bool RemoveAutoRun(std::wstring name) {
    return RemoveRunEntry(kMachineRun, kUserRun, name);
}

bool SetUserAutoRun(std::wstring arguments, std::wstring name) {
    WriteAutoStartFlag("1");
    return SetRunEntry(kUserRun, arguments, name);
}

bool RemoveUserAutoRun(std::wstring name) {
    WriteAutoStartFlag("0");
    return RemoveRunEntry(kUserRun, kMachineRun, name);
}

}  // namespace PULIB
