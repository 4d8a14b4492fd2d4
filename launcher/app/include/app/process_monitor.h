#pragma once
// ProcessMonitor: watches the game's processes until all of them have ended, and ends them on request.
//
// Watched are the root process given to StartMonitor and every process that a watched process starts
// from an image path containing the game folder. The folder test is a substring test on lower-cased
// (ASCII) texts, so a sibling folder whose name begins with the game folder's ("<game>x2") qualifies too,
// and an empty folder matches every path. A polling thread lists the system's processes once per
// interval, adopts new qualifying children, drops watched processes that have ended, and calls the
// callback in every pass that finds none of them running; the ids stay watched then.
//
// What the system gives on Linux:
// - Processes are read from /proc: the parent and the start time from /proc/<id>/stat, the image path
//   (PULIB::GetProcessImagePath) only of processes whose parent is watched. The monitor's own process is
//   never listed, and a zombie (ended, not yet collected by its parent) counts as ended.
// - A process is known by its id and start time. Each adopted process is pinned with a pidfd, checked
//   against the start time its pass saw, and TerminateAll signals (SIGKILL) only through these pins, so
//   an id that a new process has taken meanwhile is never hit; ended processes are skipped silently.
// - A process whose parent ends before any pass has seen it is re-parented by the system and is then no
//   longer recognised as a descendant.
// - A pass whose process list cannot be read changes nothing: no process counts as ended then. The first
//   failure of a run of them is logged, and so is the recovery.
//
// Lifecycle: GetInstance creates the process-wide instance on first use (thread-safe) and keeps it until
// Release, which stops it, waits for its polling thread and frees it. Tests may create instances of their
// own with a scanner of their choice.
//
// Threads: every operation may run on any thread. StartMonitor and Stop from outside the callback are
// serialised: StartMonitor first ends and joins the previous polling thread, so one poller runs at a time.
// The callback runs on the polling thread with no lock of the monitor held; it may call TerminateAll,
// IsWatched and Stop, where Stop only asks the poller to end (the next StartMonitor or the destructor joins
// it). Stop from another thread wakes the poller and waits for it, its current pass and callback
// included, so the callback must not wait for a thread that may be calling Stop. StartMonitor and Release
// are refused (false, log line) on the polling thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One process of a pass.
struct ProcessEntry {
    std::uint32_t process_id = 0;
    std::uint32_t parent_process_id = 0;
    std::uint64_t start_time = 0;  // clock ticks after boot (/proc/<id>/stat); 0 when unknown
    std::wstring image_path;       // empty: read when needed
};

class ProcessMonitor {
public:
    using Callback = std::function<void()>;
    // Lists the processes of one pass; false when the list cannot be read.
    using Scanner = std::function<bool(std::vector<ProcessEntry>* entries)>;

    // The process-wide instance, created on first call.
    static ProcessMonitor* GetInstance();
    // Stops the process-wide instance as Stop does, waits for its polling thread and frees it; the next
    // GetInstance creates a new one. Refused on the polling thread.
    static void Release();

    // Every process of the system but the caller's own, in ascending id order, zombies left out, with
    // image paths empty. False when /proc cannot be read.
    static bool ScanProcesses(std::vector<ProcessEntry>* entries);
    // Ends the process with this id (SIGKILL, PULIB::TerminateProcessById); false when that failed.
    static bool TerminateProcessById(std::uint32_t process_id);

    explicit ProcessMonitor(Scanner scanner = ScanProcesses);
    ~ProcessMonitor();
    ProcessMonitor(const ProcessMonitor&) = delete;
    ProcessMonitor& operator=(const ProcessMonitor&) = delete;

    // The callback and the pause between two passes (0 or less: none). Set before StartMonitor; a change
    // while monitoring takes effect with the next pass.
    void SetCallback(Callback callback, int interval_ms);

    // Watches root_process_id and the processes it starts from root_path; starts the polling thread
    // (after ending a previous one). False, with a log line, when the thread cannot be started or when
    // called from the callback.
    bool StartMonitor(std::uint32_t root_process_id, const std::wstring& root_path);
    // Ends monitoring; nothing when not monitoring. Always true.
    bool Stop();
    // Ends every watched process that still runs; watched stays as it is and monitoring goes on. True.
    bool TerminateAll();

    // The adoption rule for one process: adopted when its parent is watched, it is not, its image path is
    // not empty and contains the root path (both lower-cased). An empty path is read from the system.
    void OnProcessCreation(std::uint32_t process_id, std::uint32_t parent_process_id,
                           const std::wstring& image_path);
    bool IsWatched(std::uint32_t process_id);

private:
    struct Watched {
        std::uint32_t process_id = 0;
        std::uint64_t start_time = 0;  // 0: unknown, the id alone counts
        int pidfd = -1;                // -1: not pinned, never signalled
    };

    void PollLoop();
    void RunPass();
    void Adopt(const ProcessEntry& entry);
    // True when none of the watched processes is in entries (then the callback is due).
    bool Prune(const std::vector<ProcessEntry>& entries);
    bool IsWatchedLocked(std::uint32_t process_id) const;
    void ClearWatchedLocked();
    void RequestStop();
    void JoinPoller();
    bool OnPollingThread() const;

    const Scanner scanner_;

    std::mutex mutex_;  // guards root_path_ and watched_
    std::wstring root_path_;
    std::vector<Watched> watched_;

    std::mutex callback_mutex_;  // guards callback_
    Callback callback_;
    std::atomic<int> interval_ms_{0};

    std::mutex control_mutex_;  // serialises StartMonitor, Stop and the destructor around poller_
    std::thread poller_;
    std::atomic<bool> running_{false};

    std::mutex wait_mutex_;  // guards stop_requested_; the poller sleeps on wake_
    std::condition_variable wake_;
    bool stop_requested_ = false;

    int failed_scans_ = 0;  // polling thread only
};
