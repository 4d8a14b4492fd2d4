/*
 * Groups tasks under one completion callback. Each child's end reaches childEnded, which counts
 * ends and marks the batch complete when the count reaches the number of children. The callback
 * runs exactly once, whether it was set before or after completion. Pause, resume and stop are
 * passed on to every child.
 */
#include "taskqueue/task_batch.h"

#include <utility>

namespace n11::tq {

TaskBatch::TaskBatch(std::vector<std::shared_ptr<Task>> children) : children_(std::move(children)) {}

void TaskBatch::setCompletionCallback(CompletionCallback callback) {
    CompletionCallback now;
    {
        std::lock_guard lock(completion_mutex_);
        // Once the callback has run, later callbacks are dropped.
        if (reported_)
            return;
        // A callback set after completion runs at once, outside the lock, so it may call
        // isComplete, which takes completion_mutex_.
        if (complete_ && callback) {
            reported_ = true;
            now = std::move(callback);
        } else {
            callback_ = std::move(callback);
        }
    }
    if (now)
        now(*this);
}

void TaskBatch::childEnded() {
    CompletionCallback callback;
    {
        std::lock_guard lock(completion_mutex_);
        // With three children, the first two ends only count; the third marks the batch complete.
        // Ends after that are ignored.
        if (complete_ || ++ended_ < children_.size())
            return;
        complete_ = true;
        // Completion without a callback is remembered, and setCompletionCallback reports it later.
        if (!callback_)
            return;  // reported when a callback is set
        reported_ = true;
        callback = std::move(callback_);
    }
    callback(*this);
}

void TaskBatch::forEach(const std::function<void(const std::shared_ptr<Task>&)>& function) const {
    for (const auto& child : children_)
        function(child);
}

bool TaskBatch::isComplete() const {
    std::lock_guard lock(completion_mutex_);
    return complete_;
}

std::vector<std::shared_ptr<Task>> TaskBatch::failedChildren() const {
    std::vector<std::shared_ptr<Task>> failed;
    for (const auto& child : children_) {
        // An ended child's state no longer changes (task.h), so reading it afterwards is reading its end.
        if (child->hasEnded() && child->state() != kSucceeded)
            failed.push_back(child);
    }
    return failed;
}

bool TaskBatch::succeeded() const {
    // Needs every child ended as well as none failed, so a still-running batch is never reported
    // as succeeded.
    return isComplete() && failedChildren().empty();
}

void TaskBatch::onPause() {
    for (const auto& child : children_)
        child->pause();
}

void TaskBatch::onResume() {
    for (const auto& child : children_)
        child->resume();
}

void TaskBatch::onStop() {
    for (const auto& child : children_)
        child->stop();
}

}  // namespace n11::tq
