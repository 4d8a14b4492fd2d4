/*
 * Writes and copies files so that the target holds either its old content or the complete new
 * content. Data goes to a randomly named temporary beside the target, created exclusively, and
 * rename then moves it over the target. PrepareFileReplace and RenamePrepared split this into two
 * steps, so a caller can prepare first and then commit, or drop the temporary with
 * DiscardPrepared. WriteFileAtomically and CopyFileAtomically run the whole sequence, and can
 * fsync the file and its folder. The name checks recognise leftover temporaries, and a
 * process-wide hook lets tests act just before each rename.
 */
#include "pulib/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "fd_io.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "pulib/win32_error.h"
#include "tempname/temp_name.h"

namespace PULIB {
namespace {

// Called with the temporary's path just before each rename. It is atomic, so a test may set it
// from another thread.
std::atomic<void (*)(const char*)> g_hook{nullptr};

// The program's own state, in its own folders: the copy's form (tempname::kCopy) with another mark.
constexpr tempname::Form kReplace{".tmp-", 8, tempname::kCopy.alphabet};

std::string RandomSuffix(const tempname::Form& form) {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // One character per random position, each drawn from form's alphabet with a per-thread engine.
    std::string suffix(form.random_length, '0');
    for (char& c : suffix) {
        c = form.alphabet[engine() % form.alphabet.size()];
    }
    return suffix;
}

bool Fail(std::uint32_t* error, int err, const std::string& path) {
    // Always returns false, so callers can return it directly. errno becomes a Windows error only
    // when the caller supplied a place for it.
    if (error != nullptr) {
        *error = Win32ErrorFromErrnoForPath(err, path.c_str());
    }
    return false;
}

// A new, empty temporary file beside path (before_random, then a random suffix of form), open for writing;
// -1 with errno set when none can be made.
int CreateTemp(const std::string& before_random, const tempname::Form& form, std::string& temp) {
    // Up to 100 names are tried. Only a name clash (EEXIST) leads to another try; any other error
    // returns at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = before_random + RandomSuffix(form);
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Gives temp the permission bits of the regular file at path, when there is one.
bool KeepMode(int fd, const std::string& path) {
    struct stat old {};
    // stat follows links. If path is missing or not a regular file, the temporary keeps its
    // creation mode and this counts as success; only a failed fchmod returns false.
    return !(stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && fchmod(fd, old.st_mode & 07777) != 0);
}

}  // namespace

bool IsReplaceTempName(std::string_view name, std::string_view target_name) {
    // Its targets have short names of the program's choosing: the whole name is always the stem.
    return target_name.size() + kReplace.mark.size() + kReplace.random_length <= tempname::kNameMax &&
           tempname::IsTempName(name, target_name, kReplace);
}

bool IsCopyTempName(std::string_view name, std::string_view target_name) {
    return tempname::IsTempName(name, target_name, tempname::kCopy);
}

bool PrepareFileReplace(const std::string& path, const void* data, std::size_t size, PreparedFile& prepared,
                        std::uint32_t* error, bool durable) {
    // Reset first, so on any failure prepared holds no temporary to rename.
    prepared = PreparedFile{};
    // A path ending in "/" names a folder. Null data is allowed only when size is 0.
    if (path.empty() || path.back() == '/' || (data == nullptr && size > 0)) {
        return Fail(error, EINVAL, path);
    }
    std::string temp;
    const int fd = CreateTemp(path + std::string(kReplace.mark), kReplace, temp);
    if (fd < 0) {
        return Fail(error, errno, path);
    }
    auto abandon = [&](int err) {
        close(fd);
        unlink(temp.c_str());
        return Fail(error, err, path);
    };
    if (!detail::WriteAll(fd, data, size) || !KeepMode(fd, path)) {
        return abandon(errno);
    }
    // Syncing before the rename makes sure the content is on disk before it can appear under the
    // target's name.
    if (durable && fsync(fd) != 0) {
        return abandon(errno);
    }
    // close can report an earlier write error, so its result is checked.
    if (close(fd) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return Fail(error, err, path);
    }
    prepared.path = path;
    prepared.temp = std::move(temp);
    return true;
}

bool RenamePrepared(PreparedFile& prepared, std::uint32_t* error) {
    if (prepared.temp.empty()) {
        return Fail(error, EINVAL, prepared.path);
    }
    if (auto hook = g_hook.load()) {
        hook(prepared.temp.c_str());
    }
    const bool renamed = rename(prepared.temp.c_str(), prepared.path.c_str()) == 0;
    // errno is saved first, because unlink may change it.
    const int err = errno;
    if (!renamed) {
        unlink(prepared.temp.c_str());
        errno = err;
    }
    // Cleared in both cases, so a second RenamePrepared or DiscardPrepared does not touch the path
    // again.
    prepared.temp.clear();
    return renamed || Fail(error, err, prepared.path);
}

void DiscardPrepared(PreparedFile& prepared) {
    if (!prepared.temp.empty()) {
        unlink(prepared.temp.c_str());
        prepared.temp.clear();
    }
}

void FlushFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // E.g. "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives ".". Errors when opening or
    // syncing are ignored.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // The rename itself lives in the folder; without this a power cut could bring back the old name.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size, std::uint32_t* error,
                         bool durable) {
    PreparedFile prepared;
    // If PrepareFileReplace fails, RenamePrepared is not called, so no rename is attempted.
    if (!PrepareFileReplace(path, data, size, prepared, error, durable) || !RenamePrepared(prepared, error)) {
        return false;
    }
    if (durable) {
        FlushFolderOf(path);
    }
    return true;
}

bool WriteFileAtomically(const std::wstring& path, const void* data, std::size_t size, std::uint32_t* error,
                         bool durable) {
    return WriteFileAtomically(WideToUtf8(path), data, size, error, durable);
}

int CopyFileAtomically(const std::wstring& source, const std::wstring& target, std::uint32_t* error,
                       bool durable, std::optional<mode_t> mode) {
    // Returns kCopyOk, the code from CopyFileByBlocksEx, or kCopyTargetCreateFailed.
    const std::string to = WideToUtf8(target);
    std::string temp;
    // Every failure removes the temporary file and leaves errno as the failing step set it.
    auto fail = [&](int code, int err, bool set_error) {
        if (!temp.empty()) {
            unlink(temp.c_str());
        }
        if (set_error) {
            Fail(error, err, to);
        }
        errno = err;
        return code;
    };
    if (to.empty() || to.back() == '/') {
        return fail(kCopyTargetCreateFailed, EINVAL, true);
    }
    const std::size_t slash = to.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::error_code ignored;
        // Errors are ignored here. A missing folder makes the temporary's creation fail below
        // instead.
        std::filesystem::create_directories(to.substr(0, slash), ignored);
    }
    int fd = CreateTemp(tempname::PathBeforeRandom(to, tempname::kCopy), tempname::kCopy, temp);
    if (fd < 0) {
        const int err = errno;
        temp.clear();
        return fail(kCopyTargetCreateFailed, err, true);
    }
    // The empty temporary is closed, filled by path in CopyFileByBlocksEx, then opened again to
    // set its mode and to sync.
    close(fd);
    const int copied = CopyFileByBlocksEx(source, Utf8ToWide(temp), error);
    if (copied != kCopyOk) {
        // error was passed to CopyFileByBlocksEx, so it is not overwritten here.
        return fail(copied, errno, false);
    }
    fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    // A given mode wins over the target's old one.
    if (fd < 0 || !(mode ? fchmod(fd, *mode & 07777) == 0 : KeepMode(fd, to)) ||
        (durable && fsync(fd) != 0)) {
        const int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        return fail(kCopyTargetCreateFailed, err, true);
    }
    close(fd);
    PreparedFile prepared{to, temp};
    // RenamePrepared has already removed the temporary and set error.
    if (!RenamePrepared(prepared, error)) {
        return kCopyTargetCreateFailed;
    }
    if (durable) {
        FlushFolderOf(to);
    }
    return kCopyOk;
}

void SetAtomicWriteHookForTesting(void (*hook)(const char* temp_path)) {
    g_hook.store(hook);
}

}  // namespace PULIB
