// Delivery to targets: order of posts, sends (inline, cross-thread, mutual), dead targets and payloads.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "owner_thread.h"
#include "winmsg/winmsg.h"

namespace {

using namespace winmsg;
using winmsg_test::kLongWait;
using winmsg_test::OwnerThread;
using winmsg_test::Ready;

// Counts wake-ups of a queue, so a test can tell that a post or send has been queued.
struct WakeCounter {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
    // Called from the wake hook, which runs on the thread that posted or sent, so the count is
    // kept under mu.
    void Hit() {
        {
            std::lock_guard lock(mu);
            ++count;
        }
        cv.notify_all();
    }
    // Returns true once n wakes have been counted, or false after kLongWait.
    bool WaitFor(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kLongWait, [&] { return count >= n; });
    }
};

TEST(WinmsgTarget, PostsFromSeveralThreadsArriveInOrderPerSender) {
    // Each of the 4 senders posts 500 messages, with its index in wparam and a running count in
    // lparam.
    constexpr int kSenders = 4;
    constexpr int kPerSender = 500;
    std::vector<std::vector<LParam>> seen(kSenders);
    std::promise<void> all_seen;
    int total = 0;
    OwnerThread owner([&](Handle, MsgId id, WParam w, LParam l) -> LResult {
        if (id == kUser) {
            // Only the owner thread touches seen and total. The test reads them after Stop has
            // joined that thread.
            seen.at(w).push_back(l);
            if (++total == kSenders * kPerSender) {
                all_seen.set_value();
            }
        }
        return 0;
    });
    auto done = all_seen.get_future();

    std::vector<std::thread> senders;
    std::atomic<int> failures = 0;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                // Posts from one sender are appended in call order. The interleaving across
                // senders is not checked.
                if (!PostMessage(owner.handle(), kUser, s, i)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    ASSERT_TRUE(Ready(done));
    owner.Stop();
    EXPECT_EQ(failures, 0);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kPerSender));
        for (int i = 0; i < kPerSender; ++i) {
            ASSERT_EQ(list[i], i);
        }
    }
}

