#include "extract_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "pulib/untrusted_path.h"
#include "pulib/win32_error.h"

namespace PULIB::detail {
namespace {

// Folder handles kept open between entries: archives list files folder by folder, so most entries reuse
// the handle of the previous one. Past this many the cache starts over.
constexpr std::size_t kMaxCachedDirs = 256;

std::uint32_t LastError() {
    return Win32ErrorFromErrno(errno);
}

constexpr char kTempPrefix[] = ".vxpart-";
constexpr std::size_t kTempRandom = 12;

std::string TempName() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = kTempPrefix;
    for (std::size_t i = 0; i < kTempRandom; ++i) {
        name.push_back(kDigits[engine() % 36]);
    }
    return name;
}

// A name TempName can give.
bool IsTempName(const char* name) {
    const std::string_view text(name);
    const std::string_view prefix(kTempPrefix);
    return text.size() == prefix.size() + kTempRandom && text.starts_with(prefix) &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string JoinParts(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            path.push_back('/');
        }
        path += parts[i];
    }
    return path;
}

}  // namespace

ExtractTarget::~ExtractTarget() {
    AbortFile();
    CloseCache();
    if (root_ >= 0) {
        close(root_);
    }
}

std::uint32_t ExtractTarget::Open(const std::string& dest) {
    root_ = open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) {
        return Win32ErrorFromErrnoForPath(errno, dest.c_str());
    }
    dest_ = dest;
    return 0;
}

void ExtractTarget::CloseCache() {
    for (auto& [path, fd] : dirs_) {
        close(fd);
    }
    dirs_.clear();
}

std::uint32_t ExtractTarget::OpenDir(const std::string& relative, bool create, int& fd) {
    if (relative.empty()) {
        fd = root_;
        return 0;
    }
    if (auto it = dirs_.find(relative); it != dirs_.end()) {
        fd = it->second;
        return 0;
    }
    if (dirs_.size() >= kMaxCachedDirs && file_fd_ < 0) {
        CloseCache();
    }
    // Start from the deepest folder already open. Only the folder asked for is kept open afterwards: the
    // walk holds at most two handles of its own at a time, however deep the path.
    int current = root_;
    std::size_t done = 0;
    for (std::size_t slash = relative.rfind('/'); slash != std::string::npos && slash > 0;
         slash = relative.rfind('/', slash - 1)) {
        if (auto it = dirs_.find(relative.substr(0, slash)); it != dirs_.end()) {
            current = it->second;
            done = slash + 1;
            break;
        }
    }
    int owned = -1;  // current, when this walk opened it
    while (done < relative.size()) {
        const std::size_t end = std::min(relative.find('/', done), relative.size());
        const std::string name = relative.substr(done, end - done);
        // O_NOFOLLOW on every component: a link here, wherever it points, ends the walk.
        int next = openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create &&
            (mkdirat(current, name.c_str(), 0777) == 0 || errno == EEXIST)) {
            next = openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const std::uint32_t error = LastError();
            if (owned >= 0) {
                close(owned);
            }
            return error;
        }
        if (owned >= 0) {
            close(owned);
        }
        owned = next;
        current = next;
        done = end + 1;
    }
    dirs_.emplace(relative, current);
    fd = current;
    return 0;
}

std::uint32_t ExtractTarget::OpenParent(const std::string& relative, bool create, int& parent,
                                        std::string& leaf) {
    const std::size_t slash = relative.rfind('/');
    leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        return kErrorInvalidName;
    }
    return OpenDir(slash == std::string::npos ? std::string() : relative.substr(0, slash), create, parent);
}

bool ExtractTarget::IsRealDir(const std::string& relative) {
    int fd = -1;
    return OpenDir(relative, false, fd) == 0;
}

std::uint32_t ExtractTarget::MakeDirs(const std::string& relative) {
    int fd = -1;
    return OpenDir(relative, true, fd);
}

