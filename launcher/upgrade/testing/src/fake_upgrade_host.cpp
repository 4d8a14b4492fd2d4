/*
 * Runs posted tasks on a fixed set of worker threads fed by one queue, and records every other
 * host call for tests to read back. One mutex guards the queue, the counters and the records. One
 * condition variable is signalled when the queue gains a task, a task finishes or the pool stops,
 * waking both the workers and WaitIdle. After destruction begins PostTask refuses, and the workers
 * drain the queue before they return to be joined.
 */
#include "upgrade/testing/fake_upgrade_host.h"

namespace um {

// With workers 0 no thread starts, and PostTask refuses every task because it checks for an empty
// worker list.
FakeUpgradeHost::FakeUpgradeHost(int workers) {
    for (int i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { WorkerLoop(); });
    }
}

FakeUpgradeHost::~FakeUpgradeHost() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so a worker cannot miss it between testing its predicate and going to
        // sleep.
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void FakeUpgradeHost::WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Wakes on a new task or on stop. While stopping, a non-empty queue is still drained, so
        // every task accepted before destruction runs.
        changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, and everything posted has run
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        // running_ is raised before the lock is released, so WaitIdle never sees an empty queue
        // with no running task while a popped task is still pending.
        ++running_;
        // The task runs without the lock, so it may itself call PostTask, Publish or the recording
        // methods, which take the same mutex.
        lock.unlock();
        task();
        lock.lock();
        --running_;
        // Wakes WaitIdle and any waiting worker.
        changed_.notify_all();
    }
}

bool FakeUpgradeHost::PostTask(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A refused task is dropped and not counted in posted_.
        if (refuse_ || stop_ || workers_.empty()) {
            return false;
        }
        queue_.push_back(std::move(task));
        ++posted_;
    }
    changed_.notify_all();
    return true;
}

bool FakeUpgradeHost::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Answers the predicate's value: true as soon as the queue is empty and no task runs, false if
    // the time-out passes first.
    return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && running_ == 0; });
}

void FakeUpgradeHost::RefuseTasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = true;
}

bool FakeUpgradeHost::Publish(const std::string& name, GAMELAUNCHER::MsgPayload payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    published_.emplace_back(name, std::move(payload));
    return true;
}

void FakeUpgradeHost::PostTrack(std::unique_ptr<INAction> action) {
    if (action) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the event name and JSON are kept; the action itself is destroyed on return. A null
        // action is ignored.
        tracks_.push_back({action->event_name, action->ToJson(), false});
    }
}

void FakeUpgradeHost::SendTrack(std::unique_ptr<INAction> action) {
    if (action) {
        std::lock_guard<std::mutex> lock(mutex_);
        tracks_.push_back({action->event_name, action->ToJson(), true});
    }
}

void FakeUpgradeHost::PostGameVersion(const std::string& version, std::int64_t version_code) {
    std::lock_guard<std::mutex> lock(mutex_);
    game_versions_.emplace_back(version, version_code);
}

PULIB::ProcessHandle FakeUpgradeHost::RunGame(const std::wstring& path, const std::wstring&,
                                              const std::wstring&, int* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the path is recorded. The error, if given, is set to 2, and a default-constructed
    // handle is answered.
    run_game_paths_.push_back(path);
    if (error != nullptr) {
        *error = 2;
    }
    return PULIB::ProcessHandle();
}

int FakeUpgradeHost::posted_tasks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
}

std::vector<std::pair<std::string, GAMELAUNCHER::MsgPayload>> FakeUpgradeHost::published() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
}

std::vector<FakeUpgradeHost::Track> FakeUpgradeHost::tracks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tracks_;
}

std::vector<std::pair<std::string, std::int64_t>> FakeUpgradeHost::game_versions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return game_versions_;
}

std::vector<std::wstring> FakeUpgradeHost::run_game_paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_game_paths_;
}

}  // namespace um
