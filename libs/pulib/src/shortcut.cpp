/*
 * Implements a Windows-style shortcut API with freedesktop Desktop Entry files. A requested ".lnk"
 * or ".desktop" name is reduced to its stem and given ".desktop". The target and arguments become
 * the Exec key, and the file is written atomically and then made executable by its owner. Reading
 * back parses the Exec value into words: the first is the target and the rest are the arguments.
 * Hotkeys, show commands and icon handles have no counterpart here, so they are ignored or give
 * empty results.
 */
#include "pulib/shortcut.h"

#include <sys/stat.h>

#include <iterator>

#include "pulib/atomic_file.h"
#include "pulib/command_line.h"
#include "pulib/desktop_entry.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "text_file.h"

namespace PULIB {
namespace {

constexpr wchar_t kDesktopSuffix[] = L".desktop";
constexpr wchar_t kLinkSuffix[] = L".lnk";
// std::size counts the terminating NUL, so these lengths are 8 and 4.
constexpr size_t kDesktopSuffixLength = std::size(kDesktopSuffix) - 1;
constexpr size_t kLinkSuffixLength = std::size(kLinkSuffix) - 1;

// Only the text side is lowercased, so suffix must already be lower case, as both suffix constants
// are.
bool EndsWithNoCase(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() && ToLowerCopyW(text.substr(text.size() - suffix.size())) == suffix;
}

// Replaces the file whole and lets its owner start it: desktops refuse launchers that are not executable.
bool SaveShortcut(const std::wstring& path, const std::string& text) {
    const std::string file = WideToUtf8(path);
    if (!WriteFileAtomically(file, text.data(), text.size()))
        return false;
    struct stat st {};
    // Keeps the existing permission bits and adds only the owner's execute bit. A failed stat or
    // chmod still reports success, since the content was already saved.
    if (::stat(file.c_str(), &st) == 0)
        ::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR);
    return true;
}

std::vector<std::string> ExecWords(const std::wstring& link_path) {
    std::string text;
    // A missing or unreadable file gives an empty word list, which readers turn into empty
    // results.
    if (!detail::ReadTextFile(WideToUtf8(link_path), text))
        return {};
    return SplitDesktopExec(DesktopEntryValue(ParseDesktopEntry(text), "Exec"));
}

}  // namespace

std::wstring ShortcutFileName(const wchar_t* link_name, const std::wstring& target) {
    std::wstring name;
    if (link_name != nullptr) {
        name = link_name;
        // At most one suffix is stripped and the match ignores case: "App.LNK" becomes "App", then
        // "App.desktop".
        if (EndsWithNoCase(name, kLinkSuffix))
            name.resize(name.size() - kLinkSuffixLength);
        else if (EndsWithNoCase(name, kDesktopSuffix))
            name.resize(name.size() - kDesktopSuffixLength);
    } else {
        // Without a link name, the target must contain a path separator; its file stem then names
        // the shortcut.
        if (target.find_first_of(L"/\\") == std::wstring::npos)
            return {};
        name = GetFileStem(target);
    }
    // The checks keep the result a single plain name inside the destination folder.
    if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"/\\") != std::wstring::npos ||
        HasControlCharacter(name)) {
        return {};
    }
    return name + kDesktopSuffix;
}

