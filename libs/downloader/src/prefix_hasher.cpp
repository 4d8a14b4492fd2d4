/*
 * Keeps the file open and an MD5 context fed from offset 0 onward, with hashed_ marking how far it
 * got. Poke starts the worker on its first call and flags a pass, and each pass digests up to
 * prefix_end(). Finish sets stop_ and joins the worker, then digests the rest itself, so only one
 * thread advances hashed_ at a time. mutex_ guards due_, stop_ and failed_.
 */
#include "prefix_hasher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "fileread/regular_file.h"

namespace DOWNLOADER {
namespace {

constexpr size_t kReadBlockSize = 256 * 1024;

}  // namespace

PrefixHasher::PrefixHasher(std::string path, std::function<int64_t()> prefix_end)
    : path_(std::move(path)), prefix_end_(std::move(prefix_end)), ctx_(EVP_MD_CTX_new()) {
    // As the bounded reader opens: a FIFO swapped in for the temporary file cannot hang the run.
    struct stat st {};
    fileread::Result opened = fileread::Result::kOk;
    fd_ = fileread::OpenRegularFile(path_, fileread::Links::kRefuse, st, opened);
    // A failed open or digest setup marks the hasher failed from the start, so Poke never starts a
    // thread and Finish answers false.
    failed_ = fd_ < 0 || ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1;
}

PrefixHasher::~PrefixHasher() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
    }
    EVP_MD_CTX_free(ctx_);
}

void PrefixHasher::Poke() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || failed_) {
        return;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            return;  // no thread: Finish digests the whole file
        }
    }
    due_ = true;
    wake_.notify_one();
}

void PrefixHasher::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stop_; });
        if (stop_) {
            return;
        }
        // Cleared before the lock is dropped, so a Poke that arrives during the pass sets it again
        // and another pass follows.
        due_ = false;
        lock.unlock();
        const bool ok = HashUpTo(prefix_end_(), [this] {
            std::lock_guard<std::mutex> guard(mutex_);
            return stop_;
        });
        lock.lock();
        if (!ok) {
            // A pass cut short by a stop is not a failure; only a read or digest error ends the
            // loop with failed_ set.
            failed_ = failed_ || !stop_;
            if (failed_) {
                return;
            }
        }
    }
}

bool PrefixHasher::HashUpTo(int64_t end, const std::function<bool()>& stopped) {
    std::vector<unsigned char> block(kReadBlockSize);
    int64_t at = hashed_;
    while (at < end) {
        if (stopped && stopped()) {
            return false;
        }
        // With 300000 bytes to go, the reads are 262144 and then 37856.
        const size_t want = static_cast<size_t>(std::min<int64_t>(end - at, kReadBlockSize));
        const ssize_t got = pread(fd_, block.data(), want, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 means the file ends before `end`, which counts as a failure.
        if (got <= 0 || EVP_DigestUpdate(ctx_, block.data(), static_cast<size_t>(got)) != 1) {
            return false;
        }
        at += got;
        hashed_ = at;
    }
    return true;
}

bool PrefixHasher::Finish(int64_t size, const std::function<bool()>& stopped, std::string& hex) {
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        failed = failed_;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read again after the join, because the worker may have set failed_ during its last pass.
        failed = failed || failed_;
    }
    // A prefix digested past `size` cannot give the digest of the first `size` bytes.
    if (failed || hashed_ > size || !HashUpTo(size, stopped)) {
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) {
        return false;
    }
    static const char kDigits[] = "0123456789abcdef";
    hex.assign(length * 2, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    // The final call finishes the context, so a later Finish answers false and a later Poke does
    // nothing.
    failed_ = true;  // the context is spent
    return true;
}

}  // namespace DOWNLOADER
