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
    budget_milli_ = kDeliveryBytes * 1000;
}

void RateLimiter::Refill() {
    const int64_t now = clock_->TicksMs();
    // More than a second fills any budget: the bound keeps rate * elapsed far from overflowing.
    const int64_t elapsed = std::clamp<int64_t>(now - last_ms_, 0, 1000);
    last_ms_ = now;
    if (rate_ <= 0) {
        return;
    }
    budget_milli_ = std::min(budget_milli_ + rate_ * elapsed, Cap());
}

bool RateLimiter::Take(int64_t count) {
    if (rate_ <= 0) {
        return true;
    }
    Refill();
    if (budget_milli_ <= 0) {
        return false;
    }
    budget_milli_ -= count * 1000;
    return true;
}

int64_t RateLimiter::WaitMs() {
    if (rate_ <= 0) {
        return 0;
    }
    Refill();
    if (budget_milli_ > 0) {
        return 0;
    }
    // The first whole millisecond after which the budget is above zero.
    return -budget_milli_ / rate_ + 1;
}

}  // namespace DOWNLOADER