void ExtractTarget::RemoveStaleParts(const std::string& relative) {
    int fd = -1;
    if (OpenDir(relative, false, fd) != 0) {
        return;  // not there yet, or not a real folder: nothing of ours to clear
    }
    const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        if (IsTempName(entry->d_name) && fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            stale.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& name : stale) {
        unlinkat(fd, name.c_str(), 0);
    }
}

std::uint32_t ExtractTarget::CreateTemp(int parent, const std::string& leaf, mode_t mode, std::string& temp,
                                        int& fd) {
    struct stat st {};
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return Win32ErrorFromErrno(EISDIR);  // a folder is never replaced by a file or a link
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = TempName();
        fd = openat(parent, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            return 0;
        }
        if (errno != EEXIST) {
            return LastError();
        }
    }
    return kErrorFileExists;
}

std::uint32_t ExtractTarget::Rename(int parent, const std::string& temp, const std::string& leaf) {
    if (renameat(parent, temp.c_str(), parent, leaf.c_str()) != 0) {
        const std::uint32_t error = LastError();
        unlinkat(parent, temp.c_str(), 0);
        return error;
    }
    return 0;
}

std::uint32_t ExtractTarget::BeginFile(const std::string& relative, mode_t perm) {
    AbortFile();
    int parent = -1;
    std::string leaf;
    if (const std::uint32_t error = OpenParent(relative, true, parent, leaf); error != 0) {
        return error;
    }
    std::string temp;
    int fd = -1;
    if (const std::uint32_t error = CreateTemp(parent, leaf, (perm & 0777) | 0600, temp, fd); error != 0) {
        return error;
    }
    file_fd_ = fd;
    file_parent_ = parent;
    file_temp_ = std::move(temp);
    file_leaf_ = std::move(leaf);
    file_end_ = 0;
    file_head_size_ = 0;
    return 0;
}

