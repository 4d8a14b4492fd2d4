#include "tqn/store_writer.h"

#include <utility>

#include "pulib/atomic_file.h"
#include "pulib/files.h"
#include "pulib/strings.h"

namespace tqn {
namespace {

// Waits for a save's outcome: whether it ended well (a save that ended with an exception did not).
bool SaveEndedWell(const std::shared_future<int>& outcome) {
    try {
        return outcome.get() == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

StoreWriter::StoreWriter(FailureSink on_failed) : on_failed_(std::move(on_failed)) {}

StoreWriter::~StoreWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::shared_future<int> StoreWriter::Schedule(const std::string& path, std::string bytes,
                                              std::shared_future<int> after, bool only_after_success) {
    return Enqueue(path, std::move(bytes), false, std::move(after), only_after_success);
}

std::shared_future<int> StoreWriter::ScheduleRemove(const std::string& path, std::shared_future<int> after,
                                                    bool only_after_success) {
    return Enqueue(path, {}, true, std::move(after), only_after_success);
}

std::shared_future<int> StoreWriter::Enqueue(const std::string& path, std::string bytes, bool remove,
                                             std::shared_future<int> after, bool only_after_success) {
    std::lock_guard lock(mutex_);
    // Only the newest waiting job can take the new state: merging with an older one would reorder the
    // files' changes. The merged job waits for what each of its hand-overs waited for. A job that may be
    // dropped stands alone: merged, a drop would take the other hand-over's change with it.
    const bool conditional = only_after_success && after.valid();
    if (!conditional && !queue_.empty() && !queue_.back().only_after_success && queue_.back().path == path &&
        (remove || !queue_.back().remove)) {
        Job& waiting = queue_.back();
        waiting.bytes = std::move(bytes);
        waiting.remove = remove;
        if (after.valid())
            waiting.after.push_back(std::move(after));
        return waiting.outcome;
    }
    Job job;
    job.path = path;
    job.bytes = std::move(bytes);
    job.remove = remove;
    job.only_after_success = conditional;
    if (after.valid())
        job.after.push_back(std::move(after));
    job.done = std::make_shared<std::promise<int>>();
    job.outcome = job.done->get_future().share();
    last_ = job.outcome;
    queue_.push_back(std::move(job));
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
    return last_;
}

int StoreWriter::WaitIdle() {
    std::shared_future<int> last;
    {
        std::lock_guard lock(mutex_);
        last = last_;
    }
    return last.valid() ? last.get() : 0;
}

std::thread::id StoreWriter::thread_id() const {
    std::lock_guard lock(mutex_);
    return thread_.get_id();
}

void StoreWriter::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;  // stopping, and everything handed over is written
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // With no lock held: a hand-over meanwhile queues behind this job.
        bool dependencies_ok = true;
        for (const std::shared_future<int>& dependency : job.after)
            dependencies_ok = SaveEndedWell(dependency) && dependencies_ok;
        const int outcome = job.only_after_success && !dependencies_ok ? kDependencyFailed : Perform(job);
        if (outcome != 0 && on_failed_)
            on_failed_(job.path, job.remove, outcome);
        job.done->set_value(outcome);
    }
}

int StoreWriter::Perform(const Job& job) {
    if (job.remove) {
        const int removed = PULIB::RemoveFile(PULIB::Utf8ToWide(job.path).c_str());
        return removed == -1 ? 0 : removed;
    }
    std::uint32_t error = 0;
    if (PULIB::WriteFileAtomically(job.path, job.bytes.data(), job.bytes.size(), &error))
        return 0;
    return error != 0 ? static_cast<int>(error) : -1;
}

}  // namespace tqn
