/*
 * Watches a root process and each descendant whose executable path contains the root path, so they
 * can be checked and killed together. StartMonitor pins the root with a pidfd and starts a polling
 * thread. Each pass lists processes through scanner_, adopts new children of watched processes,
 * and drops watched entries whose id and start time no longer appear in the list. While none of
 * the watched processes runs, every pass calls the callback. mutex_ guards the watched list,
 * control_mutex_ orders starts and stops, wait_mutex_ and wake_ carry stop requests to the poller,
 * and callback_mutex_ guards the callback, which runs with none of these held.
 */
#include "app/process_monitor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "pulib/process_list.h"
#include "pulib/strings.h"
#include "timber/timber.h"

namespace {

// Start time of a watched process that had ended before it could be pinned: no process matches it.
constexpr std::uint64_t kNeverStarted = UINT64_MAX;

// The monitor whose polling thread is the current thread, if any.
thread_local const ProcessMonitor* t_polling_monitor = nullptr;

// Only the fields the monitor needs from a stat record; start_time is in clock ticks since boot,
// as /proc reports it.
struct StatInfo {
    std::uint32_t parent_process_id = 0;
    std::uint64_t start_time = 0;
    bool ended = false;  // zombie or dead
};

// Skips one blank-separated field and the blanks after it.
const char* SkipField(const char* p, const char* end) {
    // Starting at 'S' in "S 123 ...", this returns a pointer to the '1'.
    while (p < end && *p != ' ') {
        ++p;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
    return p;
}

std::uint64_t ParseNumber(const char* p, const char* end) {
    std::uint64_t value = 0;
    // Stops at the first non-digit, so an empty field yields 0.
    while (p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    return value;
}

// Parses "/proc/<id>/stat": the name stands in parentheses and may hold anything, so the fields are
// counted from the last ')': state, parent id, then 17 more up to the start time.
bool ParseStat(const char* text, std::size_t size, StatInfo* info) {
    const char* end = text + size;
    const char* close = static_cast<const char*>(memrchr(text, ')', size));
    // After the ')' come one blank and then the state letter, so both must lie inside the text.
    if (close == nullptr || close + 2 >= end) {
        return false;
    }
    const char* p = close + 2;  // the state letter
    // Z is a zombie; X and x are dead.
    info->ended = *p == 'Z' || *p == 'X' || *p == 'x';
    p = SkipField(p, end);
    info->parent_process_id = static_cast<std::uint32_t>(ParseNumber(p, end));
    // Skipping the parent id and the 17 fields after it lands on field 22, the start time.
    for (int i = 0; i < 18 && p < end; ++i) {
        p = SkipField(p, end);
    }
    // A record that is cut short before field 22 fails the parse.
    if (p >= end) {
        return false;
    }
    info->start_time = ParseNumber(p, end);
    return true;
}

// Reads the stat record of a process, relative to the /proc folder proc_fd.
bool ReadStat(int proc_fd, const char* id_text, StatInfo* info) {
    // 32 bytes hold "<id>/stat" and "/proc/<id>/stat" for any id of up to ten digits.
    char path[32];
    std::snprintf(path, sizeof(path), "%s/stat", id_text);
    const int fd = openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[1024];
    ssize_t n;
    do {
        // Only one read is made, so field 22 must lie within the first 1024 bytes or the parse
        // fails.
        n = read(fd, buffer, sizeof(buffer));
    } while (n < 0 && errno == EINTR);
    close(fd);
    // An empty read counts as a failure.
    return n > 0 && ParseStat(buffer, static_cast<std::size_t>(n), info);
}

bool ReadStat(std::uint32_t process_id, StatInfo* info) {
    char id_text[16];
    std::snprintf(id_text, sizeof(id_text), "%u", process_id);
    // With AT_FDCWD and an absolute path, openat acts like open.
    return ReadStat(AT_FDCWD, ("/proc/" + std::string(id_text)).c_str(), info);
}

// A process id from a /proc entry name; 0 when the name is not one.
std::uint32_t ProcessIdFromName(const char* name) {
    std::uint64_t value = 0;
    int digits = 0;
    for (; *name != '\0'; ++name, ++digits) {
        // Any non-digit, as in "self", or an eleventh digit gives 0; "4294967296" passes this loop
        // but fails the INT_MAX check below.
        if (*name < '0' || *name > '9' || digits == 10) {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(*name - '0');
    }
    return value <= INT_MAX ? static_cast<std::uint32_t>(value) : 0;
}

int OpenPidFd(std::uint32_t process_id) {
#ifdef SYS_pidfd_open
    // Without pidfd_open this gives -1, which PinProcess treats as a process it cannot pin.
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(process_id), 0));
#else
    (void)process_id;
    errno = ENOSYS;
    return -1;
#endif
}

bool SignalPidFd(int pidfd, int signal_number) {
#ifdef SYS_pidfd_send_signal
    // The signal reaches only the pinned process, never a later process that reuses the id.
    return syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0) == 0;
#else
    (void)pidfd;
    (void)signal_number;
    return false;
#endif
}

// Pins the running process process_id with a pidfd. With *start_time set, only the process that started
// then is pinned; with 0 the one that runs now, and *start_time receives its start time. -1 when the
// process has ended (or is another one).
int PinProcess(std::uint32_t process_id, std::uint64_t* start_time) {
    // 0 and ids above INT_MAX cannot name a process, since pid_t is signed.
    if (process_id == 0 || process_id > static_cast<std::uint32_t>(INT_MAX)) {
        return -1;
    }
    const int pidfd = OpenPidFd(process_id);
    if (pidfd < 0) {
        return -1;
    }
    // Read after the pin: a record that still shows the expected start time, or a pinned process that has
    // not ended by the time the record was read, proves that the pin and the record are the same process.
    StatInfo info;
    bool same = ReadStat(process_id, &info) && !info.ended;
    if (same && *start_time != 0) {
        same = info.start_time == *start_time;
    } else if (same) {
        pollfd ended{pidfd, POLLIN, 0};
        // A pidfd polls readable once its process has exited, so a zero-timeout poll that returns
        // 0 means the process still runs.
        same = poll(&ended, 1, 0) == 0;
        *start_time = info.start_time;
    }
    if (!same) {
        close(pidfd);
        return -1;
    }
    return pidfd;
}

struct InstanceHolder {
    std::mutex mutex;
    std::unique_ptr<ProcessMonitor> monitor;
};

InstanceHolder& Holder() {
    // Never destroyed: a polling thread may still run while the process exits.
    static auto* holder = new InstanceHolder;
    return *holder;
}

}  // namespace