std::uint32_t ExtractTarget::Write(const void* data, std::size_t size, std::int64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The first bytes tell CommitFile whether the file is a program: kept as the blocks that reach them
    // from the start without a gap hand them over (readers hand the data over in order).
    if (offset >= 0 && static_cast<std::uint64_t>(offset) <= file_head_size_ &&
        file_head_size_ < sizeof file_head_) {
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t n = std::min(size, sizeof file_head_ - at);
        std::copy_n(bytes, n, file_head_ + at);
        file_head_size_ = std::max(file_head_size_, at + n);
    }
    while (size > 0) {
        const ssize_t n = pwrite(file_fd_, bytes, size, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    file_end_ = std::max(file_end_, offset);
    return 0;
}

std::uint32_t ExtractTarget::CommitFile(std::int64_t size, std::optional<timespec> mtime) {
    std::uint32_t error = 0;
    if (size > file_end_ && ftruncate(file_fd_, size) != 0) {
        error = LastError();
    }
    if (error == 0) {
        error = SettleMode();
    }
    if (error == 0 && mtime) {
        const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
        futimens(file_fd_, times);  // a time stamp that cannot be set does not fail the file
    }
    const int fd = std::exchange(file_fd_, -1);
    if (close(fd) != 0 && error == 0) {
        error = LastError();  // delayed write errors (full disk on some file systems) show here
    }
    if (error == 0) {
        error = Rename(file_parent_, file_temp_, file_leaf_);
    } else {
        unlinkat(file_parent_, file_temp_.c_str(), 0);
    }
    file_temp_.clear();
    return error;
}

std::uint32_t ExtractTarget::SettleMode() {
    struct stat st {};
    if (fstat(file_fd_, &st) != 0) {
        return LastError();
    }
    // The umask filtered the archive's bits when the file was made; what a Unix archive gives beyond that
    // (group and world write on a file that can run) is not kept.
    const mode_t mode = st.st_mode & 07777;
    const bool runnable = (mode & 0111) == 0 && IsProgramHead(file_head_, file_head_size_);
    const mode_t settled = runnable ? RunnableMode(mode, umask_) : KeptFileMode(mode, umask_);
    if (settled != mode && fchmod(file_fd_, settled) != 0) {
        return LastError();
    }
    return 0;
}

void ExtractTarget::AbortFile() {
    if (file_fd_ < 0) {
        return;
    }
    close(std::exchange(file_fd_, -1));
    unlinkat(file_parent_, file_temp_.c_str(), 0);
    file_temp_.clear();
}

std::uint32_t ExtractTarget::MakeSymlink(const std::string& relative, const std::string& target) {
    if (target.empty() || target[0] == '/') {
        return kErrorAccessDenied;
    }
    // Resolve the target from the link's folder as the system will. The link's own folders are real
    // folders (the walk below refuses anything else), so ".." over them is exact. ".." over a component
    // taken from the target is exact only when that component is a real folder now; folders are never
    // replaced later, so this holds for the life of the extraction.
    struct Part {
        std::string name;
        bool verified;
    };
    std::vector<Part> stack;
    const std::size_t slash = relative.rfind('/');
    if (slash != std::string::npos) {
        for (auto& name : SplitPath(relative.substr(0, slash))) {
            stack.push_back({std::move(name), true});
        }
    }
    for (const auto& name : SplitPath(target)) {
        if (name.empty() || name == ".") {
            continue;
        }
        if (name != "..") {
            stack.push_back({name, false});
            continue;
        }
        if (stack.empty()) {
            return kErrorAccessDenied;  // climbs above the destination
        }
        if (!stack.back().verified) {
            std::vector<std::string> names;
            for (const auto& part : stack) {
                names.push_back(part.name);
            }
            if (!IsRealDir(JoinParts(names, names.size()))) {
                return kErrorAccessDenied;
            }
        }
        stack.pop_back();
    }
    if (!stack.empty()) {
        // What remains may pass through links that already exist, ours or older ones in the folder.
        std::vector<std::string> names;
        for (const auto& part : stack) {
            names.push_back(part.name);
        }
        std::string joined;
        if (!JoinUntrustedPath(dest_, JoinParts(names, names.size()), joined)) {
            return kErrorAccessDenied;
        }
    }

    int parent = -1;
    std::string leaf;
    if (const std::uint32_t error = OpenParent(relative, true, parent, leaf); error != 0) {
        return error;
    }
    struct stat st {};
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return Win32ErrorFromErrno(EISDIR);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TempName();
        if (symlinkat(target.c_str(), parent, temp.c_str()) == 0) {
            return Rename(parent, temp, leaf);
        }
        if (errno != EEXIST) {
            return LastError();
        }
    }
    return kErrorFileExists;
}

std::uint32_t ExtractTarget::MakeHardlink(const std::string& relative, const std::string& existing) {
    std::string clean;
    if (!NormalizeUntrustedRelativePath(existing, clean)) {
        return kErrorAccessDenied;
    }
    int source_parent = -1;
    std::string source_leaf;
    if (const std::uint32_t error = OpenParent(clean, false, source_parent, source_leaf); error != 0) {
        return error;
    }
    // The cache may start over while the second folder is opened; keep a handle of our own.
    source_parent = fcntl(source_parent, F_DUPFD_CLOEXEC, 0);
    if (source_parent < 0) {
        return LastError();
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } source_closer{source_parent};

    struct stat st {};
    if (fstatat(source_parent, source_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError();
    }
    if (!S_ISREG(st.st_mode)) {
        return kErrorAccessDenied;
    }
    int parent = -1;
    std::string leaf;
    if (const std::uint32_t error = OpenParent(relative, true, parent, leaf); error != 0) {
        return error;
    }
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return Win32ErrorFromErrno(EISDIR);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TempName();
        if (linkat(source_parent, source_leaf.c_str(), parent, temp.c_str(), 0) == 0) {
            const std::uint32_t error = Rename(parent, temp, leaf);
            // Renaming onto another name of the same file does nothing and leaves the temporary name.
            unlinkat(parent, temp.c_str(), 0);
            return error;
        }
        if (errno != EEXIST) {
            return LastError();
        }
    }
    return kErrorFileExists;
}

}  // namespace PULIB::detail
