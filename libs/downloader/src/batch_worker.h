#pragma once
// Runs a piece of work on a thread of its own each time enough bytes have been reported, while the
// reporting thread goes on. A download uses it to rewrite its resume index every few MiB written, so a
// killed process fetches again little more than that, without the download's own thread ever waiting for
// the file system.
//
// Threads. Written and Stop may be called from any thread; the work runs on the worker's thread, started at
// the first full batch, never twice at once. Batches that fill while the work runs are merged into one more
// run. Stop waits for a run in progress; after it nothing runs any more. The destructor stops.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace DOWNLOADER {

class BatchWorker {
public:
    BatchWorker(uint64_t batch_bytes, std::function<void()> work);
    ~BatchWorker();
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    // `bytes` more were written.
    void Written(uint64_t bytes);
    void Stop();

private:
    void Loop();

    const uint64_t batch_bytes_;
    const std::function<void()> work_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    uint64_t pending_ = 0;
    bool due_ = false;
    bool stop_ = false;
};

}  // namespace DOWNLOADER
