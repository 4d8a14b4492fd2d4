/*
 * Keeps every logged request in arrival order under one mutex, each with a rising id. Test threads
 * can copy the list, filter it by path, or block until a condition on it holds; Add wakes those
 * waiters.
 */
#include "publisher/request_log.h"

namespace publisher {

std::uint64_t RequestLog::Add(Request request) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // Ids keep growing across Clear, so entries_ always stays sorted by id.
        id = next_id_++;
        request.id = id;
        entries_.push_back(std::move(request));
    }
    // Notified after the lock is released, so woken waiters need not contend for it.
    changed_.notify_all();
    return id;
}

void RequestLog::AddBodySent(std::uint64_t id, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    // The entry is among the last ones: look from the back.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->id == id) {
            it->body_sent += bytes;
            return;
        }
        // Ids ascend along the vector, so reaching a smaller id means the entry is gone (after
        // Clear, for instance) and the bytes are dropped.
        if (it->id < id) {
            return;
        }
    }
}

void RequestLog::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::vector<Request> RequestLog::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<Request> RequestLog::ForPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> found;
    for (const auto& entry : entries_) {
        if (entry.path == path) {
            found.push_back(entry);
        }
    }
    return found;
}

bool RequestLog::WaitUntil(const std::function<bool(const std::vector<Request>&)>& done,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs under the lock, once at once and again after each wake. The result is its
    // value when the wait ends, so a timeout gives false unless the condition holds by then.
    return changed_.wait_for(lock, timeout, [&] { return done(entries_); });
}

bool RequestLog::WaitFor(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout) const {
    return WaitUntil(
        [&](const std::vector<Request>& entries) {
            std::size_t seen = 0;
            for (const auto& entry : entries) {
                seen += entry.path == path ? 1 : 0;
            }
            return seen >= count;
        },
        timeout);
}

}  // namespace publisher
