// The message-window thread: tasks (posted in order, sent inline or waited for), the derived class's own
// messages, start and stop.

#include "pulib/msg_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "winmsg/winmsg.h"

namespace {

using PULIB::CMsgWindow;
using PULIB::IWindowTask;

constexpr auto kLongWait = std::chrono::seconds(30);
constexpr winmsg::MsgId kAnswered = winmsg::kUser + 1;

class FnTask : public IWindowTask {
public:
    explicit FnTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

private:
    std::function<void()> fn_;
};

class TestWindow : public CMsgWindow {
public:
    ~TestWindow() override { StopThread(); }
    std::vector<winmsg::MsgId> seen;  // window thread only

protected:
    winmsg::LResult HandleMessage(winmsg::MsgId id, winmsg::WParam wparam, winmsg::LParam,
                                  bool& handled) override {
        seen.push_back(id);
        if (id == kAnswered) {
            handled = true;
            return static_cast<winmsg::LResult>(wparam) * 10;
        }
        return 77;  // not handled: the caller must get the previous procedure's answer instead
    }
};

TEST(MsgWindow, PostedTasksFromSeveralThreadsRunInOrderOnTheWindowThread) {
    TestWindow window;
    ASSERT_TRUE(window.StartThread());
    constexpr int kSenders = 3;
    constexpr int kPerSender = 200;
    std::vector<std::vector<int>> seen(kSenders);
    std::atomic<bool> wrong_thread = false;
    std::thread::id window_thread;
    FnTask where([&] { window_thread = std::this_thread::get_id(); });
    ASSERT_TRUE(window.SendTask(&where));

    std::vector<std::unique_ptr<FnTask>> tasks;
    for (int s = 0; s < kSenders; ++s) {
        for (int i = 0; i < kPerSender; ++i) {
            tasks.push_back(std::make_unique<FnTask>([&, s, i] {
                wrong_thread = wrong_thread || std::this_thread::get_id() != window_thread;
                seen[s].push_back(i);
            }));
        }
    }
    std::vector<std::thread> senders;
    std::atomic<int> refused = 0;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                refused += window.PostTask(tasks[s * kPerSender + i].get()) ? 0 : 1;
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    std::promise<void> drained;
    FnTask last([&] { drained.set_value(); });
    ASSERT_TRUE(window.PostTask(&last));
    ASSERT_EQ(drained.get_future().wait_for(kLongWait), std::future_status::ready);

    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(wrong_thread);
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kPerSender));
        for (int i = 0; i < kPerSender; ++i) {
            ASSERT_EQ(list[i], i);
        }
    }
}

TEST(MsgWindow, SendTaskWaitsForTheTaskAndRunsInlineOnTheWindowThread) {
    TestWindow window;
    ASSERT_TRUE(window.StartThread());
    std::vector<int> order;
    FnTask inner([&] { order.push_back(2); });
    FnTask outer([&] {
        order.push_back(1);
        EXPECT_TRUE(window.SendTask(&inner));  // on the window thread: runs here and now
        order.push_back(3);
    });
    ASSERT_TRUE(window.SendTask(&outer));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(window.SendTask(nullptr));  // a task message without a task runs nothing
}

TEST(MsgWindow, DerivedMessagesAreAnsweredOrFallToTheDefault) {
    TestWindow window;
    ASSERT_TRUE(window.StartThread());
    winmsg::LResult result = 0;
    ASSERT_TRUE(winmsg::SendMessage(window.GetWindow(), kAnswered, 4, 0, &result));
    EXPECT_EQ(result, 40);
    ASSERT_TRUE(winmsg::SendMessage(window.GetWindow(), winmsg::kUser + 2, 4, 0, &result));
    EXPECT_EQ(result, 0);  // the default procedure's answer, not the unhandled 77

    // A close request left to the default procedure destroys the window, and its thread ends with it.
    const winmsg::Handle first = window.GetWindow();
    ASSERT_TRUE(winmsg::SendMessage(first, winmsg::kClose, 0, 0));
    EXPECT_FALSE(winmsg::IsTarget(first));
    FnTask task([] {});
    EXPECT_FALSE(window.PostTask(&task));
    window.StopThread();  // joins the ended thread
    EXPECT_EQ(window.seen, (std::vector<winmsg::MsgId>{kAnswered, winmsg::kUser + 2, winmsg::kClose}));
}

TEST(MsgWindow, TasksGetThroughOnlyWhileAWindowRuns) {
    TestWindow window;
    int runs = 0;
    FnTask task([&] { ++runs; });
    EXPECT_FALSE(window.PostTask(&task));  // not started: the caller keeps the task
    EXPECT_FALSE(window.SendTask(&task));

    ASSERT_TRUE(window.StartThread());
    const winmsg::Handle first = window.GetWindow();
    std::thread::id first_thread;
    FnTask where([&] { first_thread = std::this_thread::get_id(); });
    ASSERT_TRUE(window.SendTask(&where));

    // Starting again makes a second window; tasks go to the newer one, the first keeps running.
    ASSERT_TRUE(window.StartThread());
    EXPECT_NE(window.GetWindow(), first);
    EXPECT_TRUE(winmsg::IsTarget(first));
    std::thread::id second_thread;
    FnTask where_now([&] { second_thread = std::this_thread::get_id(); });
    ASSERT_TRUE(window.SendTask(&where_now));
    EXPECT_NE(second_thread, first_thread);

    // Stop runs what was queued before it, then both windows are gone.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(window.PostTask(&task));
    }
    window.StopThread();
    EXPECT_EQ(runs, 50);
    EXPECT_FALSE(winmsg::IsTarget(first));
    EXPECT_EQ(window.GetWindow(), winmsg::kNullHandle);
    EXPECT_FALSE(window.PostTask(&task));
    window.StopThread();  // twice is harmless
}

}  // namespace