ProcessMonitor* ProcessMonitor::GetInstance() {
    InstanceHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    // Created on the first call; after a Release, the next call makes a new monitor.
    if (!holder.monitor) {
        holder.monitor = std::make_unique<ProcessMonitor>();
    }
    return holder.monitor.get();
}

void ProcessMonitor::Release() {
    FUNC_TRACE();
    InstanceHolder& holder = Holder();
    std::unique_ptr<ProcessMonitor> monitor;
    {
        std::lock_guard<std::mutex> lock(holder.mutex);
        // A callback on the poller would otherwise destroy the monitor its own thread belongs to
        // and try to join itself.
        if (holder.monitor && holder.monitor->OnPollingThread()) {
            TLOGE("the monitor cannot be released from its own callback");
            return;
        }
        // The monitor is destroyed when the function returns, after holder.mutex is released, so
        // its destructor joins the poller without holding that lock.
        monitor = std::move(holder.monitor);
    }
}

bool ProcessMonitor::ScanProcesses(std::vector<ProcessEntry>* entries) {
    // image_path stays empty, so Adopt looks a path up only for candidates whose parent is
    // watched.
    entries->clear();
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return false;
    }
    const int proc_fd = dirfd(dir);
    const auto self = static_cast<std::uint32_t>(getpid());
    while (const dirent* entry = readdir(dir)) {
        const std::uint32_t id = ProcessIdFromName(entry->d_name);
        StatInfo info;
        if (id == 0 || id == self || !ReadStat(proc_fd, entry->d_name, &info) || info.ended) {
            continue;  // not a process, ourselves, or ended meanwhile
        }
        entries->push_back({id, info.parent_process_id, info.start_time, std::wstring()});
    }
    closedir(dir);
    std::sort(entries->begin(), entries->end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.process_id < b.process_id; });
    return true;
}

bool ProcessMonitor::TerminateProcessById(std::uint32_t process_id) {
    return PULIB::TerminateProcessById(process_id);
}

ProcessMonitor::ProcessMonitor(Scanner scanner) : scanner_(std::move(scanner)) {}