TEST(WinmsgTarget, SendRunsInlineOnTheOwnerAndWaitsElsewhere) {
    // On the owning thread: runs at once, no loop involved.
    std::thread::id ran_on;
    Handle local = CreateTarget([&](Handle, MsgId, WParam w, LParam l) -> LResult {
        ran_on = std::this_thread::get_id();
        // For wparam 40 and lparam 2 this returns 42.
        return static_cast<LResult>(w) + l;
    });
    LResult result = 0;
    ASSERT_TRUE(SendMessage(local, kUser, 40, 2, &result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(DestroyTarget(local));

    // From another thread: runs on the owner, and its effects are there when the send returns.
    int effect = 0;
    OwnerThread owner([&](Handle, MsgId, WParam w, LParam) -> LResult {
        ran_on = std::this_thread::get_id();
        effect = static_cast<int>(w);
        return 7;
    });
    ASSERT_TRUE(SendMessage(owner.handle(), kUser, 99, 0, &result));
    EXPECT_EQ(result, 7);
    // effect is visible here because the owner completes the send under this thread's queue mutex,
    // which the waiting SendMessage holds when it sees done.
    EXPECT_EQ(effect, 99);
    EXPECT_EQ(ran_on, owner.id());
}

TEST(WinmsgTarget, SentMessagesGoAheadOfPostedOnes) {
    WakeCounter wakes;
    std::promise<void> busy_entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<int> order;
    OwnerThread owner(
        [&](Handle, MsgId id, WParam w, LParam) -> LResult {
            if (id == kUser && w == 0) {
                busy_entered.set_value();
                // Holds the owner inside this dispatch so that the following messages queue up
                // behind it.
                released.wait_for(kLongWait);
            } else if (id == kUser) {
                order.push_back(static_cast<int>(w));
            }
            return 0;
        },
        [&] { SetWakeHook([&] { wakes.Hit(); }); });

    ASSERT_TRUE(PostMessage(owner.handle(), kUser, 0, 0));  // wake 1
    ASSERT_TRUE(Ready(busy_entered.get_future()));
    ASSERT_TRUE(PostMessage(owner.handle(), kUser, 1, 0));                  // wake 2
    std::thread sender([&] { SendMessage(owner.handle(), kUser, 2, 0); });  // wake 3
    // The third wake comes from the send. Counting it makes sure the send is queued before the
    // blocked procedure is released.
    ASSERT_TRUE(wakes.WaitFor(3));
    release.set_value();
    sender.join();
    owner.Stop();
    // Once released, the owner takes the waiting send ahead of the earlier post.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(WinmsgTarget, ThreadsSendingToEachOtherDoNotDeadlock) {
    // This thread sends to b; b's procedure sends back to a, which this thread serves while it waits.
    Handle a =
        CreateTarget([](Handle, MsgId, WParam w, LParam) -> LResult { return static_cast<LResult>(w) * 2; });
    // b's procedure sends back to a, which this thread owns, while this thread is blocked in its
    // own send to b.
    OwnerThread b([&](Handle, MsgId, WParam w, LParam) -> LResult {
        LResult doubled = 0;
        if (!SendMessage(a, kUser, w, 0, &doubled)) {
            return -1;
        }
        return doubled + 1;
    });
    LResult result = 0;
    // 20 reaches b, b sends 20 to a, and this thread serves that send while it waits and returns
    // 40. b then answers 40 + 1 = 41.
    ASSERT_TRUE(SendMessage(b.handle(), kUser, 20, 0, &result));
    EXPECT_EQ(result, 41);
    b.Stop();
    DestroyTarget(a);
}

TEST(WinmsgTarget, DeadTargetsRefuseEverythingAndCallersKeepPayloads) {
    // The null handle is refused before any registry lookup.
    EXPECT_FALSE(PostMessage(kNullHandle, kUser, 0, 0));
    EXPECT_FALSE(SendMessage(kNullHandle, kUser, 0, 0));

    std::vector<MsgId> seen;
    int dropped = 0;
    Handle target = CreateTarget([&](Handle, MsgId id, WParam, LParam) -> LResult {
        seen.push_back(id);
        return 0;
    });
    // Queued but never dispatched: the drop callback frees the payload instead.
    auto* payload = new int(5);
    // The payload is freed by the drop callback, because destruction discards the post before it
    // is dispatched.
    ASSERT_TRUE(PostMessage(target, kUser, 0, reinterpret_cast<LParam>(payload), [&, payload] {
        delete payload;
        ++dropped;
    }));

    // Only the owner may destroy it.
    bool destroyed_elsewhere = true;
    // The other thread is not the owner, so DestroyTarget refuses and both the target and its post
    // stay.
    std::thread([&] { destroyed_elsewhere = DestroyTarget(target); }).join();
    EXPECT_FALSE(destroyed_elsewhere);

    ASSERT_TRUE(DestroyTarget(target));
    // The procedure sees only the destroy pair; the queued kUser post is never dispatched.
    EXPECT_EQ(seen, (std::vector<MsgId>{kDestroy, kNcDestroy}));
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(IsTarget(target));
    EXPECT_FALSE(DestroyTarget(target));
    EXPECT_FALSE(PostMessage(target, kUser, 0, 0, [&] { ++dropped; }));
    EXPECT_FALSE(SendMessage(target, kUser, 0, 0));
    EXPECT_FALSE(SetTimer(target, 1, std::chrono::milliseconds(1)));
    EXPECT_EQ(dropped, 1);  // a failed post never calls its drop callback
    Message m;
    // The dropped post is no longer in the queue.
    EXPECT_FALSE(PeekMessage(&m));

    Handle next = CreateTarget({});
    EXPECT_NE(next, target);  // handles are never reused
    DestroyTarget(next);
}

TEST(WinmsgTarget, OwnerThreadEndingReleasesWaitingSendersAndDropsPosts) {
    WakeCounter wakes;
    std::promise<Handle> created;
    std::promise<void> finish;
    auto finished = finish.get_future().share();
    int dropped = 0;
    std::atomic<bool> ran = false;
    // The owner never retrieves: it ends while a send and a post wait in its queue.
    std::thread owner([&] {
        // The hook counts notifications of the owner's queue, which run on the posting and sending
        // threads.
        SetWakeHook([&] { wakes.Hit(); });
        created.set_value(CreateTarget([&](Handle, MsgId, WParam, LParam) -> LResult {
            ran = true;
            return 0;
        }));
        // The owner waits without ever taking messages. When it returns, the thread-local holder
        // closes its queue.
        finished.wait_for(kLongWait);
    });
    auto handle_future = created.get_future();
    ASSERT_TRUE(Ready(handle_future));
    Handle target = handle_future.get();

    ASSERT_TRUE(PostMessage(target, kUser, 0, 0, [&] { ++dropped; }));
    auto sent = std::async(std::launch::async, [&] { return SendMessage(target, kUser, 0, 0); });
    // The second wake comes from the send, so both the post and the send are queued before the
    // owner is let go.
    ASSERT_TRUE(wakes.WaitFor(2));
    finish.set_value();
    owner.join();

    ASSERT_TRUE(Ready(sent));
    // Close completed the waiting send with false, and the post's drop callback ran while the
    // procedure never did.
    EXPECT_FALSE(sent.get());
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(ran);
    // Close unregistered the handle, so every lookup fails.
    EXPECT_FALSE(IsTarget(target));
    EXPECT_FALSE(PostMessage(target, kUser, 0, 0));
}

TEST(WinmsgTarget, SubclassedProcedureHandsTheRestToThePreviousOne) {
    Handle target = CreateTarget([](Handle h, MsgId id, WParam w, LParam l) -> LResult {
        return id == kUser ? 1 : DefTargetProc(h, id, w, l);
    });
    TargetProc previous;
    // previous is captured by reference and assigned when SetTargetProc returns the old procedure,
    // so the new procedure can forward to it.
    previous = SetTargetProc(target, [&](Handle h, MsgId id, WParam w, LParam l) -> LResult {
        return id == kUser + 1 ? 2 : previous(h, id, w, l);
    });
    ASSERT_TRUE(previous);
    LResult result = 0;
    ASSERT_TRUE(SendMessage(target, kUser, 0, 0, &result));
    // The new procedure does not handle kUser, so it falls through to the old one.
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(SendMessage(target, kUser + 1, 0, 0, &result));
    EXPECT_EQ(result, 2);
    // kClose reaches the default procedure at the bottom of the chain, which destroys the target.
    ASSERT_TRUE(SendMessage(target, kClose, 0, 0));
    EXPECT_FALSE(IsTarget(target));
    // The empty function returned for a dead target converts to false.
    EXPECT_FALSE(SetTargetProc(target, {}));
}

}  // namespace
