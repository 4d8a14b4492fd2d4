#include "taskqueue/progress_node.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Totals come from sizes a server sent: they saturate rather than wrap.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::int32_t ProgressPercent(std::int64_t done, std::int64_t total) {
    if (total <= 0 || done <= 0)
        return 0;
    if (done >= total)
        return 100;
    // done * 100 would overflow for sizes above 2^56; the wide product cannot.
    return static_cast<std::int32_t>(static_cast<__int128>(done) * 100 / total);
}

std::shared_ptr<ProgressNode> ProgressNode::Create(std::int64_t total, std::int64_t done) {
    return std::shared_ptr<ProgressNode>(new ProgressNode(total, done, {}));
}

ProgressNode::ProgressNode(std::int64_t total, std::int64_t done, std::weak_ptr<ProgressNode> parent)
    : parent_(std::move(parent)), done_(done), total_(total) {}

std::shared_ptr<ProgressNode> ProgressNode::AddChild(std::int64_t size) {
    std::shared_ptr<ProgressNode> child(new ProgressNode(size, 0, weak_from_this()));
    std::lock_guard lock(mutex_);
    children_.push_back(child);
    total_ = SaturatingAdd(total_.load(), size);
    return child;
}

void ProgressNode::Add(std::int64_t d) {
    {
        std::lock_guard lock(mutex_);
        done_ = std::min(SaturatingAdd(done_.load(), d), total_.load());
        queueLocked();
    }
    deliver();
}

std::int64_t ProgressNode::Set(std::int64_t v) {
    std::int64_t change = 0;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t previous = done_.load();
        done_ = std::min(v, total_.load());
        queueLocked();
        // The change really made, so that a parent adding it stays the sum of its children.
        change = done_.load() - previous;
    }
    deliver();
    return change;
}

void ProgressNode::Update(std::int64_t v) {
    const auto parent = parent_.lock();
    if (hasChildren() || !parent) {
        Set(v);
        return;
    }
    if (v <= 0)
        return;
    // Even a report without a change reaches the parent's listener: the rate of a download that stands
    // still is sampled too, instead of the last one staying on show.
    parent->Add(Set(v));
}

void ProgressNode::SetListener(std::weak_ptr<ProgressNodeListener> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::vector<std::shared_ptr<ProgressNode>> ProgressNode::GetChildren() const {
    std::lock_guard lock(mutex_);
    return children_;
}

bool ProgressNode::hasChildren() const {
    std::lock_guard lock(mutex_);
    return !children_.empty();
}

void ProgressNode::queueLocked() {
    if (listener_.expired())
        return;
    pending_.push_back({done_.load(), total_.load()});
}

void ProgressNode::deliver() {
    {
        std::lock_guard lock(mutex_);
        // The thread already delivering takes this change too, after the ones before it: the listener
        // hears one change at a time, in order, and never with the node's mutex held.
        if (delivering_ || pending_.empty())
            return;
        delivering_ = true;
    }
    for (;;) {
        std::deque<Notice> batch;
        std::shared_ptr<ProgressNodeListener> listener;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                delivering_ = false;
                return;
            }
            batch.swap(pending_);
            listener = listener_.lock();
        }
        if (!listener)
            continue;
        for (const Notice& notice : batch)
            notify(*listener, notice.done, notice.total);
    }
}

void ProgressNode::notify(ProgressNodeListener& listener, std::int64_t done, std::int64_t total) {
    if (total <= 0) {
        listener.OnPercent(0);
        listener.OnProgress(done, total);
        return;
    }
    const std::int32_t percent = ProgressPercent(done, total);
    if (percent >= 100) {
        listener.OnPercent(100);
        listener.OnProgress(total, total);
    } else {
        listener.OnPercent(percent);
        listener.OnProgress(done, total);
    }
}
