#pragma once
// The receive limit of one transfer: a byte budget that grows at the limit's rate by the limiter's clock.
//
// libcurl's own limit (CURLOPT_MAX_RECV_SPEED_LARGE) lets a transfer read up to 100 buffers at once and then
// holds it until the average is back under the limit: on a fast link that is a burst of 1.6 MB and then
// seconds without a byte, so neither the progress shown nor the rate over a few seconds follows the limit.
// Here a delivery goes only once the budget holds it, and is taken from it whole; otherwise the transfer is
// paused (the write callback answers CURL_WRITEFUNC_PAUSE) until WaitMs says the budget holds it. A transfer
// starts with an empty budget and never takes a byte on credit: each byte it stores was earned at the rate
// before, so a transfer never goes faster than its limit, however short it is, and a list of transfers made
// one after the other (the items of a list on one worker) never goes faster than the limit either. The
// budget never holds more than half a second's bytes (at least one delivery), so a transfer that was slow
// for a while does not catch up in a burst. A delivery larger than that (none is, at a limited transfer's
// read size) goes once the budget is full and leaves it below zero.
//
// Threads: the run's thread only. The clock must outlive the limiter.

#include <cstdint>

#include "tqn/clock.h"

namespace DOWNLOADER {

class RateLimiter {
public:
    explicit RateLimiter(const tqn::Clock& clock) : clock_(&clock) {}

    // Bytes per second; 0 or less: no limit. A new rate keeps the budget (capped to the new rate's).
    void SetRate(int64_t bytes_per_second);
    int64_t Rate() const { return rate_; }
    // Starts again with an empty budget, as at the start of a transfer.
    void Restart();
    // True when a delivery of count bytes may be stored now, and takes it from the budget; false when the
    // transfer must wait for it.
    bool Take(int64_t count);
    // Milliseconds until the budget holds the delivery last refused by Take (0: now, or no limit).
    int64_t WaitMs();

private:
    // Adds what the rate gave since the last refill, up to the cap.
    void Refill();
    int64_t Cap() const;
    // What the budget must hold before a delivery of `count` bytes may go.
    int64_t Needed(int64_t count) const;

    const tqn::Clock* clock_;
    int64_t rate_ = 0;
    // Budget in bytes times 1000, so that a millisecond of a small rate still counts.
    int64_t budget_milli_ = 0;
    int64_t last_ms_ = 0;
    // The delivery Take refused last (0: none).
    int64_t waiting_ = 0;
};

}  // namespace DOWNLOADER
