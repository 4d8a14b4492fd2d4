#pragma once
// UpdateWorker: the updater window's task thread. One thread runs the posted tasks one at a time, first in
// first out; the window posts its download and install tasks here and hears back through window messages.
//
//   UpdateWorker worker;                 // the thread starts here
//   worker.Post([] { ... });             // returns at once; the future tells when the task has run
//   worker.Stop();                       // waits for a running task, drops the queued ones, joins
//
// Stop puts a stop at the front of the queue, so tasks still queued never run (their futures report a
// broken promise); a task already running is not interrupted and Stop waits for it. A task that needs the
// stopping thread to go on (a modal box on the UI thread, a download) must be ended first by its owner, or
// Stop waits for it. After Stop, Post runs nothing. The destructor stops.
//
// Threads: Post from any thread; Stop and the destructor from any thread but the worker's own.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

class UpdateWorker {
public:
    using Task = std::function<void()>;

    UpdateWorker();
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    std::future<void> Post(Task task);
    void Stop();

    bool running() const { return running_; }
    // Whether Stop has been called (its stop may still wait for the running task).
    bool stop_requested() const { return stop_requested_; }

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;  // guarded by mutex_
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};        // the stop task has run
    std::atomic<bool> stop_requested_{false};  // Stop was called
    std::thread thread_;
};
