/*
 * Runs one unit of work as a small state machine guarded by mutex_. pause saves the state it
 * replaces and resume restores it, while stop marks any unfinished task stopped. execute waits out
 * pauses, then calls onRun until it returns true, the task is stopped, or ConsumeRetry runs out.
 * The hooks run with no lock held, and notifyBatch tells the owning batch of the task's end at
 * most once.
 */
#include "taskqueue/task.h"

#include <stdexcept>

#include "taskqueue/task_batch.h"

namespace n11::tq {

bool Task::ConsumeRetry() {
    // fetch_sub returns the old count. With attempts_ at 2 the first two calls succeed (2→1, 1→0)
    // and the third fails (0→-1); the counter keeps falling below zero after that.
    return attempts_.fetch_sub(1) - 1 >= 0;
}

bool Task::isRunning() const {
    return (state() & kRunningBit) != 0;
}

// True only while execute sits in waitWhilePaused with the state at kPaused.
bool Task::isHeldPaused() const {
    std::lock_guard lock(mutex_);
    return held_paused_;
}

bool Task::isPaused() const {
    return (state() & kPausedBit) != 0;
}

bool Task::isFinished() const {
    return (state() & kFinishedBit) != 0;
}

int Task::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::shared_ptr<TaskBatch> Task::batch() const {
    std::lock_guard lock(mutex_);
    return batch_.lock();
}

void Task::pause() {
    {
        std::lock_guard lock(mutex_);
        // Saving kPaused over the state it replaced would leave a second pause stuck after one resume,
        // and leaving a finished state would make an ended task look unfinished.
        if ((state_ & kFinishedBit) == 0 && state_ != kPaused) {
            saved_state_ = state_;
            state_ = kPaused;
        }
    }
    // onPause is called even when the state did not change, for example on a finished task.
    onPause();
}

void Task::resume() {
    {
        std::lock_guard lock(mutex_);
        // Only a paused task resumes; the state saved by pause comes back, such as kRunning.
        if (state_ == kPaused)
            state_ = saved_state_;
    }
    // Wakes waitWhilePaused at once instead of after its next poll.
    state_changed_.notify_all();
    onResume();
}

void Task::stop() {
    {
        std::lock_guard lock(mutex_);
        // A finished state is kept, so stopping an ended task changes nothing but still calls
        // onStop.
        if ((state_ & kFinishedBit) == 0)
            state_ = kStopped;
    }
    state_changed_.notify_all();
    onStop();
}

void Task::onFinish() {
    notifyBatch();
}

void Task::notifyBatch() {
    // exchange makes the first caller win, whether that is onFinish or the queue worker after
    // execute.
    if (batch_notified_.exchange(true))
        return;
    if (const auto owner = batch())
        owner->childEnded();
}

void Task::setState(int state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

void Task::attach(const std::shared_ptr<TaskBatch>& batch, int seq) {
    std::lock_guard lock(mutex_);
    batch_ = batch;
    seq_.store(seq, std::memory_order_relaxed);
}

// The caller must hold mutex_ through lock. The timed wait re-checks the state each pause_poll
// even if no notify arrives.
void Task::waitWhilePaused(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds pause_poll) {
    held_paused_ = state_ == kPaused;
    while (state_ == kPaused)
        state_changed_.wait_for(lock, pause_poll);
    held_paused_ = false;
}

void Task::execute(std::chrono::milliseconds pause_poll) {
    try {
        {
            std::unique_lock lock(mutex_);
            waitWhilePaused(lock, pause_poll);
            // Stopped before its turn, or while it waited paused: it must not start after all.
            if (state_ == kStopped) {
                lock.unlock();
                onSkipped();
                return;
            }
            state_ = kRunning;
        }
        for (;;) {
            bool stopped = false;
            {
                std::unique_lock lock(mutex_);
                // A pause between attempts holds the task; ending it here would lose it for good.
                waitWhilePaused(lock, pause_poll);
                // Any state other than kRunning, such as kStopped set by stop(), ends the loop.
                stopped = state_ != kRunning;
            }
            if (stopped) {
                onFinish();
                return;
            }
            if (!ConsumeRetry()) {
                {
                    std::lock_guard lock(mutex_);
                    // A stop that came in before retries ran out stays recorded as kStopped.
                    if (state_ != kStopped)
                        state_ = kExhausted;
                }
                onFinish();
                return;
            }
            // false means that attempt failed and another is tried if any remain.
            if (onRun())
                break;
        }
        setState(kSucceeded);
        onSuccess();
        onFinish();
    } catch (const std::exception& error) {
        // The error and skipped paths do not call onFinish; the queue worker calls notifyBatch
        // after execute returns.
        setState(kFailed);
        onError(error);
    } catch (...) {
        setState(kFailed);
        onError(std::runtime_error("unknown exception"));
    }
}

}  // namespace n11::tq