// The poller is joined before the pidfds close, so no pass runs on a cleared list.
ProcessMonitor::~ProcessMonitor() {
    {
        std::lock_guard<std::mutex> lock(control_mutex_);
        RequestStop();
        JoinPoller();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ClearWatchedLocked();
}

void ProcessMonitor::SetCallback(Callback callback, int interval_ms) {
    {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        callback_ = std::move(callback);
    }
    // Takes effect at the poller's next wait; 0 or less makes it poll without any pause.
    interval_ms_ = interval_ms;
}

bool ProcessMonitor::StartMonitor(std::uint32_t root_process_id, const std::wstring& root_path) {
    FUNC_TRACE();
    // A restart from here would have this thread join itself.
    if (OnPollingThread()) {
        TLOGE("monitoring cannot be restarted from the monitor's own callback");
        return false;
    }
    std::lock_guard<std::mutex> control(control_mutex_);
    RequestStop();
    JoinPoller();

    std::wstring lower_root;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearWatchedLocked();
        Watched root{root_process_id, 0, -1};
        // start_time 0 asks PinProcess to pin whatever runs under this id now and to record its
        // start.
        root.pidfd = PinProcess(root_process_id, &root.start_time);
        if (root.pidfd < 0) {
            // Ended already (or the system cannot pin): an id taken by a later process must not count.
            StatInfo info;
            root.start_time =
                ReadStat(root_process_id, &info) && !info.ended ? info.start_time : kNeverStarted;
        }
        watched_.push_back(root);
        root_path_ = root_path;
        // Lower-cased once here; Adopt lower-cases each candidate path too, so matching ignores
        // case.
        PULIB::ToLowerW(root_path_);
        lower_root = root_path_;
    }
    TLOGI(L"root pid = %lu,root_path = %s.", static_cast<unsigned long>(root_process_id), lower_root.c_str());

    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        // Cleared only after the old poller has been joined, so that poller still sees the earlier
        // stop.
        stop_requested_ = false;
    }
    running_ = true;
    try {
        poller_ = std::thread(&ProcessMonitor::PollLoop, this);
    } catch (const std::system_error& e) {
        running_ = false;
        TLOGE("cannot start the polling thread: %s", e.what());
        return false;
    }
    return true;
}

bool ProcessMonitor::Stop() {
    FUNC_TRACE();
    if (OnPollingThread()) {
        // The poller cannot join itself: it leaves its loop after this pass.
        RequestStop();
        running_ = false;
        return true;
    }
    std::lock_guard<std::mutex> control(control_mutex_);
    // Stopping a monitor that is not running does nothing and still returns true.
    if (running_) {
        RequestStop();
        JoinPoller();
        running_ = false;
    }
    return true;
}

bool ProcessMonitor::TerminateAll() {
    FUNC_TRACE();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Watched& process : watched_) {
        if (process.pidfd >= 0) {
            SignalPidFd(process.pidfd, SIGKILL);  // one that has ended already fails: skipped
        }
    }
    return true;
}

void ProcessMonitor::OnProcessCreation(std::uint32_t process_id, std::uint32_t parent_process_id,
                                       const std::wstring& image_path) {
    // start_time 0 makes Adopt pin whatever now runs under this id.
    Adopt({process_id, parent_process_id, 0, image_path});
}

bool ProcessMonitor::IsWatched(std::uint32_t process_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return IsWatchedLocked(process_id);
}

void ProcessMonitor::PollLoop() {
    // Marks this thread, so Release, StartMonitor and Stop can tell when they are called from the
    // callback.
    t_polling_monitor = this;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(wait_mutex_);
            if (stop_requested_) {
                break;
            }
        }
        RunPass();
        std::unique_lock<std::mutex> lock(wait_mutex_);
        const int interval = interval_ms_;
        if (interval > 0) {
            // Waits the interval unless a stop request wakes it first.
            wake_.wait_for(lock, std::chrono::milliseconds(interval), [this] { return stop_requested_; });
        }
        if (stop_requested_) {
            break;
        }
    }
    t_polling_monitor = nullptr;
}

