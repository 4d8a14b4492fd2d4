/*
 * Tests ProgressNode, a tree of byte counters in which a node's done and total include its
 * children's. A listener on the root hears each change as a (done, total) pair and a percentage.
 * The tests trace a two-level tree step by step, then clamping and overflow-free percentages at
 * one node, saturation of huge totals, concurrent updates from many leaves, a listener that calls
 * back into its node, and a leaf whose parent is gone. RecordingListener locks its own mutex
 * because notifications may arrive from several threads.
 */
#include "taskqueue/progress_node.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

class RecordingListener : public ProgressNodeListener {
public:
    // Progress and percent calls go to separate lists, so each sequence can be compared on its
    // own.
    void OnProgress(std::int64_t done, std::int64_t total) override {
        std::lock_guard lock(mutex_);
        progress_.emplace_back(done, total);
    }
    void OnPercent(std::int32_t percent) override {
        std::lock_guard lock(mutex_);
        percents_.push_back(percent);
    }
    // Returns a copy taken under the lock, so a test reads a consistent snapshot while threads may
    // still be notifying.
    std::vector<std::pair<std::int64_t, std::int64_t>> progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    std::vector<std::int32_t> percents() const {
        std::lock_guard lock(mutex_);
        return percents_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress_;
    std::vector<std::int32_t> percents_;
};

using Progress = std::pair<std::int64_t, std::int64_t>;

TEST(ProgressNode, TwoLevelTreeTotalsAddUp) {
    // 300 bytes were there before; two items of 100 and 200 bytes.
    auto root = ProgressNode::Create(300, 300);
    auto listener = std::make_shared<RecordingListener>();
    root->SetListener(listener);
    auto a = root->AddChild(100);
    auto b = root->AddChild(200);
    // Adding children grows the root total by their sizes, 300 + 100 + 200 = 600, while done still
    // counts only the root's own 300.
    EXPECT_EQ(root->GetTotal(), 600);
    EXPECT_EQ(root->GetDone(), 300);
    EXPECT_EQ(a->GetParent(), root);
    EXPECT_EQ(root->GetChildren().size(), 2u);

    // Each step names a leaf and the value passed to Update, then the leaf and root done values
    // and the number of notifications expected afterwards.
    const struct {
        const char* what;
        std::shared_ptr<ProgressNode> leaf;
        std::int64_t value;
        std::int64_t leaf_done;
        std::int64_t root_done;
        std::size_t notifications;  // listener calls so far
    } steps[] = {
        {"a starts", a, 40, 40, 340, 1},
        {"b completes", b, 200, 200, 540, 2},
        {"a reports 0: nothing moves", a, 0, 40, 540, 2},
        // A download that stands still is still sampled: its reports reach the listener.
        {"a reports the same count again", a, 40, 40, 540, 3},
        {"a reports beyond its size: only its own bytes count", a, 150, 100, 600, 4},
        {"a restarts from a small count", a, 10, 10, 510, 5},
        {"a completes", a, 100, 100, 600, 6},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Update sets the leaf's count rather than adding to it, clamped to the leaf size. A
        // report of 0 changes nothing and notifies no one, while repeating the same value still
        // notifies.
        step.leaf->Update(step.value);
        EXPECT_EQ(step.leaf->GetDone(), step.leaf_done);
        EXPECT_EQ(root->GetDone(), step.root_done);
        EXPECT_EQ(root->GetDone(), 300 + a->GetDone() + b->GetDone());
        ASSERT_EQ(listener->progress().size(), step.notifications);
        EXPECT_EQ(listener->progress().back(), (Progress{step.root_done, 600}));
    }
    // The percentage is root done over 600, rounded down: 340 gives 56, 540 gives 90 twice, 600
    // gives 100, 510 gives 85, and 600 gives 100 again. That makes one entry per notification.
    EXPECT_EQ(listener->percents(), (std::vector<std::int32_t>{56, 90, 90, 100, 85, 100}));
}

TEST(ProgressNode, NotifiesClampedProgressAndPercent) {
    const struct {
        std::int64_t total;
        std::int64_t set;
        std::int32_t percent;
        Progress progress;
    } cases[] = {
        {0, 5, 0, {0, 0}},  // nothing to do: 0 %
        {200, 50, 25, {50, 200}},
        {200, 199, 99, {199, 200}},
        {200, 200, 100, {200, 200}},
        {200, 999, 100, {200, 200}},  // clamped to total
        // Sizes a server may claim: the percentage must not overflow.
        {std::int64_t{1} << 62, std::int64_t{1} << 61, 50, {std::int64_t{1} << 61, std::int64_t{1} << 62}},
        {INT64_MAX, INT64_MAX - 1, 99, {INT64_MAX - 1, INT64_MAX}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        auto node = ProgressNode::Create(c.total);
        auto listener = std::make_shared<RecordingListener>();
        node->SetListener(listener);
        // Set gives the node an absolute done value, and each case yields exactly one percent and
        // one progress notification.
        node->Set(c.set);
        EXPECT_EQ(listener->percents(), std::vector<std::int32_t>{c.percent});
        EXPECT_EQ(listener->progress(), std::vector<Progress>{c.progress});
    }
}

TEST(ProgressNode, HugeChildSizesSaturateTheTotalInsteadOfWrapping) {
    auto root = ProgressNode::Create(10, 10);
    auto listener = std::make_shared<RecordingListener>();
    root->SetListener(listener);
    auto a = root->AddChild(std::int64_t{1} << 62);
    auto b = root->AddChild(std::int64_t{1} << 62);
    // 2^62 + 2^62 + 10 exceeds INT64_MAX, so the total stops at INT64_MAX instead of wrapping
    // negative.
    EXPECT_EQ(root->GetTotal(), INT64_MAX);
    a->Update(1000);
    EXPECT_EQ(root->GetDone(), 1010);
    // 1010 out of INT64_MAX rounds down to 0 %.
    EXPECT_EQ(listener->percents().back(), 0);
}

TEST(ProgressNode, LeavesUpdatedFromManyThreadsSumUpInOrder) {
    constexpr int kLeaves = 8;
    constexpr std::int64_t kSize = 5000;
    // With a zero own total, the root total is only the leaves' 8 × 5000 = 40000.
    auto root = ProgressNode::Create(0);
    auto listener = std::make_shared<RecordingListener>();
    root->SetListener(listener);
    std::vector<std::shared_ptr<ProgressNode>> leaves;
    for (int i = 0; i < kLeaves; ++i)
        leaves.push_back(root->AddChild(kSize));

    std::vector<std::thread> threads;
    for (const auto& leaf : leaves) {
        threads.emplace_back([leaf] {
            // Each leaf climbs in steps of 7 and then reports exactly kSize, since 5000 is not a
            // multiple of 7.
            for (std::int64_t done = 7; done < kSize; done += 7)
                leaf->Update(done);
            leaf->Update(kSize);
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(root->GetDone(), kLeaves * kSize);
    const auto progress = listener->progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (Progress{kLeaves * kSize, kLeaves * kSize}));
    // Every leaf only grows, so notifications that arrive in order never go back.
    for (std::size_t i = 1; i < progress.size(); ++i)
        ASSERT_LE(progress[i - 1].first, progress[i].first) << "notification " << i;
}

// The listener runs with no lock of the node held: it may read the tree and change the node that notifies
// it, and the change it makes is heard after the current one.
class ReenteringListener : public ProgressNodeListener {
public:
    std::weak_ptr<ProgressNode> node;
    std::vector<Progress> heard;
    std::size_t children_seen = 0;

    void OnProgress(std::int64_t done, std::int64_t total) override {
        heard.emplace_back(done, total);
        const auto self = node.lock();
        // lock() yields the node here because the test keeps root alive for the whole
        // notification.
        children_seen = self->GetChildren().size();
        // Reacting only to 10 makes the nested Add happen once. It raises done to 15, which is
        // heard as a second notification after the first returns, and 15 does not trigger another.
        if (done == 10)
            self->Add(5);
    }
};

TEST(ProgressNode, ListenerMayCallBackIntoTheNodeThatNotifiesIt) {
    auto root = ProgressNode::Create(100);
    auto listener = std::make_shared<ReenteringListener>();
    listener->node = root;
    root->SetListener(listener);
    // A zero-sized child leaves the totals alone but gives GetChildren one entry for the listener
    // to count.
    root->AddChild(0);
    root->Set(10);
    EXPECT_EQ(listener->heard, (std::vector<Progress>{{10, 100}, {15, 100}}));
    EXPECT_EQ(listener->children_seen, 1u);
    EXPECT_EQ(root->GetDone(), 15);
}

TEST(ProgressNode, LeafOutlivingItsParentKeepsCounting) {
    auto root = ProgressNode::Create(0);
    auto leaf = root->AddChild(10);
    // Once the last outside reference to the root is gone, GetParent answers null and updates stay
    // local to the leaf.
    root.reset();
    EXPECT_EQ(leaf->GetParent(), nullptr);
    leaf->Update(4);
    EXPECT_EQ(leaf->GetDone(), 4);
}

}  // namespace
