/*
 * File and folder helpers over wide paths, built on POSIX calls and std::filesystem. ListFolder is
 * the single directory reader: it splits a subfolder off the pattern, matches names with
 * MatchWildcard and marks real folders. FindFiles and FindSubDirs filter its entries, the
 * recursive finders walk breadth first on top of them, and deletion builds on those lists: files
 * first, then subfolders deepest first, then the folder itself. Trash moves follow the
 * freedesktop.org layout, reserving a name by exclusively creating its info file.
 */
#include "pulib/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <system_error>

#include "native_path.h"
#include "pulib/move_entry.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/win32_error.h"

namespace PULIB {
namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::wstring& path) {
    return detail::NativePath(path);
}

// A null path gives an empty string, which callers then treat as missing.
std::string Narrow(const wchar_t* path) {
    return path == nullptr ? std::string() : Narrow(std::wstring(path));
}

bool HasWildcard(const std::wstring& text) {
    return text.find_first_of(L"*?") != std::wstring::npos;
}

// "*" any run, "?" one character; "*.*" is every name, as Windows has it.
bool MatchWildcard(const std::wstring& pattern, const std::wstring& name) {
    // Matching is greedy and returns to the last star on a mismatch. For "a*c" against "abbc", the
    // star first takes nothing, then 'c' fails on each 'b', so the star absorbs both and 'c'
    // matches the final character.
    if (pattern == L"*.*") {
        return true;
    }
    size_t p = 0, n = 0, star = std::wstring::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

std::wstring StripTrailingSeparators(std::wstring path) {
    // At least one character is kept, so "/" and "//" both end as "/".
    while (path.size() > 1 && (path.back() == L'/' || path.back() == L'\\')) {
        path.pop_back();
    }
    return path;
}

struct Entry {
    std::wstring name;
    // d_type and the fstatat fallback do not follow links, so a link to a folder counts as not a
    // folder.
    bool is_dir;  // a real folder, not a link to one
};

// Lists the entries of folder whose names match pattern (its last component; a leading part of the
// pattern is a subfolder). False when the folder cannot be opened.
bool ListFolder(const std::wstring& folder, const std::wstring& pattern, std::wstring& listed_folder,
                std::vector<Entry>& entries) {
    listed_folder = StripTrailingSeparators(folder);
    std::wstring name_pattern = pattern;
    std::wstring normalized_pattern = pattern;
    NormalizePath(normalized_pattern);
    const size_t slash = normalized_pattern.rfind(L'/');
    if (slash != std::wstring::npos) {
        listed_folder = StripTrailingSeparators(listed_folder + L"/" + normalized_pattern.substr(0, slash));
        name_pattern = normalized_pattern.substr(slash + 1);
    }
    const std::string narrow = Narrow(listed_folder);
    DIR* dir = opendir(narrow.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (dirent* d = readdir(dir)) {
        const std::wstring name = Utf8ToWide(d->d_name);
        if (!MatchWildcard(name_pattern, name)) {
            continue;
        }
        bool is_dir = d->d_type == DT_DIR;
        // Some filesystems leave the type unknown, and lstat-style fstatat then settles it.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({name, is_dir});
    }
    closedir(dir);
    return true;
}

std::wstring JoinName(const std::wstring& folder, const std::wstring& name) {
    // Avoids "//name" when listing the root.
    return folder == L"/" ? folder + name : folder + L"/" + name;
}

// 0 missing, 1 not a folder, 2 folder; wildcards in the last component pick the first match.
int ExistingType(const std::wstring& path) {
    // The first match is in readdir order, which is unsorted. stat follows links, so a link to a
    // folder counts as a folder here.
    std::wstring copy = path;
    NormalizePath(copy);
    copy = StripTrailingSeparators(copy);
    if (copy.empty()) {
        return 0;
    }
    std::wstring target = copy;
    const size_t slash = copy.rfind(L'/');
    const std::wstring last = slash == std::wstring::npos ? copy : copy.substr(slash + 1);
    if (HasWildcard(last)) {
        // "x*" lists the current folder and "/x*" lists the root.
        const std::wstring folder =
            slash == std::wstring::npos ? L"." : (slash == 0 ? L"/" : copy.substr(0, slash));
        std::wstring listed;
        std::vector<Entry> entries;
        if (!ListFolder(folder, last, listed, entries)) {
            return 0;
        }
        auto first = std::find_if(entries.begin(), entries.end(),
                                  [](const Entry& e) { return !IsDotOrDotDot(e.name); });
        if (first == entries.end()) {
            return 0;
        }
        target = JoinName(listed, first->name);
    }
    struct stat st {};
    if (stat(WideToUtf8(target).c_str(), &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

std::string PercentEncodePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken unsigned, so each byte of a multibyte character is encoded on its own, and a
    // space becomes "%20".
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string TrashFolder() {
    const char* data_home = getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when it is absolute; with no home folder the result is empty and
    // trashing fails.
    if (data_home != nullptr && data_home[0] == '/') {
        return std::string(data_home) + "/Trash";
    }
    const std::string home = WideToUtf8(GetUserProfileDir());
    return home.empty() ? std::string() : home + "/.local/share/Trash";
}

// Moves one entry to the trash following the freedesktop.org trash layout: files/<name> beside
// info/<name>.trashinfo, whose exclusive creation reserves the name.
bool MoveToTrash(const std::string& entry) {
    std::error_code ec;
    const fs::path source = fs::absolute(fs::path(entry), ec).lexically_normal();
    // symlink_status lets a dangling link be trashed. The filesystem root is refused.
    if (ec || !fs::exists(fs::symlink_status(source, ec)) || source == source.root_path()) {
        return false;
    }
    const std::string trash = TrashFolder();
    if (trash.empty()) {
        return false;
    }
    // Errors here are ignored because a missing folder makes the open below fail.
    fs::create_directories(trash + "/files", ec);
    fs::create_directories(trash + "/info", ec);
    fs::path plain = source;
    // A trailing separator leaves an empty filename, so the parent path names the entry.
    if (!plain.has_filename()) {
        plain = plain.parent_path();
    }
    const std::string base_name = plain.filename().string();
    // Names run base, base.2, base.3 and so on. O_EXCL makes the first name whose info file can be
    // created the reserved one, and any error other than EEXIST ends the attempt.
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base_name : base_name + "." + std::to_string(n);
        const std::string info = trash + "/info/" + name + ".trashinfo";
        const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        char date[32];
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        // Local time without a zone, as the trash info format expects.
        strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
        const std::string record =
            "[Trash Info]\nPath=" + PercentEncodePath(plain.string()) + "\nDeletionDate=" + date + "\n";
        const bool written = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        close(fd);
        const fs::path dest = fs::path(trash) / "files" / name;
        bool moved = false;
        if (written) {
            std::error_code left;
            // MoveEntry's result and the error it leaves must both be clear for the move to count.
            moved = !MoveEntry(plain.string(), dest.string(), false, &left) && !left;
        }
        if (!moved) {
            // Removing the info file releases the name when the record or move failed. Only the
            // first reserved name is tried.
            unlink(info.c_str());
        }
        return moved;
    }
    return false;
}

int CountFilesIn(const fs::path& folder) {
    std::error_code ec;
    int count = 0;
    // Permission-denied folders are skipped, and any other iteration error ends that folder's
    // count. Links to folders are not descended, while links to regular files are counted.
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) {
            ++count;
        } else if (!it->is_symlink(type_ec) && it->is_directory(type_ec)) {
            count += CountFilesIn(it->path());
        }
    }
    return count;
}

}  // namespace

bool IsFile(const wchar_t* path) {
    if (path == nullptr || *path == L'\0') {
        return false;
    }
    struct stat st {};
    // stat follows links, so a link to a regular file counts.
    return stat(Narrow(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int GetPathType(const wchar_t* path) {
    if (path == nullptr || *path == L'\0') {
        return 0;
    }
    struct stat st {};
    if (stat(Narrow(path).c_str(), &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

bool IsFileExist(const std::wstring& path) {
    // Unlike IsFile, a wildcard in the last component is accepted and the first match decides.
    return ExistingType(path) == 1;
}

bool IsDirExist(const std::wstring& path) {
    return ExistingType(path) == 2;
}

bool IsFileInUse(const std::wstring& path) {
    if (!IsFileExist(path)) {
        return false;
    }
    // Any open failure, including lacking write permission, is reported as in use.
    const int fd = open(Narrow(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    close(fd);
    return false;
}

bool IsRegularFile(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    return fs::is_regular_file(Narrow(path), ec);
}

bool IsDirectory(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    return fs::is_directory(Narrow(path), ec);
}

bool IsDotOrDotDot(const std::wstring& name) {
    return name == L"." || name == L"..";
}

bool CreateDirs(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    std::string copy = Narrow(path);
    // The added slash makes the loop below also create the full path. "a/b" creates "a" and then
    // "a/b", and i > 0 skips the root.
    if (copy.back() != '/') {
        copy.push_back('/');
    }
    bool created = false;
    for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] == '/' && i > 0) {
            created = mkdir(copy.substr(0, i).c_str(), 0777) == 0;
        }
    }
    // Only the last mkdir decides, so a path that already exists gives false.
    return created;
}

bool CreateDirectories(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    // create_directories returns false when nothing had to be created.
    return fs::create_directories(Narrow(path), ec) && !ec;
}

bool ShellCopy(const wchar_t* source, const wchar_t* target) {
    if (source == nullptr || target == nullptr || *source == L'\0' || *target == L'\0') {
        return false;
    }
    std::error_code ec;
    const fs::path from = Narrow(source);
    fs::path to = Narrow(target);
    if (!fs::exists(from, ec)) {
        return false;
    }
    // Copying into an existing folder places the source under its own name; stripping separators
    // makes "src/" name "src".
    if (fs::is_directory(to, ec)) {
        to /= fs::path(Narrow(StripTrailingSeparators(source))).filename();
    }
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return !ec;
}

int RemoveFile(const wchar_t* path) {
    const std::string narrow = Narrow(path);
    struct stat st {};
    // lstat lets a dangling link be removed. A missing path gives -1.
    if (narrow.empty() || lstat(narrow.c_str(), &st) != 0) {
        return -1;
    }
    if (unlink(narrow.c_str()) == 0) {
        return 0;
    }
    // Failures such as unlinking a folder return a Win32-style code mapped from errno.
    return static_cast<int>(Win32ErrorFromErrnoForPath(errno, narrow.c_str()));
}

bool ShellDeleteFile(const std::wstring& path) {
    if (!IsRegularFile(path)) {
        // Nothing to delete, including a missing path or a folder, counts as success.
        return true;
    }
    return unlink(Narrow(path).c_str()) == 0;
}

bool ShellDeletePath(const wchar_t* paths) {
    if (paths == nullptr || *paths == L'\0') {
        return false;
    }
    bool all = true;
    // The list is strings each ended by a null, with an empty string ending the list.
    for (const wchar_t* p = paths; *p != L'\0'; p += wcslen(p) + 1) {
        // MoveToTrash comes first so each entry is tried even after an earlier failure.
        all = MoveToTrash(Narrow(p)) && all;
    }
    return all;
}

void RemoveDir(const std::wstring& path, const std::int32_t& recursive) {
    if (recursive != 0) {
        DeleteAllFiles(path);
        RemoveSubDirs(path);
    }
    // The result is ignored; without the recursive flag, a non-empty folder stays.
    rmdir(Narrow(path).c_str());
}

bool RemoveDirTree(const std::wstring& path) {
    // Files go first so the folders below are empty when they are removed.
    DeleteAllFiles(path);
    RemoveSubDirs(path);
    // Only the final rmdir decides the result.
    return !path.empty() && rmdir(Narrow(path).c_str()) == 0;
}

bool DeleteAllFiles(const std::wstring& folder) {
    std::vector<std::wstring> files;
    FindFilesRecursive(folder, files, L"*", L"*.*");
    bool last = false;
    for (const auto& file : files) {
        // Only the last unlink's outcome is returned, and it is false when there were no files.
        last = unlink(WideToUtf8(file).c_str()) == 0;
    }
    return last;
}

bool RemoveSubDirs(const std::wstring& folder) {
    std::vector<std::wstring> dirs;
    FindSubDirsRecursive(folder, dirs, L"*");
    bool last = true;
    // Breadth-first order lists parents before children, so walking backwards removes children
    // first.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        last = rmdir(WideToUtf8(*it).c_str()) == 0;
    }
    return last;
}

// Clears out first. Entries that are not real folders, such as links to folders, are listed as
// files.
bool FindFiles(const std::wstring& folder, std::vector<std::wstring>& out, const std::wstring& pattern) {
    out.clear();
    std::wstring listed;
    std::vector<Entry> entries;
    if (!folder.empty() && ListFolder(folder, pattern, listed, entries)) {
        for (const auto& e : entries) {
            if (!e.is_dir && !IsDotOrDotDot(e.name)) {
                out.push_back(JoinName(listed, e.name));
            }
        }
    }
    return !out.empty();
}

// Appends without clearing, so the result also counts entries already in out.
bool FindSubDirs(const std::wstring& folder, std::vector<std::wstring>& out, const std::wstring& pattern) {
    std::wstring listed;
    std::vector<Entry> entries;
    if (!folder.empty() && ListFolder(folder, pattern, listed, entries)) {
        for (const auto& e : entries) {
            if (e.is_dir && !IsDotOrDotDot(e.name)) {
                std::wstring path = JoinName(listed, e.name);
                NormalizePath(path);
                out.push_back(std::move(path));
            }
        }
    }
    return !out.empty();
}

bool FindSubDirsRecursive(const std::wstring& folder, std::vector<std::wstring>& out,
                          const std::wstring& pattern) {
    // The pattern applies at every level, so a folder it rejects is neither listed nor descended.
    // Links to folders are never queued.
    std::deque<std::wstring> queue;
    std::wstring current = folder;
    while (!current.empty()) {
        std::wstring listed;
        std::vector<Entry> entries;
        // A folder that cannot be opened ends the whole walk, leaving the rest of the queue
        // unvisited.
        if (!ListFolder(current, pattern, listed, entries)) {
            break;
        }
        for (const auto& e : entries) {
            if (e.is_dir && !IsDotOrDotDot(e.name)) {
                const std::wstring path = JoinName(listed, e.name);
                queue.push_back(path);
                out.push_back(path);
            }
        }
        if (queue.empty()) {
            break;
        }
        current = std::move(queue.front());
        queue.pop_front();
    }
    return !out.empty();
}

bool FindFilesRecursive(const std::wstring& folder, std::vector<std::wstring>& out,
                        const std::wstring& subdir_pattern, const std::wstring& file_pattern) {
    out.clear();
    if (folder.empty()) {
        return false;
    }
    std::vector<std::wstring> dirs;
    // subdir_pattern limits which folders are searched, and file_pattern limits which files are
    // taken from each.
    FindSubDirsRecursive(folder, dirs, subdir_pattern);
    // The root is searched last, so its files follow those of all subfolders.
    dirs.push_back(folder);
    std::vector<std::wstring> files;
    for (const auto& dir : dirs) {
        FindFiles(dir, files, file_pattern);
        out.insert(out.end(), files.begin(), files.end());
    }
    return !out.empty();
}

std::vector<std::wstring> ListSubDirNames(const std::wstring& folder) {
    std::vector<std::wstring> dirs;
    FindSubDirs(folder, dirs, L"*");
    std::vector<std::wstring> names;
    for (const auto& dir : dirs) {
        names.push_back(dir.substr(dir.rfind(L'/') + 1));
    }
    // Sorts by raw character values.
    std::stable_sort(names.begin(), names.end());
    return names;
}

int CountFiles(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<std::wstring> files;
    FindFilesRecursive(folder, files, L"*", pattern);
    return static_cast<int>(files.size());
}

int CountFilesRecursive(const std::wstring& path) {
    // Only folders are counted, and a folder link is accepted because IsDirectory follows links.
    if (!IsDirectory(path)) {
        return 0;
    }
    return CountFilesIn(Narrow(path));
}

// Changes nothing: it reports whether the entry exists and its name starts with '.', the
// convention for hidden names.
bool SetFileHidden(const wchar_t* path) {
    const std::string narrow = Narrow(path);
    struct stat st {};
    if (narrow.empty() || lstat(narrow.c_str(), &st) != 0) {
        return false;
    }
    const std::wstring name = GetLastPathComponent(path);
    return !name.empty() && name[0] == L'.';
}

}  // namespace PULIB
