/*
 * Finds, inspects and kills processes by reading /proc. The numeric entries give the ids, each
 * /proc/<id>/exe link gives the program file, and /proc/<id>/status gives the user ids. Each
 * lookup lists the ids in ascending order and tests the image path of each, so the lowest matching
 * id wins. Killing opens a pidfd for the process where the kernel offers one and checks that it
 * still matches; it then signals through that descriptor where pidfd_send_signal exists, and by id
 * otherwise. SetProcRootForTesting points only the id listing at another folder.
 */
#include "pulib/process_list.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string_view>
#include <vector>

#include "pulib/process.h"
#include "pulib/strings.h"
#include "text_file.h"

namespace PULIB {
namespace {

// Suffix the kernel appends to an exe link whose file was removed or replaced; ReadImagePath
// strips it.
constexpr std::string_view kDeletedMark = " (deleted)";

// Folder that ListProcessIds reads instead of /proc when set; null means /proc. Only the listing
// uses it: ProcPath always builds /proc paths.
std::atomic<const char*> g_proc_root{nullptr};

bool ListProcessIds(std::vector<pid_t>* ids) {
    const char* root = g_proc_root.load();
    DIR* dir = opendir(root != nullptr ? root : "/proc");
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Only names of one to ten digits are ids, which skips entries such as self or sys. Ten
        // digits keep stoll far from overflow, and the range check below drops values such as
        // 4294967296 that pass here but exceed INT_MAX.
        if (name.empty() || name.size() > 10 ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const long long id = std::stoll(std::string(name));
        if (id > 0 && id <= INT_MAX) {
            ids->push_back(static_cast<pid_t>(id));
        }
    }
    closedir(dir);
    // Ascending order is what makes FindFirst return the lowest matching id.
    std::sort(ids->begin(), ids->end());
    return true;
}

std::string ProcPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The UTF-8 image path of a process, empty when it cannot be read.
std::string ReadImagePath(pid_t pid) {
    const std::string link = ProcPath(pid, "exe");
    // readlink writes no terminating NUL and truncates silently, so a result that fills the buffer
    // may be cut. The buffer then doubles (256, 512, ...) and the read is repeated.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = readlink(link.c_str(), target.data(), target.size());
        // Zero or an error: the process ended, or its link is not readable by this user.
        if (n <= 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        // Growth stops at 1 MiB, so a link that keeps filling the buffer cannot grow it without
        // end.
        if (target.size() >= (1u << 20)) {
            return std::string();
        }
        target.resize(target.size() * 2);
    }
    // A program file replaced or removed since the start keeps the name it was started under.
    if (target.size() > kDeletedMark.size() && target.ends_with(kDeletedMark)) {
        struct stat st {};
        // The mark is stripped only when no file by the marked name exists, so a real file named
        // "app (deleted)" keeps its full name. Example: "/opt/x/app (deleted)" becomes
        // "/opt/x/app".
        if (lstat(target.c_str(), &st) != 0) {
            target.resize(target.size() - kDeletedMark.size());
        }
    }
    return target;
}

std::wstring FileNamePart(const std::wstring& path) {
    // A path without a slash comes back whole.
    const auto slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Folders compared as file-system paths: element by element, exact characters.
bool SameFolder(const std::wstring& image, const std::wstring& folder) {
    // std::filesystem::path equality compares elements, so "/a/b/" (with a trailing empty element)
    // differs from "/a/b"; IsProcessRunning strips the trailing separator first.
    return std::filesystem::path(WideToUtf8(image)).parent_path() ==
           std::filesystem::path(WideToUtf8(folder));
}

int OpenProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    // ENOSYS tells KillIf to fall back to kill() by id, the same as on a kernel that lacks the
    // call.
    errno = ENOSYS;
    return -1;
#endif
}

// Sends SIGKILL to pid when it still matches. The process is pinned first, so the check and the signal
// see one and the same process.
bool KillIf(pid_t pid, const std::function<bool(pid_t)>& matches) {
    if (pid <= 0) {
        return false;
    }
    // The descriptor refers to the process found under pid now, so a signal sent through it
    // reaches that process or none.
    const int pidfd = OpenProcessFd(pid);
    if (pidfd < 0) {
        if (errno != ENOSYS) {
            return false;  // gone, or not ours to see
        }
        // Without pidfd support, the check and the signal both go by id.
        return matches(pid) && kill(pid, SIGKILL) == 0;
    }
    bool killed = false;
    if (matches(pid)) {
#ifdef SYS_pidfd_send_signal
        killed = syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
#else
        killed = kill(pid, SIGKILL) == 0;
#endif
    }
    close(pidfd);
    return killed;
}

// The first process (ascending id) whose image path satisfies the test; 0 when none, or when the list
// cannot be read (listed, when given, then turns false).
uint32_t FindFirst(const std::function<bool(const std::wstring& image)>& test, bool* listed = nullptr) {
    // Children this library closed earlier are reaped before the scan.
    ReapClosedChildren();
    std::vector<pid_t> ids;
    if (!ListProcessIds(&ids)) {
        if (listed != nullptr) {
            *listed = false;
        }
        return 0;
    }
    // Ids whose image path cannot be read, such as ended processes or those of other users, are
    // skipped rather than ending the search.
    for (pid_t pid : ids) {
        const std::string image = ReadImagePath(pid);
        if (!image.empty() && test(Utf8ToWide(image))) {
            return static_cast<uint32_t>(pid);
        }
    }
    return 0;
}

// lower_name must already be lowercase: only the image is lowered here.
bool NameEqualsNoCase(const std::wstring& image, const std::wstring& lower_name) {
    return FileNamePart(ToLowerCopyW(image)) == lower_name;
}

}  // namespace

uint32_t FindProcessIdByName(const wchar_t* name) {
    // A null or empty name matches nothing and gives 0.
    if (name == nullptr || *name == L'\0') {
        return 0;
    }
    const std::wstring lower = ToLowerCopyW(name);
    // The match ignores case: both the name and each image's file name are lowered.
    return FindFirst([&](const std::wstring& image) { return NameEqualsNoCase(image, lower); });
}

bool KillProcessByName(const std::wstring& name) {
    // Only the lowest matching id is killed, even when several processes carry the name.
    const uint32_t id = FindProcessIdByName(name.c_str());
    if (id == 0) {
        return false;
    }
    const std::wstring lower = ToLowerCopyW(name);
    // The name is checked again under the pidfd. An id that ended and went to a differently named
    // program after the search is therefore not killed.
    return KillIf(static_cast<pid_t>(id), [&](pid_t pid) {
        const std::string image = ReadImagePath(pid);
        return !image.empty() && NameEqualsNoCase(Utf8ToWide(image), lower);
    });
}

bool TerminateProcessById(uint32_t process_id) {
    // Ids above INT_MAX would turn into negative pids: a whole process group for kill().
    if (process_id == 0 || process_id > static_cast<uint32_t>(INT_MAX)) {
        return false;
    }
    // Any process with this id matches: nothing else about it is checked.
    return KillIf(static_cast<pid_t>(process_id), [](pid_t) { return true; });
}

uint32_t GetProcessIdByExeName(const std::wstring& name) {
    if (name.empty()) {
        return 0;
    }
    bool listed = true;
    // Unlike FindProcessIdByName, the match is exact and case-sensitive, on the file name part
    // only.
    const uint32_t id =
        FindFirst([&](const std::wstring& image) { return FileNamePart(image) == name; }, &listed);
    // 0 comes back both when nothing matches and when /proc cannot be listed; only the latter
    // prints a message.
    if (!listed) {
        std::fputs("Failed to create process snapshot.\n", stdout);
        std::fflush(stdout);
    }
    return id;
}

// Only the pointer is stored, so the string must outlive every later listing. Null restores /proc.
void SetProcRootForTesting(const char* root) {
    g_proc_root.store(root);
}

bool IsExeNameRunning(const std::wstring& name) {
    return GetProcessIdByExeName(name) != 0;
}

bool IsProcessRunning(const std::wstring& name, const std::wstring& folder) {
    if (name.empty()) {
        return false;
    }
    // Name and folder compare without case. A trailing '/' or '\\' is dropped unless it is the
    // whole folder, so "/" stays. Example: "/Opt/App/" becomes "/opt/app", which equals the parent
    // of the image "/OPT/APP/run" once that is lowered.
    std::wstring lower_folder = ToLowerCopyW(folder);
    if (lower_folder.size() > 1 && (lower_folder.back() == L'/' || lower_folder.back() == L'\\')) {
        lower_folder.pop_back();
    }
    const std::wstring lower_name = ToLowerCopyW(name);
    return FindFirst([&](const std::wstring& image) {
               const std::wstring lower_image = ToLowerCopyW(image);
               return FileNamePart(lower_image) == lower_name &&
                      (lower_folder.empty() || SameFolder(lower_image, lower_folder));
           }) != 0;
}

bool KillProcessesByPath(const std::wstring& name, const std::wstring& folder) {
    // Kills every process whose file name equals name exactly (case-sensitive) and, when folder is
    // given, whose folder equals folder. Returns true whenever the list could be read, even when
    // nothing matched or a kill failed.
    ReapClosedChildren();
    std::vector<pid_t> ids;
    if (!ListProcessIds(&ids)) {
        return false;
    }
    const auto matches = [&](pid_t pid) {
        const std::string image = ReadImagePath(pid);
        if (image.empty()) {
            return false;
        }
        const std::wstring wide = Utf8ToWide(image);
        return FileNamePart(wide) == name && (folder.empty() || SameFolder(wide, folder));
    };
    for (pid_t pid : ids) {
        // The first test skips ids that do not match; KillIf tests again once it holds the pidfd.
        if (pid != 0 && matches(pid)) {
            KillIf(pid, matches);
        }
    }
    return true;
}

std::wstring GetProcessImagePath(uint32_t process_id) {
    if (process_id == 0 || process_id > static_cast<uint32_t>(INT_MAX)) {
        return std::wstring();
    }
    const std::string image = ReadImagePath(static_cast<pid_t>(process_id));
    return image.empty() ? std::wstring() : Utf8ToWide(image);
}

std::wstring GetProcessDir(uint32_t process_id) {
    const std::wstring image = GetProcessImagePath(process_id);
    const auto slash = image.rfind(L'/');
    // "/usr/bin/tool" gives "/usr/bin". An empty image path, or one without a slash, comes back
    // unchanged.
    return slash == std::wstring::npos ? image : image.substr(0, slash);
}

bool IsProcessElevated(uint32_t process_id) {
    if (process_id == 0 || process_id > static_cast<uint32_t>(INT_MAX)) {
        return false;
    }
    std::string status;
    // The result of the read is not checked: only a Uid line found in what was read can make the
    // answer true.
    detail::ReadSystemTextFile(ProcPath(static_cast<pid_t>(process_id), "status"), status);
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        // "Uid:\treal\teffective\tsaved\tfilesystem"
        if (line.rfind("Uid:", 0) == 0) {
            unsigned long real = 0;
            unsigned long effective = 0;
            // Elevated means effective uid 0, whatever the real uid: "Uid:\t1000\t0\t0\t0" gives
            // true.
            return std::sscanf(line.c_str() + 4, "%lu %lu", &real, &effective) == 2 && effective == 0;
        }
    }
    return false;
}

}  // namespace PULIB
