#pragma once
// One run of a Downloader: its control flags and state, and the slice manager of the active run.
//
// This is the control half of a run: what the caller's threads use while the run's own thread works.
// The run's thread sets the state (DOWNLOADING when its task begins, IDLE on every way out), publishes its
// slice manager once the slice list is built (SetSliceManager; the list must not change afterwards), polls
// StopRequested and IsPaused, and the caller's threads call Pause, Resume, Stop and ApplyMaxDownloadSpeed.
//
// Threads. Every operation may be called from any thread: the flags and the state are atomics and the
// slice-manager pointer is guarded by a mutex. A stop is signalled through the downloader's done event,
// which every wait of the run watches.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "downloader/types.h"

namespace DOWNLOADER {

struct DownloaderPrivate;
class SliceManager;

class EntryHandler {
public:
    // `state` is the downloader's state record; it outlives the handler.
    explicit EntryHandler(DownloaderPrivate* state);
    virtual ~EntryHandler();
    EntryHandler(const EntryHandler&) = delete;
    EntryHandler& operator=(const EntryHandler&) = delete;

    DownloadState State() const { return state_flag_; }
    void SetState(DownloadState state) { state_flag_ = state; }

    // While the run is DOWNLOADING: paused flag on, state PAUSED. Nothing when no run is active.
    void Pause();
    // While the run is PAUSED: paused flag off, state DOWNLOADING. Nothing otherwise.
    void Resume();
    // Unless the done event is already set (no run active, or the run has ended): stop flag on, and the
    // done event set, which ends every wait of the run.
    void Stop();
    bool IsPaused() const { return paused_; }
    bool StopRequested() const { return stop_; }
    // For the run's thread when its task begins: paused and stop flags off.
    void ResetFlags();

    // -1 without a slice manager, else its total size.
    int64_t OriginFileSize() const;
    // Hands the downloader's maximum speed to the active run's slices (SliceManager::SetMaxDownloadSpeed).
    void ApplyMaxDownloadSpeed();

    void SetSliceManager(std::shared_ptr<SliceManager> manager);
    std::shared_ptr<SliceManager> GetSliceManager() const;

protected:
    DownloaderPrivate* const state_;

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<DownloadState> state_flag_{IDLE};
    mutable std::mutex mutex_;  // guards slice_manager_
    std::shared_ptr<SliceManager> slice_manager_;
};

}  // namespace DOWNLOADER
