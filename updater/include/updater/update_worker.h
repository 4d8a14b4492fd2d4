#pragma once
// UpdateWorker: the updater window's task thread, a one-worker pool of the core (tqn::utils::ThreadPool).
// The posted tasks run one at a time, first in first out; the window posts its download and install tasks
// here and hears back through window messages.
//
//   UpdateWorker worker;                 // the thread starts here
//   worker.Post([] { ... });             // returns at once; the future tells when the task has run
//   worker.Stop();                       // waits for a running task, drops the queued ones, joins
//
// Stop drops the tasks still queued (they never run; their futures report a broken promise); a task
// already running is not interrupted and Stop waits for it. A task that needs the stopping thread to go on
// (a modal box on the UI thread, a download) must be ended first by its owner, or Stop waits for it. After
// Stop, Post runs nothing. The destructor stops.
//
// Threads: Post from any thread; Stop and the destructor from any thread but the worker's own.

#include <atomic>
#include <functional>
#include <future>

#include "tqn/utils/thread_pool.h"

class UpdateWorker {
public:
    using Task = std::function<void()>;

    UpdateWorker();
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    std::future<void> Post(Task task);
    void Stop();

    // Whether the worker's thread still runs (false once Stop has joined it).
    bool running() const { return running_; }
    // Whether Stop has been called (its stop may still wait for the running task).
    bool stop_requested() const { return stop_requested_; }

private:
    std::atomic<bool> running_{true};
    std::atomic<bool> stop_requested_{false};
    tqn::utils::ThreadPool pool_{1};
};
