/*
 * Implements the temporary file over one stdio stream guarded by one mutex. Create or Open sets up
 * the stream and resets the position, Write does positioned writes on the stream's descriptor, and
 * Rename or the destructor closes it. Sync and StartWriteback copy the descriptor under the lock
 * and work on the copy outside it, so disk work does not hold up writers. Digests go through
 * HashLocked, which reads the open stream when there is one, else the file at the path.
 */
#include "target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "downloader_private.h"
#include "file_digest.h"
#include "file_util.h"

namespace DOWNLOADER {

TargetFile::TargetFile(std::string path) : path_(std::move(path)) {}

TargetFile::~TargetFile() {
    Close();
}

bool TargetFile::Create(int64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Create while open is refused, so an open stream is never replaced or leaked.
    if (stream_ != nullptr) {
        return false;
    }
    FILE* stream = nullptr;
    if (!CreateFileOfSize(path_, size, &stream)) {
        return false;
    }
    stream_ = stream;
    position_ = 0;
    return true;
}

bool TargetFile::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream_ != nullptr) {
        return false;
    }
    // Never through a link or into a pipe planted in place of the temporary file.
    const int fd = OpenRegularFile(path_, O_RDWR);
    if (fd < 0) {
        return false;
    }
    // On success the stream owns the descriptor. On failure the descriptor is still ours, hence
    // the close below.
    FILE* stream = fdopen(fd, "rb+");
    if (stream == nullptr) {
        close(fd);
        return false;
    }
    // With no stdio buffer, reads through the stream (the digests) cannot see anything other than
    // what pwrite put on the descriptor.
    setvbuf(stream, nullptr, _IONBF, 0);
    stream_ = stream;
    position_ = 0;
    return true;
}

void TargetFile::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
}

void TargetFile::CloseLocked() {
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
}

bool TargetFile::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_ != nullptr;
}

std::string TargetFile::Path() const {
    return path_;
}

int64_t TargetFile::Position() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position_;
}

int64_t TargetFile::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream_ == nullptr) {
        // When closed the size comes from the path. When open, fstat reads the open file itself,
        // and answers -1 when that fails.
        return GetFileSize(path_);
    }
    struct stat info {};
    return fstat(fileno(stream_), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

uint64_t TargetFile::Write(int64_t offset, const void* data, uint64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream_ == nullptr || data == nullptr || count == 0 || offset < 0) {
        return 0;
    }
    // Positioned writes: no seek, and a write never depends on where an earlier one left the stream.
    const int fd = fileno(stream_);
    const char* bytes = static_cast<const char*>(data);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t put = pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        // EINTR retries the same remaining chunk. Any other error, or a write of zero bytes, ends
        // the loop with a short count.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        done += static_cast<uint64_t>(put);
    }
    // Example: offset 1000 and count 500, where the disk takes 300 and then fails: done is 300,
    // position_ becomes 1300, and 300 is answered.
    position_ = offset + static_cast<int64_t>(done);
    return done;
}

bool TargetFile::Sync() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stream_ != nullptr) {
            fd = fcntl(fileno(stream_), F_DUPFD_CLOEXEC, 0);  // stays valid if the file is closed meanwhile
        }
    }
    if (fd < 0) {
        return false;
    }
    // Runs without the lock, so writes that land during the flush are not surely covered; only
    // those made before the call are.
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

void TargetFile::StartWriteback() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stream_ != nullptr) {
            fd = fcntl(fileno(stream_), F_DUPFD_CLOEXEC, 0);  // stays valid if the file is closed meanwhile
        }
    }
    if (fd >= 0) {
        // Offset 0 with length 0 spans to the end of the file. The call starts writeback without
        // waiting, and its result is ignored.
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(fd);
    }
}

bool TargetFile::Rename(const std::string& new_path, bool flush_folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The object keeps path_, so a later Size or digest looks at the old path.
    CloseLocked();
    return RenameFile(path_, new_path, flush_folder);
}

Result TargetFile::CalcHash(const DownloaderPrivate& owner, std::string& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is held for the whole digest, so no write changes the file while it is read.
    return HashLocked(owner.run.hash_type, owner, out);
}

Result TargetFile::CalcMd5(const DownloaderPrivate& owner, std::string& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    return HashLocked(MD5, owner, out);
}

Result TargetFile::HashLocked(HashType type, const DownloaderPrivate& owner, std::string& out) {
    if (stream_ != nullptr) {
        return CalcFileHash(type, stream_, &owner, out);
    }
    return CalcFileHash(type, path_, &owner, out);
}

}  // namespace DOWNLOADER
