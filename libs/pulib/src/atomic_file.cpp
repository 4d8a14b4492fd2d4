#include "pulib/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "fd_io.h"
#include "pulib/strings.h"
#include "pulib/win32_error.h"

namespace PULIB {
namespace {

std::atomic<void (*)(const char*)> g_hook{nullptr};

std::string RandomSuffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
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

}  // namespace

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size, std::uint32_t* error,
                         bool durable) {
    if (path.empty() || path.back() == '/' || (data == nullptr && size > 0)) {
        return Fail(error, EINVAL, path);
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp-" + RandomSuffix();
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return Fail(error, errno, path);
        }
    }
    if (fd < 0) {
        return Fail(error, EEXIST, path);
    }
    auto abandon = [&](int err) {
        close(fd);
        unlink(temp.c_str());
        return Fail(error, err, path);
    };
    if (!detail::WriteAll(fd, data, size)) {
        return abandon(errno);
    }
    struct stat old {};
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && fchmod(fd, old.st_mode & 07777) != 0) {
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
    if (auto hook = g_hook.load()) {
        hook(temp.c_str());
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return Fail(error, err, path);
    }
    if (!durable) {
        return true;
    }
    // The rename itself lives in the folder; without this a power cut could bring back the old name.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool WriteFileAtomically(const std::wstring& path, const void* data, std::size_t size, std::uint32_t* error,
                         bool durable) {
    return WriteFileAtomically(WideToUtf8(path), data, size, error, durable);
}

void SetAtomicWriteHookForTesting(void (*hook)(const char* temp_path)) {
    g_hook.store(hook);
}

}  // namespace PULIB
