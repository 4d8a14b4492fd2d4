#pragma once
// The two periodic reporters of a run: ProgressHandler calls the caller's progress callback with the total
// and the downloaded byte counts, SpeedHandler samples the transfer speed, stores it where
// Downloader::currentDownloadSpeed reads it and calls the caller's speed callback when the sample changes.
//
// Threads. Each reporter runs its loop on a std::jthread of its own, started by its constructor, so the
// callbacks come on that thread, never on the run's thread, concurrently with the transfer and with each
// other. A pass every 500 ms; the loop ends when the run's done event or the caller's stop event is set, or
// when the reporter's stop token is (its destructor requests that). Once the loop has ended the progress
// reporter makes one last report, so the caller always sees the final figures (the whole file after a
// download that completed). The destructor waits for the thread (at most one wait plus one callback), so it
// must not run on the reporter's own thread, and once a reporter is destroyed it makes no further call. The
// run sets the done event after its transfers and completion, then destroys both reporters, then calls the
// result callback.
//
// Lifetime. The state record must outlive the reporter; the slice manager is shared with it and must keep
// its slice list unchanged while the reporter runs. A reporter made without a manager does nothing; one
// made while no thread can be started does nothing either.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

namespace DOWNLOADER {

struct DownloaderPrivate;
class SliceManager;

class ProgressHandler {
public:
    ProgressHandler(const DownloaderPrivate& state, std::shared_ptr<SliceManager> manager);
    ProgressHandler(const ProgressHandler&) = delete;
    ProgressHandler& operator=(const ProgressHandler&) = delete;

private:
    void Run(const std::stop_token& stop);
    // One call of the progress callback with the current figures, when the total is known.
    void Report();

    const DownloaderPrivate& state_;
    std::shared_ptr<SliceManager> manager_;
    std::jthread thread_;  // last: started once the members it uses exist, joined before they go
};

class SpeedHandler {
public:
    // The first sample is reported when it is not 0.
    SpeedHandler(DownloaderPrivate& state, std::shared_ptr<SliceManager> manager);
    SpeedHandler(const SpeedHandler&) = delete;
    SpeedHandler& operator=(const SpeedHandler&) = delete;

private:
    void Run(const std::stop_token& stop);

    DownloaderPrivate& state_;
    std::shared_ptr<SliceManager> manager_;
    int64_t last_reported_ = 0;
    std::jthread thread_;  // last: started once the members it uses exist, joined before they go
};

}  // namespace DOWNLOADER
