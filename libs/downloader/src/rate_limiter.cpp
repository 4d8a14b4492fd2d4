#include "rate_limiter.h"

#include <algorithm>

namespace DOWNLOADER {
namespace {

// One delivery of a limited transfer (its read size, see slice.cpp).
constexpr int64_t kDeliveryBytes = 16 * 1024;

}  // namespace

int64_t RateLimiter::Cap() const {
    return std::max(rate_ / 2, kDeliveryBytes) * 1000;
}

int64_t RateLimiter::Needed(int64_t count) const {
    return std::min(std::max<int64_t>(count, 1) * 1000, Cap());
}

void RateLimiter::SetRate(int64_t bytes_per_second) {
    const int64_t rate = std::max<int64_t>(bytes_per_second, 0);
    if (rate == rate_) {
        return;
    }
    Refill();
    rate_ = rate;
    budget_milli_ = std::min(budget_milli_, Cap());
}

void RateLimiter::Restart() {
    last_ms_ = clock_->TicksMs();
    budget_milli_ = 0;
    waiting_ = 0;
}

void RateLimiter::Refill() {
    const int64_t now = clock_->TicksMs();
    const int64_t elapsed = std::max<int64_t>(now - last_ms_, 0);
    last_ms_ = now;
    if (rate_ <= 0) {
        return;
    }
    const int64_t room = Cap() - budget_milli_;
    if (room <= 0) {
        return;
    }
    // Bounded by the time that fills the room, so rate * elapsed stays far from overflowing.
    budget_milli_ = elapsed > room / rate_ ? Cap() : budget_milli_ + rate_ * elapsed;
}

bool RateLimiter::Take(int64_t count) {
    if (rate_ <= 0 || count <= 0) {
        waiting_ = 0;
        return true;
    }
    Refill();
    if (budget_milli_ < Needed(count)) {
        waiting_ = count;
        return false;
    }
    budget_milli_ -= count * 1000;
    waiting_ = 0;
    return true;
}

int64_t RateLimiter::WaitMs() {
    if (rate_ <= 0) {
        return 0;
    }
    Refill();
    const int64_t missing = Needed(waiting_) - budget_milli_;
    // The first whole millisecond after which the budget holds the delivery.
    return missing <= 0 ? 0 : (missing + rate_ - 1) / rate_;
}

}  // namespace DOWNLOADER