void ProcessMonitor::RunPass() {
    std::vector<ProcessEntry> entries;
    if (!scanner_(&entries)) {
        // Only the first failure in a row is logged. The pass ends without pruning or a callback,
        // so a failed scan never counts the processes as gone.
        if (failed_scans_++ == 0) {
            TLOGW("the process list cannot be read; the watched processes count as running");
        }
        return;
    }
    if (failed_scans_ > 0) {
        TLOGI("the process list can be read again after %d failed passes", failed_scans_);
        failed_scans_ = 0;
    }
    // A child is adopted only once its parent is watched, so a grandchild listed before its newly
    // adopted parent waits until the next pass.
    for (const ProcessEntry& entry : entries) {
        Adopt(entry);
    }
    // Prune returns true only when no watched process runs; otherwise the ended ones were dropped
    // and no callback fires.
    if (!Prune(entries)) {
        return;
    }
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        // The callback is copied and then run outside callback_mutex_, so it may call SetCallback
        // itself.
        callback = callback_;
    }
    if (callback) {
        callback();
    }
}

void ProcessMonitor::Adopt(const ProcessEntry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a direct child of a watched process that is not yet watched itself is a candidate.
    if (!IsWatchedLocked(entry.parent_process_id) || IsWatchedLocked(entry.process_id)) {
        return;
    }
    std::wstring path =
        entry.image_path.empty() ? PULIB::GetProcessImagePath(entry.process_id) : entry.image_path;
    if (path.empty()) {
        return;
    }
    PULIB::ToLowerW(path);
    // A substring match on lower-cased paths, so the root path "/opt/game" accepts
    // "/opt/game/bin/helper".
    if (path.find(root_path_) == std::wstring::npos) {
        return;
    }
    Watched process{entry.process_id, entry.start_time, -1};
    // A start time from the scan makes PinProcess refuse a process that has reused the id since
    // the scan.
    process.pidfd = PinProcess(process.process_id, &process.start_time);
    if (process.pidfd < 0) {
        return;  // ended since the pass listed it
    }
    TLOGI(L"process_id = %lu, path = %s", static_cast<unsigned long>(entry.process_id), path.c_str());
    watched_.push_back(process);
}

bool ProcessMonitor::Prune(const std::vector<ProcessEntry>& entries) {
    // The pairs are sorted by id and then by start time, so lower_bound from (id, 0) finds every
    // record with that id.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> running;
    running.reserve(entries.size());
    for (const ProcessEntry& entry : entries) {
        running.emplace_back(entry.process_id, entry.start_time);
    }
    std::sort(running.begin(), running.end());

    std::lock_guard<std::mutex> lock(mutex_);
    const auto is_running = [&running](const Watched& process) {
        auto it = std::lower_bound(running.begin(), running.end(),
                                   std::make_pair(process.process_id, std::uint64_t{0}));
        for (; it != running.end() && it->first == process.process_id; ++it) {
            // A watched start time of 0 matches any record with the id, and kNeverStarted matches
            // none.
            if (process.start_time == 0 || it->second == process.start_time) {
                return true;
            }
        }
        return false;
    };
    // When every watched process has ended, the list is left as it is, so the callback fires again
    // on each later pass.
    if (std::none_of(watched_.begin(), watched_.end(), is_running)) {
        return true;
    }
    // Sorting first keeps the running entries in id order after the stable partition moves the
    // ended ones behind them.
    std::sort(watched_.begin(), watched_.end(),
              [](const Watched& a, const Watched& b) { return a.process_id < b.process_id; });
    const auto ended = std::stable_partition(watched_.begin(), watched_.end(), is_running);
    for (auto it = ended; it != watched_.end(); ++it) {
        if (it->pidfd >= 0) {
            // Ended entries close their pidfds before they are erased.
            close(it->pidfd);
        }
    }
    watched_.erase(ended, watched_.end());
    return false;
}

bool ProcessMonitor::IsWatchedLocked(std::uint32_t process_id) const {
    return std::any_of(watched_.begin(), watched_.end(),
                       [process_id](const Watched& process) { return process.process_id == process_id; });
}

void ProcessMonitor::ClearWatchedLocked() {
    for (const Watched& process : watched_) {
        if (process.pidfd >= 0) {
            close(process.pidfd);
        }
    }
    watched_.clear();
}

void ProcessMonitor::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        stop_requested_ = true;
    }
    // The notify comes after the lock is released, and the poller's wait predicate reads the flag
    // under that lock.
    wake_.notify_all();
}

void ProcessMonitor::JoinPoller() {
    // A monitor that never started, or whose poller was already joined, has nothing to join.
    if (poller_.joinable()) {
        poller_.join();
    }
}

bool ProcessMonitor::OnPollingThread() const {
    return t_polling_monitor == this;
}
