#pragma once
// ProgressNode: a tree of progress counters with totals. The multi-downloader builds one per item list: the
// root holds the whole list (total = bytes already there + the sizes of all items, done starting at the
// bytes already there) and the multi-downloader as its listener; one leaf per item (total = the item's
// size, no listener). Each task feeds its leaf with Update(bytes downloaded); the leaf passes the change to
// the root, which notifies its listener.
//
//   auto root = ProgressNode::Create(/*total=*/base, /*done=*/base);
//   root->SetListener(listener);                  // weak: a listener that is gone is not called
//   auto leaf = root->AddChild(item_size);        // root total += item_size
//   leaf->Update(bytes_so_far);                   // on any thread
//
// Rules:
//   - done stays at or below total: Set and Add clamp it to total. Totals and Add saturate at the 64-bit
//     limits instead of wrapping.
//   - Update(v) on a leaf with a living parent: only for v > 0 (a report of 0 moves nothing); sets the leaf
//     and adds the change the leaf really made (after clamping) to the parent, which notifies even when
//     the change is 0 (a download that stands still keeps being reported). So at rest a parent's done
//     is its own start value plus the sum of its children's done, whatever order the updates arrived in.
//     A leaf that goes back (a download restarting) lowers the parent by as much.
//   - Update(v) on a node with children, or whose parent is gone: Set(v).
//   - Add(d) does not pass the change on to the node's own parent.
//   - Notify (after every Set and Add): with total <= 0, OnPercent(0) then OnProgress(done, total); else
//     percent = ProgressPercent(done, total) and, from 100 up, OnPercent(100) then OnProgress(total, total),
//     below it OnPercent(percent) then OnProgress(done, total).
//
// Threads: any thread may call anything. Each Set and Add changes done under the node's mutex and queues
// its notification there; the listener is then called with no lock held, by one thread at a time: a
// change made while another thread delivers is delivered by that thread, after the ones before it. So one
// node's notifications arrive one at a time and in the order of the changes, though a Set or Add may
// return before its own notification has run on another thread. The listener may call anything on the
// node, Set, Add and Update included (those notifications follow the current one). AddChild is meant for
// building the tree before updates start, but is safe at any time.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// done * 100 / total truncated, within 0..100, exact for every 64-bit done and total (no overflow); 0
// when total is not positive.
std::int32_t ProgressPercent(std::int64_t done, std::int64_t total);

class ProgressNodeListener {
public:
    virtual ~ProgressNodeListener() = default;
    virtual void OnProgress(std::int64_t done, std::int64_t total) {
        (void)done;
        (void)total;
    }
    virtual void OnPercent(std::int32_t percent) { (void)percent; }
};

class ProgressNode : public std::enable_shared_from_this<ProgressNode> {
public:
    static std::shared_ptr<ProgressNode> Create(std::int64_t total, std::int64_t done = 0);

    ProgressNode(const ProgressNode&) = delete;
    ProgressNode& operator=(const ProgressNode&) = delete;

    // A new child with total = size and done 0; this node's total grows by size.
    std::shared_ptr<ProgressNode> AddChild(std::int64_t size);
    // done += d, clamped to total; notify.
    void Add(std::int64_t d);
    // done = v, clamped to total; notify. Answers the change made: new done minus the previous done.
    std::int64_t Set(std::int64_t v);
    // What a task calls for its leaf; see the rules above.
    void Update(std::int64_t v);

    void SetListener(std::weak_ptr<ProgressNodeListener> listener);
    std::int64_t GetDone() const { return done_.load(); }
    std::int64_t GetTotal() const { return total_.load(); }
    std::shared_ptr<ProgressNode> GetParent() const { return parent_.lock(); }
    std::vector<std::shared_ptr<ProgressNode>> GetChildren() const;

private:
    ProgressNode(std::int64_t total, std::int64_t done, std::weak_ptr<ProgressNode> parent);
    struct Notice {
        std::int64_t done;
        std::int64_t total;
    };

    bool hasChildren() const;
    void queueLocked();  // with mutex_ held: the current figures, for the listener
    void deliver();      // with no lock held: runs the listener for what is queued, unless another does
    static void notify(ProgressNodeListener& listener, std::int64_t done, std::int64_t total);

    const std::weak_ptr<ProgressNode> parent_;
    std::atomic<std::int64_t> done_;
    std::atomic<std::int64_t> total_;

    // Serialises changes of done_ with the queueing of their notices; guards the rest.
    mutable std::mutex mutex_;
    std::weak_ptr<ProgressNodeListener> listener_;
    std::vector<std::shared_ptr<ProgressNode>> children_;
    std::deque<Notice> pending_;  // notices not yet delivered, oldest first
    bool delivering_ = false;     // a thread is running the listener
};
