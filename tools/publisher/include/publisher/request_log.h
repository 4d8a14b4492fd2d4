#pragma once
// Every request the local publisher service answered, in arrival order, for tests to inspect.
//
// A request is logged before its body is sent, so once a client has its answer the entry is there. Requests
// the HTTP layer refused before they reached the publisher (a malformed request line or Range header) are
// logged after their answer went out. Thread-safe; the wait functions have a time-out and never block without
// end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "publisher/request.h"

namespace publisher {

class RequestLog {
public:
    // Logs request under a new number (its `id`), which it answers.
    std::uint64_t Add(Request request);
    // Counts bytes more of the body sent for the entry numbered id (none once the log was cleared).
    void AddBodySent(std::uint64_t id, std::int64_t bytes);
    void Clear();

    std::vector<Request> Entries() const;
    // Entries whose path is `path`.
    std::vector<Request> ForPath(const std::string& path) const;
    std::size_t Count(const std::string& path) const { return ForPath(path).size(); }

    // Waits until `done` holds for the entries or `timeout` passes; answers whether it holds.
    bool WaitUntil(const std::function<bool(const std::vector<Request>&)>& done,
                   std::chrono::milliseconds timeout) const;
    // Waits until at least `count` requests for `path` arrived.
    bool WaitFor(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> entries_;
    std::uint64_t next_id_ = 1;
};

}  // namespace publisher
