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

namespace PULIB {
namespace {

std::atomic<void (*)(const char*)> g_hook{nullptr};

constexpr std::string_view kReplaceMark = ".tmp-";
// Not ".tmp-": the copy places files among other people's, whose names it cannot vouch for.
constexpr std::string_view kCopyMark = ".vantor-copy-";
constexpr std::size_t kSuffixLength = 8;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string RandomSuffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string suffix(kSuffixLength, '0');
    for (char& c : suffix) {
        c = kDigits[engine() % 36];
    }
    return suffix;
}

bool Fail(std::uint32_t* error, int err, const std::string& path) {
    if (error != nullptr) {
        *error = Win32ErrorFromErrnoForPath(err, path.c_str());
    }
    return false;
}

// A new, empty temporary file beside path (path, mark and a random suffix), open for writing; -1 with errno
// set when none can be made.
int CreateTemp(const std::string& path, std::string_view mark, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path + std::string(mark) + RandomSuffix();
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
    return !(stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && fchmod(fd, old.st_mode & 07777) != 0);
}

bool IsTempName(std::string_view name, std::string_view target_name, std::string_view mark) {
    if (target_name.empty() || name.size() != target_name.size() + mark.size() + kSuffixLength ||
        name.substr(0, target_name.size()) != target_name ||
        name.substr(target_name.size(), mark.size()) != mark)
        return false;
    const std::string_view suffix = name.substr(target_name.size() + mark.size());
    return suffix.find_first_not_of(std::string_view(kDigits, sizeof kDigits - 1)) == std::string_view::npos;
}

}  // namespace

bool IsReplaceTempName(std::string_view name, std::string_view target_name) {
    return IsTempName(name, target_name, kReplaceMark);
}

bool IsCopyTempName(std::string_view name, std::string_view target_name) {
    return IsTempName(name, target_name, kCopyMark);
}

bool PrepareFileReplace(const std::string& path, const void* data, std::size_t size, PreparedFile& prepared,
                        std::uint32_t* error, bool durable) {
    prepared = PreparedFile{};
    if (path.empty() || path.back() == '/' || (data == nullptr && size > 0)) {
        return Fail(error, EINVAL, path);
    }
    std::string temp;
    const int fd = CreateTemp(path, kReplaceMark, temp);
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
    if (durable && fsync(fd) != 0) {
        return abandon(errno);
    }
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
    const int err = errno;
    if (!renamed) {
        unlink(prepared.temp.c_str());
        errno = err;
    }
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
        std::filesystem::create_directories(to.substr(0, slash), ignored);
    }
    int fd = CreateTemp(to, kCopyMark, temp);
    if (fd < 0) {
        const int err = errno;
        temp.clear();
        return fail(kCopyTargetCreateFailed, err, true);
    }
    close(fd);
    const int copied = CopyFileByBlocksEx(source, Utf8ToWide(temp), error);
    if (copied != kCopyOk) {
        return fail(copied, errno, false);
    }
    fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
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
