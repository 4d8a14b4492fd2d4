// The thread's queue: timers, quit, waiting on the eventfd with other descriptors, nested loops, and
// registered message names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "owner_thread.h"
#include "winmsg/winmsg.h"

namespace {

using namespace winmsg;
using namespace std::chrono_literals;
using winmsg_test::kLongWait;

// A zero timeout reports readability without blocking.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(WinmsgLoop, TimersFireOnTheRealClockUntilKilled) {
    int ticks = 0;
    Handle target = CreateTarget([&](Handle, MsgId id, WParam w, LParam) -> LResult {
        if (id == kTimer && w == 7) {
            ++ticks;
        }
        return 0;
    });
    ASSERT_TRUE(SetTimer(target, 7, 1ms));
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    // The 1 ms timer runs on the steady clock. The loop drains messages and then waits, until
    // three ticks arrive or kLongWait passes.
    while (ticks < 3 && std::chrono::steady_clock::now() < deadline) {
        Message m;
        while (PeekMessage(&m)) {
            DispatchMessage(m);
        }
        MsgWaitForFds({}, 1000);
    }
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(KillTimer(target, 7));
    EXPECT_FALSE(KillTimer(target, 7));
    // Once the only timer is killed, TimeUntilNextTimer has nothing to report.
    EXPECT_FALSE(TimeUntilNextTimer());
    DestroyTarget(target);
}

TEST(WinmsgLoop, TimersFollowTheThreadClockAndDoNotPileUp) {
    // The fake thread clock starts at 1000 ms, so timer 1 falls due at 1100 ms and timer 2 at 1030
    // ms.
    std::atomic<std::int64_t> now_ms = 1000;
    SetThreadClock([&] { return std::chrono::milliseconds(now_ms.load()); });
    Handle target = CreateTarget({});
    ASSERT_TRUE(SetTimer(target, 1, 100ms));
    ASSERT_TRUE(SetTimer(target, 2, 30ms));
    // The earlier due time is 1030 ms, and 1030 - 1000 = 30 ms.
    EXPECT_EQ(TimeUntilNextTimer(), 30ms);

    auto next_timer = [] {
        Message m;
        return PeekMessage(&m) && m.id == kTimer ? static_cast<int>(m.wparam) : 0;
    };
    EXPECT_EQ(next_timer(), 0);
    now_ms += 29;
    EXPECT_EQ(next_timer(), 0);
    now_ms += 1;
    // At 1030 ms timer 2 is due and yields exactly one message.
    EXPECT_EQ(next_timer(), 2);
    EXPECT_EQ(next_timer(), 0);
    // Long silence: each timer gives one message, not one per missed interval.
    now_ms += 1000;
    // At 2030 ms both timers are long overdue, yet exactly two messages come out, in either order.
    std::vector<int> fired{next_timer(), next_timer()};
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_EQ(next_timer(), 0);
    // Restarting a timer counts its interval from now.
    ASSERT_TRUE(SetTimer(target, 2, 50ms));
    // Restarted at 2030 ms, timer 2 is due at 2080 ms: nothing at 2079 ms, and one message at 2080
    // ms.
    now_ms += 49;
    EXPECT_EQ(next_timer(), 0);
    now_ms += 1;
    EXPECT_EQ(next_timer(), 2);

    DestroyTarget(target);
    EXPECT_FALSE(TimeUntilNextTimer());  // a dead target's timers are gone
    // The queue belongs to the thread and outlives this test, so the fake clock is removed before
    // returning.
    SetThreadClock({});
}

TEST(WinmsgLoop, QuitComesAfterPostedMessagesWithItsCode) {
    Handle target = CreateTarget({});
    ASSERT_TRUE(PostMessage(target, kUser, 1, 0));
    PostQuitMessage(5);
    Message m;
    // The post queued before the quit comes out first.
    ASSERT_EQ(GetMessage(&m), 1);
    EXPECT_EQ(m.id, kUser);
    // The quit is reported by a 0 result, with the code from PostQuitMessage in wparam.
    ASSERT_EQ(GetMessage(&m), 0);
    EXPECT_EQ(m.id, kQuit);
    EXPECT_EQ(m.wparam, 5u);
    EXPECT_EQ(GetMessage(nullptr), -1);

    PostQuitMessage(3);
    // RunMessageLoop returns the quit code.
    EXPECT_EQ(RunMessageLoop(), 3);
    DestroyTarget(target);
}

