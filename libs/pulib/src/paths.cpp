/*
 * Finds where the program, its modules and the user's folders are on a Linux system, and splits
 * and joins paths, handing results back as wide strings converted from UTF-8. Module paths come
 * from /proc/self/exe or the dynamic loader, and user folders from the XDG variables, HOME or the
 * password database. Path helpers treat both slash kinds as separators and produce forward
 * slashes. SetCurrentModule chooses the module that GetCurrentModuleName and
 * GetCurrentModuleFolder describe. Two folders are computed on first use under one mutex and then
 * kept.
 */
#include "pulib/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "pulib/mount_table.h"
#include "pulib/strings.h"
#include "text_file.h"

namespace PULIB {
namespace {

// When set and non-empty, this variable replaces the executable's folder in GetModuleDir only;
// GetModuleNameOf still reads the executable's own name.
constexpr const char* kProgramDirVariable = "VANTOR_PROGRAM_DIR";

// Null stands for the main program. It is atomic so it can be set and read from any thread without
// the cache mutex.
std::atomic<HMODULE> g_current_module{nullptr};

bool IsSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// A lone "/" is kept, so "///" gives "/" and "/a/b//" gives "/a/b".
std::string TrimTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The environment variable's value when it is an absolute path, else empty.
std::string AbsoluteEnv(const char* name) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return TrimTrailingSlashes(value);
}

// readlink neither terminates the name nor reports truncation. A result that fills the buffer is
// therefore retried with a buffer twice as large. Any error gives an empty string.
std::string ReadLink(const char* path) {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = readlink(path, buf.data(), buf.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string ExecutablePath() {
    std::string path = ReadLink("/proc/self/exe");
    // After the program file has been replaced (a self-update), the kernel reports the old name with this
    // mark; the name is still the one the program was started as.
    static const std::string kDeleted = " (deleted)";
    // The suffix is cut only when no file exists under the full reported name, so a program whose
    // name really ends that way keeps it.
    struct stat st {};
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
        stat(path.c_str(), &st) != 0) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

// A null module means the main program. A module dladdr cannot place gives an empty string.
std::string ModulePath(HMODULE module) {
    if (module == nullptr) {
        return ExecutablePath();
    }
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    // The loader names the main program as it was invoked (possibly relative to an earlier working folder),
    // so the program is recognised by its base address and named through /proc instead.
    Dl_info main_info{};
    const auto main_phdr = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    if (main_phdr != nullptr && dladdr(main_phdr, &main_info) != 0 && main_info.dli_fbase == info.dli_fbase) {
        return ExecutablePath();
    }
    // Resolves links and relative names; if that fails, the loader's name is returned as it
    // stands.
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) != nullptr) {
        return resolved;
    }
    return info.dli_fname;
}

std::string HomeDir() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return TrimTrailingSlashes(home);
    }
    // The password record's strings must fit in these bytes; otherwise getpwuid_r fails and the
    // result is empty.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return TrimTrailingSlashes(found->pw_dir);
    }
    return {};
}

// With XDG_CONFIG_HOME unset or relative and HOME=/home/u, RoamingAppData gives "/home/u/.config".
std::string XdgHome(const char* variable, const char* below_home) {
    std::string dir = AbsoluteEnv(variable);
    if (!dir.empty()) {
        return dir;
    }
    const std::string home = HomeDir();
    return home.empty() ? std::string() : TrimTrailingSlashes(home) + below_home;
}

std::string RoamingAppData() {
    return XdgHome("XDG_CONFIG_HOME", "/.config");
}
std::string LocalAppData() {
    return XdgHome("XDG_DATA_HOME", "/.local/share");
}

// Gives the first absolute entry of the colon list: "::rel:/usr/share/" gives "/usr/share". Empty
// and relative entries are skipped, and "/usr/local/share" is used when none remains.
std::string CommonAppData() {
    if (const char* dirs = getenv("XDG_DATA_DIRS")) {
        std::string list(dirs);
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) {
                end = list.size();
            }
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty() && entry[0] == '/') {
                return TrimTrailingSlashes(entry);
            }
            start = end + 1;
        }
    }
    return "/usr/local/share";
}

std::mutex g_cache_mutex;
std::wstring g_app_data_launcher_dir;
std::wstring g_common_app_data_dir;

}  // namespace

