#include "hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "fileread/regular_file.h"

namespace registry::detail {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string ErrnoText(int error) {
    return std::strerror(error);
}

Status FileError(uint32_t fallback, const std::string& what, const std::filesystem::path& file, int error) {
    return {CodeFromErrno(error, fallback), what + " " + file.string() + ": " + ErrnoText(error)};
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Creates the folder and its missing parents; folders this store creates are private to the user.
Status EnsureFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return {};
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        Status parent = EnsureFolder(folder.parent_path());
        if (!parent.ok())
            return parent;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return FileError(kErrorCantWrite, "cannot create registry folder", folder, errno);
    }
    return {};
}

void SyncFolder(const std::filesystem::path& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

// Removes temp files that a writer killed between creating and renaming them left behind. Runs under
// the hive's lock, so no live writer of this hive owns one.
void RemoveStaleTempFiles(const std::filesystem::path& file) {
    const std::string prefix = file.filename().string() + ".tmp-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

}  // namespace

uint32_t CodeFromErrno(int error, uint32_t fallback) {
    switch (error) {
        case ENOENT:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case ENAMETOOLONG:
            return kErrorFilenameTooLong;
        case EEXIST:
            return kErrorAlreadyExists;
        default:
            return fallback;
    }
}

Status ReadWholeFile(const std::filesystem::path& file, std::string& bytes, fileread::Links links) {
    // Through the bounded reader: a FIFO or device planted at a hive's name must neither hang the store
    // nor fill memory.
    const fileread::Result read = fileread::ReadRegularFile(file.string(), kMaxFileBytes, bytes, links);
    switch (read) {
        case fileread::Result::kOk:
            return {};
        case fileread::Result::kMissing:
            return {kErrorFileNotFound, "cannot open " + file.string() + ": no such file"};
        case fileread::Result::kTooLarge:
            return {kErrorCantRead, "cannot read " + file.string() + ": larger than " +
                                        std::to_string(kMaxFileBytes) + " bytes"};
        default:
            return {kErrorCantRead, "cannot read " + file.string() + ": " + fileread::Describe(read)};
    }
}

Status WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, bool no_replace) {
    std::string temp = file.string() + ".tmp-XXXXXX";
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return FileError(kErrorCantWrite, "cannot create a temp file for", file, errno);
    const auto fail = [&](const char* what) {
        const int error = errno;
        fd.Reset();
        ::unlink(temp.c_str());
        return FileError(kErrorCantWrite, what, file, error);
    };
    if (!WriteAll(fd.get(), bytes))
        return fail("cannot write");
    if (::fsync(fd.get()) != 0)
        return fail("cannot flush");
    fd.Reset();
    if (no_replace) {
        // link refuses an existing target, so a file that appeared meanwhile is never replaced.
        if (::link(temp.c_str(), file.c_str()) != 0)
            return fail("cannot create");
        ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), file.c_str()) != 0) {
        return fail("cannot replace");
    }
    SyncFolder(file.parent_path());
    return {};
}

Status ParseDocument(const std::filesystem::path& file, const std::string& bytes, Json& doc) {
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        doc = NewDocument();
        return {};
    }
    doc = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    std::string why;
    if (doc.is_discarded()) {
        why = "it is not well-formed JSON";
    } else if (CheckDocument(doc, why)) {
        return {};
    }
    return {kErrorRegistryCorrupt, "registry file " + file.string() + " is damaged (" + why +
                                       "); it is left as it is until it is repaired or removed"};
}

std::string ReadBootId(const std::filesystem::path& boot_id_file) {
    std::string bytes;
    if (!ReadWholeFile(boot_id_file, bytes, fileread::Links::kFollow).ok())
        return {};
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == ' '))
        bytes.pop_back();
    return bytes;
}

HiveFile::HiveFile(const StoreOptions& options, Hive hive)
    : root_(options.root),
      file_(options.root / (std::string(HiveName(hive)) + ".json")),
      lock_file_(options.root / (std::string(HiveName(hive)) + ".lock")),
      boot_id_file_(options.boot_id_file) {}

Status HiveFile::ReadUnlocked(Json& doc, bool& pruned) const {
    pruned = false;
    if (root_.empty())
        return {kErrorInvalidParameter, "no registry folder was given"};
    std::string bytes;
    // A hive that is a link (a user who keeps the configuration elsewhere) is read where it leads, as it
    // always was; what it leads to must still be a regular file within the cap.
    Status status = ReadWholeFile(file_, bytes, fileread::Links::kFollow);
    if (status.code == kErrorFileNotFound) {
        doc = NewDocument();
        return {};
    }
    if (!status.ok())
        return status;
    status = ParseDocument(file_, bytes, doc);
    if (!status.ok())
        return status;
    pruned = PruneVolatile(doc["root"], ReadBootId(boot_id_file_));
    return {};
}

Status HiveFile::Read(Json& doc) const {
    bool pruned = false;
    return ReadUnlocked(doc, pruned);
}

Status HiveFile::Modify(const std::function<Status(Json& root, bool& changed)>& edit) {
    if (root_.empty())
        return {kErrorInvalidParameter, "no registry folder was given"};
    Status status = EnsureFolder(root_);
    if (!status.ok())
        return status;

    FileDescriptor lock(::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return FileError(kErrorCantWrite, "cannot open lock file", lock_file_, errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return FileError(kErrorCantWrite, "cannot lock", lock_file_, errno);
    }
    // Released by name rather than by the close alone: a child that the program forks meanwhile (a system
    // box) holds a copy of the descriptor, and the lock with it, until it ends.
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } const unlock{lock.get()};
    RemoveStaleTempFiles(file_);

    Json doc;
    bool pruned = false;
    status = ReadUnlocked(doc, pruned);
    if (!status.ok())
        return status;
    bool changed = false;
    status = edit(doc["root"], changed);
    if (!status.ok())
        return status;
    if (!changed && !pruned)
        return {};
    std::string bytes = Serialise(doc);
    // A hive the store could not read back is not written: the change is refused and the old file stays.
    if (bytes.size() > kMaxFileBytes)
        return {kErrorDiskFull, "the hive " + file_.string() + " would pass " +
                                    std::to_string(kMaxFileBytes) + " bytes; the change is not written"};
    return WriteFileAtomically(file_, bytes, /*no_replace=*/false);
    // The lock is released once the new file is in place.
}

}  // namespace registry::detail