TEST(WinmsgLoop, EventFdSignalsWaitingMessagesAndMixesWithOtherDescriptors) {
    Handle target = CreateTarget({});
    const int fd = QueueEventFd();
    ASSERT_GE(fd, 0);
    // Nothing waits yet, so the counter is zero.
    EXPECT_FALSE(Readable(fd));

    // A post from another thread wakes a wait over the queue and an unrelated pipe.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::thread poster([&] { PostMessage(target, kUser, 1, 0); });
    pollfd extra{pipe_fds[0], POLLIN, 0};
    // The pipe stays empty, so a positive result here comes from the post.
    ASSERT_GT(MsgWaitForFds({&extra, 1}, 30000), 0);
    poster.join();
    EXPECT_EQ(extra.revents, 0);
    EXPECT_TRUE(Readable(fd));
    Message m;
    ASSERT_TRUE(PeekMessage(&m));
    EXPECT_EQ(m.wparam, 1u);
    // Taking the last message drains the counter.
    EXPECT_FALSE(Readable(fd));  // nothing left: quiet again

    // The other descriptor wakes it too, and reports itself.
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    ASSERT_GT(MsgWaitForFds({&extra, 1}, 30000), 0);
    EXPECT_TRUE(extra.revents & POLLIN);
    // The pipe wake-up leaves the queue empty.
    EXPECT_FALSE(PeekMessage(&m));

    // A quit request keeps it readable until taken.
    PostQuitMessage(0);
    // A pending quit counts as waiting work for the descriptor.
    EXPECT_TRUE(Readable(fd));
    ASSERT_TRUE(PeekMessage(&m));
    EXPECT_EQ(m.id, kQuit);
    EXPECT_FALSE(Readable(fd));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    DestroyTarget(target);
}

TEST(WinmsgLoop, ProceduresMayRunNestedLoops) {
    std::vector<int> order;
    Handle target;
    target = CreateTarget([&](Handle, MsgId id, WParam w, LParam) -> LResult {
        if (id != kUser) {
            return 0;
        }
        order.push_back(static_cast<int>(w));
        if (w == 1) {  // a modal loop that runs until message 3 has been seen
            PostMessage(target, kUser, 2, 0);
            PostMessage(target, kUser, 3, 0);
            Message m;
            // The loop checks order before calling GetMessage, so it stops after message 3 without
            // blocking. The -1 then marks where the outer dispatch resumes.
            while (order.back() != 3 && GetMessage(&m) > 0) {
                DispatchMessage(m);
            }
            order.push_back(-1);
        }
        return 0;
    });
    ASSERT_TRUE(PostMessage(target, kUser, 1, 0));
    Message m;
    ASSERT_TRUE(PeekMessage(&m));
    DispatchMessage(m);
    // Messages 2 and 3 ran inside the dispatch of message 1, before that dispatch returned.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, -1}));
    DestroyTarget(target);
}

TEST(WinmsgRegistered, NamesMapToStableIdsInTheRegisteredRange) {
    const MsgId show = RegisterMessage("{D17D208B-25FD-412C-8071-341234433333}");
    const MsgId lang = RegisterMessage("{D17D208B-25FD-412C-8071-688123433333}");
    EXPECT_GE(show, kRegisteredFirst);
    EXPECT_LE(show, kRegisteredLast);
    EXPECT_NE(show, lang);
    // This name differs from the first only in letter case, so the same id comes back.
    EXPECT_EQ(RegisterMessage("{d17d208b-25fd-412c-8071-341234433333}"), show);
    EXPECT_EQ(RegisterMessage(""), 0u);
}

}  // namespace
