#pragma once
// n11::tq::Task: the base of everything a TaskQueue runs. A task carries a state, a number of attempts and
// hooks that a derived task overrides. Tasks are shared: the queue, the batch and the owner each hold one
// through a std::shared_ptr. A task is added to a queue once and is not reused.
//
// States (the bit of value 8 marks a task that has ended or been told to stop):
//
//   kNew 0        added, not yet taken by a worker
//   kRunning 2    a worker runs it
//   kPaused 4     paused; pause() saves the state it had, resume() restores it
//   kSucceeded 24 onRun() answered true
//   kStopped 40   stop() was called (before its turn: it is skipped; while running: it ends after onRun)
//   kFailed 72    onRun() or a hook threw; onError() got the exception
//   kExhausted 136  onRun() answered false on every attempt
//
// A finished state is never left again: pause() and stop() keep it (they still call their hooks), and only
// a task stopped while onRun() was in progress can still end as kSucceeded when that run answers true.
//
// What a queue worker does with a task (execute):
//   1. While the task is paused, wait (woken by resume() or stop(), re-checked every poll interval).
//   2. Stopped before its turn: onSkipped(), nothing else. Otherwise the state becomes kRunning.
//   3. Repeat: wait while paused; stopped: onFinish() and end in kStopped; consume an attempt
//      (ConsumeRetry) and, if none was left, end in kExhausted and call onFinish(); else onRun(), until
//      it answers true. A pause between attempts holds the task, it does not end it.
//   4. kSucceeded, onSuccess(), onFinish().
//   An exception escaping 1-4 (from onRun or a hook) ends it in kFailed and calls onError(); onFinish() is
//   not called on that path nor on the skip path.
// After execute, on every path, the worker tells the task's batch once that this child has ended (see
// task_batch.h). The base onFinish() does the same; telling twice is harmless, so a derived onFinish() may
// call the base or not.
//
// Threads: execute and the hooks it calls run on a queue worker. pause(), resume() and stop() may come from
// any thread; they change the state under the task's mutex and call their hook afterwards, on the caller's
// thread, with no lock held. So onPause/onResume/onStop may run while onRun runs on the worker: a derived
// task guards its own members. The queries read the state under the mutex; the answer may be stale.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace n11::tq {

class TaskBatch;
class TaskQueue;

class Task {
public:
    enum State : int {
        kNew = 0,
        kRunning = 2,
        kPaused = 4,
        kSucceeded = 24,
        kStopped = 40,
        kFailed = 72,
        kExhausted = 136,
    };
    static constexpr int kRunningBit = 2;
    static constexpr int kPausedBit = 4;
    static constexpr int kFinishedBit = 8;

    Task() = default;
    virtual ~Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Takes one attempt: the count goes down by one; true while the new count is 0 or more. Any thread.
    virtual bool ConsumeRetry();
    virtual bool isRunning() const;   // state bit 2
    virtual bool isPaused() const;    // state bit 4
    virtual bool isFinished() const;  // state bit 8: ended, or told to stop

    // Unless the task has finished or is already paused: remember the state and enter kPaused. Then
    // onPause() in every case. Pausing twice needs one resume().
    void pause();
    // When paused: back to the state remembered by pause(). Then onResume() in every case.
    void resume();
    // Unless the task has finished: kStopped (a paused task too). Then onStop() in every case. A task
    // stopped before a worker takes it is skipped; one that is running ends after its current onRun().
    void stop();

    int state() const;
    // True while a worker holds the task in its wait for resume() (step 1 or between attempts, step 3).
    bool isHeldPaused() const;
    const std::string& name() const { return name_; }  // "default"; set before the task is added
    void setName(std::string name) { name_ = std::move(name); }
    int seq() const { return seq_.load(std::memory_order_relaxed); }  // 1, 2, ... per queue; 0 before add
    // Attempts granted; 1 by default. May be called while the task runs (a host switch grants new ones).
    void setAttempts(int attempts) { attempts_.store(attempts); }
    int attemptsLeft() const { return attempts_.load(); }
    std::shared_ptr<TaskBatch> batch() const;  // the batch the task was added with; empty when gone

protected:
    // The work of one attempt; true means success. The base answers true.
    virtual bool onRun() { return true; }
    virtual void onPause() {}   // after the state became kPaused
    virtual void onResume() {}  // after the state was restored
    // The task ended (success, out of attempts, or stopped while running). The base tells the batch.
    virtual void onFinish();
    virtual void onStop() {}     // from stop(): make a running onRun() return soon
    virtual void onSuccess() {}  // before onFinish() on success
    virtual void onError(const std::exception& error) { (void)error; }
    virtual void onSkipped() {}  // instead of running: stopped before its turn

    // Tells the batch that this task has ended; only the first call per task counts.
    void notifyBatch();

private:
    friend class TaskQueue;
    friend class TaskBatch;

    void execute(std::chrono::milliseconds pause_poll);
    // Waits under lock while the state is kPaused.
    void waitWhilePaused(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds pause_poll);
    void setState(int state);
    void attach(const std::shared_ptr<TaskBatch>& batch, int seq);
    bool hasEnded() const { return batch_notified_.load(); }

    std::string name_ = "default";
    std::atomic<int> seq_{0};
    std::atomic<int> attempts_{1};
    std::atomic<bool> batch_notified_{false};

    mutable std::mutex mutex_;  // guards state_, saved_state_, batch_
    std::condition_variable state_changed_;
    int state_ = kNew;
    int saved_state_ = kNew;
    bool held_paused_ = false;  // a worker waits in waitWhilePaused
    std::weak_ptr<TaskBatch> batch_;
};

}  // namespace n11::tq
