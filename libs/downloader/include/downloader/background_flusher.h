#pragma once
// Keeps the disk busy writing a file's data while a download is still writing the file, so that the final
// move onto the target (which waits until every byte is on the disk) finds little left to write.
//
// The owner reports what it wrote (Written); each time a batch has gathered, a thread of the flusher's own
// writes the file's data to the disk (fdatasync of its own duplicate of the descriptor), while the owner
// goes on writing. Nothing here changes what is in the file or when the owner may rely on it: it only moves
// disk work earlier.
//
// Threads. Written and Stop come from the owner's threads (TargetFile calls them under its own lock); the
// flush runs on the flusher's thread, started at the first full batch. Stop waits for a flush in progress
// and must come before the file is closed; the destructor stops.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace DOWNLOADER {

class BackgroundFlusher {
public:
    explicit BackgroundFlusher(uint64_t batch_bytes);
    ~BackgroundFlusher();
    BackgroundFlusher(const BackgroundFlusher&) = delete;
    BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

    // `bytes` more were written to the file open as `fd`.
    void Written(int fd, uint64_t bytes);
    void Stop();

private:
    void Loop();

    const uint64_t batch_bytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    int fd_ = -1;  // the flusher's duplicate, -1 until the thread starts
    uint64_t pending_ = 0;
    bool due_ = false;
    bool stop_ = false;
};

}  // namespace DOWNLOADER
