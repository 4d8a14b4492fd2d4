/*
 * A manual-reset event: set wakes all waiters and the flag stays true until unset; every access
 * holds one mutex.
 */
#include "downloader/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace DOWNLOADER {

struct Event::Private {
    bool flag = false;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
};

Event::Event(bool initial) : d_(std::make_unique<Private>()) {
    d_->flag = initial;
}

Event::~Event() = default;

void Event::set() {
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->flag = true;
    }
    d_->cv.notify_all();
}

void Event::unset() {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->flag = false;
}

bool Event::isSetted() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->flag;
}

bool Event::wait(int ms) const {
    std::unique_lock<std::mutex> lock(d_->mutex);
    // With ms zero or less it only reads the flag; otherwise the predicate ignores spurious
    // wakeups and, after a timeout, the flag read under the lock is the answer.
    if (ms > 0) {
        d_->cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return d_->flag; });
    }
    return d_->flag;
}

}  // namespace DOWNLOADER