// The overriding value is not checked for being absolute. A program at the root gives "/", and an
// executable path without any slash gives an empty string.
std::wstring GetModuleDir() {
    const char* overridden = getenv(kProgramDirVariable);
    if (overridden != nullptr && overridden[0] != '\0') {
        return Utf8ToWide(TrimTrailingSlashes(overridden));
    }
    const std::string exe = ExecutablePath();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return Utf8ToWide(slash == 0 ? std::string("/") : exe.substr(0, slash));
}

std::wstring GetModuleNameOf(HMODULE module) {
    const std::string path = ModulePath(module);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return Utf8ToWide(path.substr(slash + 1));
}

// The result ends with a slash. The main program goes through GetModuleDir, so the override
// applies there too.
std::wstring GetModuleFolderOf(HMODULE module) {
    if (module == nullptr) {
        const std::wstring dir = GetModuleDir();
        return dir.empty() ? std::wstring() : AppendBackslash(dir);
    }
    const std::string path = ModulePath(module);
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) {
        return {};
    }
    return Utf8ToWide(path.substr(0, slash + 1));
}

// The folder may come from the override while the file name always comes from the executable.
std::wstring GetModulePath() {
    const std::wstring dir = GetModuleDir();
    const std::wstring file = GetModuleNameOf(nullptr);
    if (dir.empty() || file.empty()) {
        return {};
    }
    return AppendBackslash(dir) + file;
}

std::wstring GetCurrentModuleName() {
    return GetModuleNameOf(g_current_module.load());
}

std::wstring GetCurrentModuleFolder() {
    return GetModuleFolderOf(g_current_module.load());
}

void SetCurrentModule(HMODULE module) {
    g_current_module.store(module);
}

// Collapses each run of separators into one slash ("a\\\\b//c" becomes "a/b/c"). Dots are left as
// they are.
void NormalizePath(std::wstring& path) {
    std::wstring out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        if (IsSeparator(c)) {
            if (out.empty() || out.back() != L'/') {
                out.push_back(L'/');
            }
        } else {
            out.push_back(c);
        }
    }
    path = std::move(out);
}

std::wstring AppendBackslash(const std::wstring& path) {
    if (path.empty() || IsSeparator(path.back())) {
        return path;
    }
    return path + L'/';
}

// One trailing slash is dropped first, so "/a/b/" gives "/a/", "/a" gives "/", and "a" gives an
// empty string.
std::wstring GetParentDir(const std::wstring& path) {
    if (path.empty()) {
        return {};
    }
    std::wstring copy = path;
    NormalizePath(copy);
    if (copy.back() == L'/') {
        copy.pop_back();
    }
    const size_t slash = copy.rfind(L'/');
    if (slash == std::wstring::npos) {
        return {};
    }
    return copy.substr(0, slash + 1);
}

// Unlike GetParentDir, the result has no trailing slash: "/a/b" gives "/a" and "/a/" gives "/a".
std::wstring GetDirPart(const std::wstring& path) {
    std::wstring copy = path;
    NormalizePath(copy);
    const size_t slash = copy.rfind(L'/');
    if (slash == std::wstring::npos) {
        return {};
    }
    return slash == 0 ? std::wstring(L"/") : copy.substr(0, slash);
}

// Without any separator the path comes back unnormalised. A trailing slash gives an empty name.
std::wstring GetFileName(const std::wstring& path) {
    std::wstring copy = path;
    NormalizePath(copy);
    const size_t slash = copy.rfind(L'/');
    if (slash == std::wstring::npos) {
        return path;
    }
    return copy.substr(slash + 1);
}

std::wstring GetLastPathComponent(const std::wstring& path) {
    std::wstring copy = path;
    NormalizePath(copy);
    while (!copy.empty() && copy.back() == L'/') {
        copy.pop_back();
    }
    return GetFileName(copy);
}

// Only a dot inside the last component counts: "a.b/c" gives "c", "x.tar.gz" gives "x.tar", and
// ".rc" gives an empty stem.
std::wstring GetFileStem(const std::wstring& path) {
    const size_t sep = path.find_last_of(L"/\\");
    const size_t start = sep == std::wstring::npos ? 0 : sep + 1;
    const size_t dot = path.rfind(L'.');
    const size_t end = (dot != std::wstring::npos && dot >= start) ? dot : path.size();
    return path.substr(start, end - start);
}

