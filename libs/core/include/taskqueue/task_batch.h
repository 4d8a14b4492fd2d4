#pragma once
// n11::tq::TaskBatch: the tasks of one TaskQueue::add call. The batch is itself a Task, never queued or run;
// pausing, resuming or stopping it does the same to every child. It calls its completion callback once
// every child has ended.
//
// Completion contract:
//   - A child has ended when a worker is done with it, whatever the way: succeeded, out of attempts,
//     failed by an exception, stopped while running, or skipped because it was stopped before its turn.
//     Each child counts once.
//   - The callback runs exactly once, when the last child ends, on that child's worker, after that child's
//     own hooks (its onFinish() comes first), with no lock held. When every child had ended before a
//     callback was set, setCompletionCallback() calls it at once on the caller's thread.
//   - Completion means "all ended", not "all succeeded": the callback looks at failedChildren() (or
//     succeeded()) to tell them apart. A child that failed by an exception or was skipped never called its
//     onFinish(), so the batch is the only place that reports it.
//   - Children dropped from the queue without running (TaskQueue::clear or stop) never end, so their batch
//     never completes; neither does a batch without children. Whoever drops tasks knows it.
//   - Children hold only a weak link to their batch: once the owner lets go of the batch, nothing is
//     called.
//
// The children list is fixed at construction; forEach() and children() walk it without a lock from any
// thread.
//
// An owner running one list at a time (the multi-downloader) relies on this:
//   - A child's onFinish() (where a download task reports its item) always runs before the batch may
//     complete, so an owner that marks its run over when it sees a failed item there, and then stops the
//     rest (TaskQueue::clear() for the waiting ones, Task::stop() through forEach() for the others), sees
//     the completion afterwards and can ignore it.
//   - Children that failed by an exception or were skipped report nothing through onFinish(): the
//     completion handler must check succeeded() before reporting the list as done.
//   - TaskQueue::busyWorkers() counts the workers holding a task, for sharing a speed limit.
//   - Task::setAttempts() may grant new attempts to a running task (switching to another host).

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "taskqueue/task.h"

namespace n11::tq {

class TaskBatch : public Task {
public:
    using CompletionCallback = std::function<void(const TaskBatch& batch)>;

    explicit TaskBatch(std::vector<std::shared_ptr<Task>> children);

    // Stores the callback, replacing one not yet called; calls it at once when the batch is already
    // complete and no callback ran yet. Any thread.
    void setCompletionCallback(CompletionCallback callback);

    void forEach(const std::function<void(const std::shared_ptr<Task>&)>& function) const;
    const std::vector<std::shared_ptr<Task>>& children() const { return children_; }

    bool isComplete() const;
    // Children that have ended without success (kFailed, kExhausted or kStopped), in list order.
    std::vector<std::shared_ptr<Task>> failedChildren() const;
    // Complete, and every child succeeded.
    bool succeeded() const;

protected:
    void onPause() override;   // pauses every child
    void onResume() override;  // resumes every child
    void onStop() override;    // stops every child

private:
    friend class Task;
    void childEnded();

    const std::vector<std::shared_ptr<Task>> children_;

    mutable std::mutex completion_mutex_;  // guards the members below
    std::size_t ended_ = 0;
    bool complete_ = false;
    bool reported_ = false;
    CompletionCallback callback_;
};

}  // namespace n11::tq
