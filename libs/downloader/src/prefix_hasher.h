#pragma once
// The MD5 of a file that is still being written, computed over its contiguous start while the download
// goes on, so the check after the last byte reads only the tail.
//
// The download's slices fill the file at their own offsets; the bytes from 0 up to `prefix_end()` (the
// written part of the first slice that is not complete, after every complete slice before it) are final:
// nothing ever writes them again. Each Poke lets the hasher's thread read and digest what was added to that
// prefix, straight after it was written, so it comes from the page cache rather than the disk.
//
// Threads. Poke may be called from any thread (the index keeper does, after each batch of writes); the
// digest runs on the hasher's own thread, started at the first Poke. Finish stops that thread and digests
// the rest on the calling thread. `prefix_end` is called on the hasher's thread and must be safe there (it
// reads the slices' atomic counters). The destructor stops the thread.

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace DOWNLOADER {

class PrefixHasher {
public:
    PrefixHasher(std::string path, std::function<int64_t()> prefix_end);
    ~PrefixHasher();
    PrefixHasher(const PrefixHasher&) = delete;
    PrefixHasher& operator=(const PrefixHasher&) = delete;

    // More of the file may be final now.
    void Poke();
    // Stops the thread and digests the file's bytes from where the thread stopped up to `size`, as lower-
    // case hexadecimal text. False when the file cannot be read to `size` or `stopped` answers true
    // (checked after every block).
    bool Finish(int64_t size, const std::function<bool()>& stopped, std::string& hex);
    // Bytes digested so far.
    int64_t Hashed() const { return hashed_; }

private:
    void Loop();
    // Digests [hashed_, end); false on a read failure or a stop.
    bool HashUpTo(int64_t end, const std::function<bool()>& stopped);

    const std::string path_;
    const std::function<int64_t()> prefix_end_;
    int fd_ = -1;
    EVP_MD_CTX* ctx_ = nullptr;
    bool failed_ = false;
    std::atomic<int64_t> hashed_{0};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool due_ = false;
    bool stop_ = false;
};

}  // namespace DOWNLOADER