// Returns the text after the last dot, without the dot. It is empty when the dot comes first,
// comes last, or is followed by a separator: "a.tar.gz" gives "gz".
std::wstring GetFileExtW(const std::wstring& path) {
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0 || dot + 1 == path.size() ||
        path.find_first_of(L"/\\", dot) != std::wstring::npos) {
        return {};
    }
    return path.substr(dot + 1);
}

// The std::filesystem rule applies, so the dot is kept: "a\\b.txt" gives ".txt", while ".rc" gives
// an empty string.
std::string GetFileExtension(const std::string& path) {
    std::string copy = path;
    for (char& c : copy) {
        if (c == '\\') {
            c = '/';
        }
    }
    return std::filesystem::path(copy).extension().string();
}

std::wstring GetFileExtensionW(const std::wstring& path) {
    return Utf8ToWide(GetFileExtension(WideToUtf8(path)));
}

// A relative path gives an empty string. An absolute one gives its mount point from the current
// mount table, followed by a slash.
std::wstring GetDriveRoot(const std::wstring& path) {
    std::wstring copy = path;
    NormalizePath(copy);
    if (copy.empty() || copy[0] != L'/') {
        return {};
    }
    return AppendBackslash(Utf8ToWide(MountPointOf(WideToUtf8(copy), ReadMountTable())));
}

std::wstring GetTempDir() {
    std::string dir = AbsoluteEnv("TMPDIR");
    if (dir.empty()) {
        dir = "/tmp";
    }
    return AppendBackslash(Utf8ToWide(dir));
}

std::wstring GetUserProfileDir() {
    return Utf8ToWide(HomeDir());
}

// The first non-empty base wins, and the result is cached for the life of the process. Later
// changes to the environment are not seen once a value is stored.
std::wstring GetAppDataLauncherDir() {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (g_app_data_launcher_dir.empty()) {
        for (const std::string& base : {RoamingAppData(), CommonAppData(), LocalAppData()}) {
            if (!base.empty()) {
                g_app_data_launcher_dir = Utf8ToWide(TrimTrailingSlashes(base)) + L"/.vantor/launcher/";
                break;
            }
        }
    }
    return g_app_data_launcher_dir;
}

// Gives the config folder's parent with a trailing slash: "/home/u/.config" gives "/home/u/".
std::wstring GetAppDataParentDir() {
    const std::string roaming = RoamingAppData();
    const size_t slash = roaming.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return Utf8ToWide(roaming.substr(0, slash + 1));
}

std::wstring GetCommonAppDataDir() {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (g_common_app_data_dir.empty()) {
        g_common_app_data_dir = Utf8ToWide(CommonAppData());
    }
    return g_common_app_data_dir;
}

std::wstring GetProgramFilesDir() {
    return L"/opt";
}

std::wstring GetUserConfigDir() {
    return Utf8ToWide(RoamingAppData());
}

std::wstring GetDesktopDir() {
    const std::string home = HomeDir();
    if (home.empty()) {
        return {};
    }
    // The user's own file: read without blocking and without following a link, as the program's own are.
    std::string text;
    detail::ReadTextFile(RoamingAppData() + "/user-dirs.dirs", text);
    std::istringstream dirs(text);
    std::string line;
    while (std::getline(dirs, line)) {
        // XDG_DESKTOP_DIR="$HOME/Desktop" or XDG_DESKTOP_DIR="/absolute/path"; the file knows no other form.
        const std::string key = "XDG_DESKTOP_DIR=\"";
        // The length check makes sure the closing quote is not the opening one, so a line reading
        // just XDG_DESKTOP_DIR=" is skipped.
        if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // Only a leading "$HOME" followed by a slash or the end is expanded. A value like "$HOMEX"
        // stays relative and is then skipped.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            value = home + value.substr(5);
        }
        if (!value.empty() && value[0] == '/' && value.find('\\') == std::string::npos) {
            return Utf8ToWide(TrimTrailingSlashes(value));
        }
    }
    // With no usable entry, or no readable file, the folder is "Desktop" under the home folder.
    return Utf8ToWide(home + "/Desktop");
}

}  // namespace PULIB
