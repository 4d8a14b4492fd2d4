#pragma once
// The two periodic reporters of a run: ProgressHandler calls the caller's progress callback with the total
// and the downloaded byte counts, SpeedHandler samples the transfer speed, stores it where
// Downloader::currentDownloadSpeed reads it and calls the caller's speed callback when the sample changes.
//
// Threads. Each reporter runs its loop on a thread of its own, started by its constructor, so the callbacks
// come on that thread, never on the run's thread, concurrently with the transfer and with each other. A pass
// every 500 ms; the loop ends when the run's done event or the caller's stop event is set. The destructor
// waits for the loop to end (at most one wait plus one callback), so it must not run on the reporter's own
// thread, and once a reporter is destroyed it makes no further call. The run destroys both before it calls
// the result callback.
//
// Lifetime. The state record must outlive the reporter; the slice manager is shared with it and must keep
// its slice list unchanged while the reporter runs. A reporter made without a state or a manager does
// nothing; one made while no thread can be started does nothing either.

#include <cstdint>
#include <future>
#include <memory>

namespace DOWNLOADER {

struct DownloaderPrivate;
class SliceManager;

class ProgressHandler {
public:
    ProgressHandler(DownloaderPrivate* state, std::shared_ptr<SliceManager> manager);
    virtual ~ProgressHandler();
    ProgressHandler(const ProgressHandler&) = delete;
    ProgressHandler& operator=(const ProgressHandler&) = delete;

private:
    void Run();

    std::future<void> task_;
    DownloaderPrivate* const state_;
    std::shared_ptr<SliceManager> manager_;
};

class SpeedHandler {
public:
    // The first sample is reported when it is not 0.
    SpeedHandler(DownloaderPrivate* state, std::shared_ptr<SliceManager> manager);
    virtual ~SpeedHandler();
    SpeedHandler(const SpeedHandler&) = delete;
    SpeedHandler& operator=(const SpeedHandler&) = delete;

private:
    void Run();

    std::future<void> task_;
    int64_t last_reported_ = 0;
    DownloaderPrivate* const state_;
    std::shared_ptr<SliceManager> manager_;
};

}  // namespace DOWNLOADER