bool CreateShortcut(const wchar_t* target, const wchar_t* folder, const wchar_t* link_name,
                    const wchar_t* working_dir, const wchar_t* arguments, const wchar_t* icon_path,
                    uint16_t hotkey, const wchar_t* description, int show_cmd) {
    (void)hotkey;
    (void)show_cmd;
    if (folder == nullptr)
        return false;
    // A null target makes the shortcut point at the running module.
    const std::wstring program = target != nullptr ? std::wstring(target) : GetModulePath();
    const std::wstring file_name = ShortcutFileName(link_name, program);
    std::string exec;
    // Fails when no usable file name results, or when the program and arguments cannot be turned
    // into an Exec value.
    if (file_name.empty() || !DesktopExecCommand(program, arguments != nullptr ? arguments : L"", exec))
        return false;
    DesktopEntryKeys keys = {
        {"Type", "Application"},
        {"Name", WideToUtf8(file_name.substr(0, file_name.size() - kDesktopSuffixLength))},
        {"Exec", exec}};
    // Path and Icon are written whenever their pointers are non-null, even for empty strings;
    // Comment is skipped when empty.
    if (working_dir != nullptr)
        keys.emplace_back("Path", WideToUtf8(working_dir));
    if (icon_path != nullptr)
        keys.emplace_back("Icon", WideToUtf8(icon_path));
    if (description != nullptr && *description != L'\0')
        keys.emplace_back("Comment", WideToUtf8(description));
    keys.emplace_back("Terminal", "false");
    std::string text;
    if (!DesktopEntryText(keys, text))
        return false;
    // AppendBackslash joins folder and file name; the finished text replaces any existing file of
    // that name.
    return SaveShortcut(AppendBackslash(folder) + file_name, text);
}

bool CreateDesktopShortcut(const wchar_t* target, const wchar_t* arguments, const wchar_t* link_name,
                           const wchar_t* icon_path) {
    const std::wstring desktop = GetDesktopDir();
    if (desktop.empty() || target == nullptr || link_name == nullptr)
        return false;
    // Desktop Entry icons are PNG, SVG or XPM files: a ".png" is used as it is, never swapped for ".ico".
    const bool has_icon = icon_path != nullptr && IsFileExist(icon_path);
    const std::wstring target_text = target;
    const size_t sep = target_text.find_last_of(L"/\\");
    // The working folder is the target's parent: "/opt/app/run" gives "/opt/app". A target with no
    // separator is itself used as the working folder.
    const std::wstring working_dir = sep == std::wstring::npos ? target_text : target_text.substr(0, sep);
    // ".lnk" is added only for ShortcutFileName to strip again. The empty description leaves
    // Comment out, and the hotkey and show command are ignored.
    return CreateShortcut(target, desktop.c_str(), (std::wstring(link_name) + kLinkSuffix).c_str(),
                          working_dir.c_str(), arguments, has_icon ? icon_path : nullptr, 0, L"", 5);
}

bool SetShortcutIcon(const std::wstring& link_path, const std::wstring& icon_path) {
    std::string text;
    if (link_path.empty() || icon_path.empty() || !detail::ReadTextFile(WideToUtf8(link_path), text) ||
        !SetDesktopEntryValue(text, "Icon", WideToUtf8(icon_path))) {
        return false;
    }
    return SaveShortcut(link_path, text);
}

std::wstring GetShortcutTarget(std::wstring link_path) {
    const std::vector<std::string> words = ExecWords(link_path);
    return words.empty() ? std::wstring() : Utf8ToWide(words.front());
}

std::wstring GetShortcutArguments(std::wstring link_path) {
    const std::vector<std::string> words = ExecWords(link_path);
    // Fewer than two Exec words means there are no arguments; the remaining words are joined back
    // into one command line.
    if (words.size() < 2)
        return {};
    return Utf8ToWide(JoinCommandLine(std::vector<std::string>(words.begin() + 1, words.end())));
}

std::wstring GetShortcutCommandLine(std::wstring link_path) {
    // The space is always added, so a target "/opt/app" with no arguments gives "/opt/app ".
    return GetShortcutTarget(link_path) + L" " + GetShortcutArguments(link_path);
}

HICON GetFileIcon(const wchar_t* path) {
    (void)path;
    // Icons cannot be loaded as handles here: this always returns null.
    return nullptr;
}

bool DestroyFileIcon(HICON icon) {
    (void)icon;
    // Always reports failure, matching GetFileIcon never returning a handle.
    return false;
}

}  // namespace PULIB
