// The loop, posts, timers and modal loops of headless windows.
#include <winmsg/registered.h>
#include <winmsg/timer.h>

#include <algorithm>

#include <map>
#include <memory>

#include "window_test_support.h"

namespace {

using namespace DuiLib;
using duitest::RunLoopUntil;
using duitest::TestWindow;

// Wakes a loop after a test moved the fake clock.
constexpr UINT kNudge = WM_USER + 77;

// Each test runs in headless mode, and Term clears the toolkit after it.
class WindowLoop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless)); }
    void TearDown() override { CPaintManagerUI::Term(); }
};

TEST_F(WindowLoop, PostsFromFourThreadsKeepPerThreadOrderAndQuitEndsTheLoopWithItsCode) {
    TestWindow w;
    ASSERT_NE(w.Create(HWND{}, L"posts", WS_POPUP, 0), HWND{});
    // 4 threads × 500 posts = 2000 messages; the handler posts the quit on the 2000th.
    constexpr int kPerThread = 500;
    std::map<int, std::vector<int>> seen;
    int total = 0;
    // wParam carries the poster's index and lParam its sequence number.
    w.on_custom = [&](UINT msg, WPARAM thread, LPARAM seq, LRESULT&) {
        if (msg != WM_USER + 1) {
            return false;
        }
        seen[static_cast<int>(thread)].push_back(static_cast<int>(seq));
        if (++total == 4 * kPerThread) {
            winmsg::PostQuitMessage(7);
        }
        return true;
    };
    std::vector<std::jthread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ASSERT_TRUE(winmsg::PostMessage(w.GetHWND(), WM_USER + 1, t, i));
            }
        });
    }
    // The loop ends with the quit's code; the predicate only bounds the wait.
    EXPECT_EQ(RunLoopUntil([] { return false; }), 7);
    // Only order within each thread is checked; how the four threads interleave is free.
    ASSERT_EQ(seen.size(), 4u);
    for (auto& [thread, seqs] : seen) {
        ASSERT_EQ(seqs.size(), static_cast<std::size_t>(kPerThread)) << thread;
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(seqs[i], i) << "thread " << thread;
        }
    }
}

TEST_F(WindowLoop, APostToAWindowThatGoesAwayFreesItsPayloadThroughTheDropCallback) {
    auto w = std::make_unique<TestWindow>();
    const HWND wnd = w->Create(HWND{}, L"gone", WS_POPUP, 0);
    ASSERT_NE(wnd, HWND{});
    // The queued message owns this allocation until it is delivered; if it never is, the drop
    // callback frees it.
    auto* payload = new std::string("payload");
    bool dropped = false;
    ASSERT_TRUE(w->PostMessage(WM_USER + 2, reinterpret_cast<WPARAM>(payload), 0, [&, payload] {
        delete payload;
        dropped = true;
    }));
    // Destroying the window runs the drop callback at once, before DestroyWindow returns.
    ASSERT_TRUE(DestroyWindow(wnd));
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(w->final_message);
    EXPECT_FALSE(IsWindow(wnd));
    // Nothing is queued once the window is gone: the caller keeps its payload.
    EXPECT_FALSE(winmsg::PostMessage(wnd, WM_USER + 2, 0, 0, [] { ADD_FAILURE() << "dropped twice"; }));
    // The loop has nothing of the window left to deliver.
    winmsg::PostQuitMessage(3);
    // The loop returns the quit code 3 without delivering anything for the destroyed window.
    EXPECT_EQ(CPaintManagerUI::MessageLoop(), 3);
}

TEST_F(WindowLoop, CloseArrivesInHandleCustomMessageAsWmCloseWithTheCode) {
    TestWindow w;
    const HWND wnd = w.Create(HWND{}, L"close", WS_POPUP, 0);
    ASSERT_NE(wnd, HWND{});
    // The code passed to Close arrives as WM_CLOSE's wParam, exactly once, and the window goes
    // away through the loop.
    w.Close(1);
    EXPECT_EQ(RunLoopUntil([&] { return !IsWindow(wnd); }), 0);
    const auto closes = std::count_if(w.custom_seen.begin(), w.custom_seen.end(),
                                      [](const auto& m) { return m.first == WM_CLOSE; });
    EXPECT_EQ(closes, 1);
    EXPECT_NE(std::find(w.custom_seen.begin(), w.custom_seen.end(), std::make_pair(WM_CLOSE, WPARAM{1})),
              w.custom_seen.end());
    EXPECT_FALSE(IsWindow(wnd));
}

// Opens a modal child of `owner` on a posted message, and that child the next one, three deep. The
// innermost one asks the main window for a post and a timer and closes once both were served; each
// outer one closes when its child's loop has returned. Every box closes with its own code.
TEST_F(WindowLoop, ModalLoopsNestThreeDeepWhileTheOwnerServesPostsAndTimers) {
    TestWindow main;
    const HWND main_wnd = main.Create(HWND{}, L"main", WS_POPUP | WS_VISIBLE, 0);
    ASSERT_NE(main_wnd, HWND{});
    std::vector<UINT> results;
    int owner_posts = 0;
    int owner_ticks = 0;
    HWND innermost{};
    std::atomic<bool> done{false};
    std::vector<bool> owner_enabled_inside;

    // Creates a child owned by owner and posts itself WM_USER + 10, then blocks in ShowModal. The
    // handler captures child by reference, which holds because child lives until ShowModal
    // returns.
    std::function<void(HWND, int)> open_child = [&](HWND owner, int depth) {
        TestWindow child;
        const HWND child_wnd = child.Create(owner, L"child", WS_POPUP, 0);
        ASSERT_NE(child_wnd, HWND{});
        child.on_custom = [&, depth, child_wnd](UINT msg, WPARAM, LPARAM, LRESULT&) {
            if (msg == WM_USER + 10) {
                // Records whether the main window is enabled inside each level; it is expected
                // disabled at all three depths.
                owner_enabled_inside.push_back(IsWindowEnabled(main_wnd));
                if (depth < 3) {
                    // Opening the next level inside this handler nests its ShowModal in this
                    // one's. After it returns, this level posts itself the close.
                    open_child(child_wnd, depth + 1);
                    winmsg::PostMessage(child_wnd, WM_USER + 12, 0, 0);
                } else {
                    innermost = child_wnd;
                    // The innermost level asks the main window for a post and a 1 ms timer, which
                    // main serves while three modal loops are running.
                    winmsg::PostMessage(main_wnd, WM_USER + 11, 0, 0);
                    winmsg::SetTimer(main_wnd, 42, std::chrono::milliseconds(1));
                }
                return true;
            }
            if (msg == WM_USER + 12) {
                child.Close(100 + depth);
                return true;
            }
            return false;
        };
        child.PostMessage(WM_USER + 10);
        // Results arrive as loops return, innermost first: 103, 102, 101.
        results.push_back(child.ShowModal());
        EXPECT_FALSE(IsWindow(child_wnd));
    };
    main.on_custom = [&](UINT msg, WPARAM w, LPARAM, LRESULT&) {
        if (msg == WM_USER + 11 || (msg == WM_TIMER && w == 42)) {
            (msg == WM_TIMER ? owner_ticks : owner_posts)++;
            if (msg == WM_TIMER) {
                // Killing the timer on its first tick keeps owner_ticks at 1.
                winmsg::KillTimer(main_wnd, 42);
            }
            // Whichever of the post and the tick arrives second closes the innermost box.
            if (owner_posts == 1 && owner_ticks == 1) {
                winmsg::PostMessage(innermost, WM_USER + 12, 0, 0);
            }
            return true;
        }
        if (msg == WM_USER + 20) {
            // The whole chain opens from main's handler, and done is set only after all three
            // levels have unwound.
            open_child(main_wnd, 1);
            done = true;
            return true;
        }
        return false;
    };
    main.PostMessage(WM_USER + 20);
    EXPECT_EQ(RunLoopUntil([&] { return done.load(); }), 0);
    EXPECT_EQ(results, (std::vector<UINT>{103, 102, 101}));
    EXPECT_EQ(owner_posts, 1);
    EXPECT_EQ(owner_ticks, 1);
    EXPECT_EQ(owner_enabled_inside, (std::vector<bool>{false, false, false}));
    // Main is enabled again once the last modal loop has ended.
    EXPECT_TRUE(IsWindowEnabled(main_wnd));
}

TEST_F(WindowLoop, DestroyingAModalWindowEndsItsLoopAndAQuitInsideIsPassedOn) {
    TestWindow main;
    const HWND main_wnd = main.Create(HWND{}, L"main", WS_POPUP, 0);
    UINT destroyed_result = 0;
    UINT quit_result = 0;
    main.on_custom = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
        if (msg != WM_USER + 1) {
            return false;
        }
        {
            TestWindow box;
            const HWND box_wnd = box.Create(main_wnd, L"box", WS_POPUP, 0);
            box.on_custom = [&](UINT m, WPARAM, LPARAM, LRESULT&) {
                if (m == WM_USER + 2) {
                    // Destroying the box from its own handler ends its modal loop with IDCANCEL.
                    DestroyWindow(box_wnd);
                }
                return m == WM_USER + 2;
            };
            box.PostMessage(WM_USER + 2);
            destroyed_result = box.ShowModal();
        }
        // The first box was destroyed at the end of the scope above, before this second box is
        // created.
        TestWindow box;
        box.Create(main_wnd, L"box", WS_POPUP, 0);
        // The quit is posted before ShowModal. The modal loop ends on it with IDCANCEL and passes
        // it on, so the outer loop returns 9.
        winmsg::PostQuitMessage(9);
        quit_result = box.ShowModal();
        return true;
    };
    main.PostMessage(WM_USER + 1);
    EXPECT_EQ(RunLoopUntil([] { return false; }), 9);
    EXPECT_EQ(destroyed_result, IDCANCEL);
    EXPECT_EQ(quit_result, IDCANCEL);
    EXPECT_TRUE(IsWindowEnabled(main_wnd));
}

TEST_F(WindowLoop, WindowAndControlTimersRunOnTheFakeThreadClock) {
    // Shared so the clock function keeps the counter alive after this test's locals.
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    // Timers on this thread read the fake clock, which stays at 0 ms until the predicate moves it.
    winmsg::SetThreadClock([now] { return std::chrono::milliseconds(now->load()); });
    TestWindow w(
        LR"(<Window size="200,100"><VerticalLayout name="root"><Button name="b"/></VerticalLayout></Window>)");
    const HWND wnd = w.Create(HWND{}, L"timers", WS_POPUP, 0);
    ASSERT_NE(wnd, HWND{});
    std::atomic<int> short_ticks{0};
    std::atomic<int> long_ticks{0};
    w.on_custom = [&](UINT msg, WPARAM id, LPARAM, LRESULT&) {
        if (msg == WM_TIMER && id == 1) {
            ++short_ticks;
            return true;
        }
        return false;
    };
    // Window timer id 1 is due every 30 ms and arrives as WM_TIMER with wParam 1.
    ASSERT_TRUE(winmsg::SetTimer(wnd, 1, std::chrono::milliseconds(30)));
    w.GetPaintManager().RunLoopTurnWork();
    // A control timer reaches its control as a Timer event with its own id.
    struct Probe : CControlUI {
        std::atomic<int>* ticks;
        void DoEvent(TEventUI& e) override {
            if (e.Type == UIEvent::Timer && e.wParam == 5) {
                ++*ticks;
            }
        }
    };
    auto* root = static_cast<CContainerUI*>(w.GetPaintManager().GetRoot());
    auto* probe = new Probe;
    probe->ticks = &long_ticks;
    ASSERT_TRUE(root->Add(probe));
    // Control timer id 5 is due every 300000 ms and reaches the probe rather than the window.
    ASSERT_TRUE(w.GetPaintManager().SetTimer(probe, 5, 300000));

    std::atomic<int> step{0};
    // At 29 ms nothing is due. At 30 ms the short timer ticks once. Jumping to 300000 ms makes the
    // short timer due again and the control timer due for the first time.
    const int code = RunLoopUntil([&] {
        // Advance the clock only between ticks, and wake the loop with a post.
        if (step == 0) {
            now->store(29);
            winmsg::PostMessage(wnd, kNudge, 0, 0);
            step = 1;
        } else if (step == 1 && short_ticks == 0) {
            now->store(30);
            winmsg::PostMessage(wnd, kNudge, 0, 0);
            step = 2;
        } else if (step == 2 && short_ticks == 1) {
            now->store(300000);
            winmsg::PostMessage(wnd, kNudge, 0, 0);
            step = 3;
        }
        return step == 3 && long_ticks == 1 && short_ticks == 2;
    });
    EXPECT_EQ(code, 0);
    // One due timer gives one tick: nothing piles up over the long jump.
    EXPECT_EQ(short_ticks, 2);
    EXPECT_EQ(long_ticks, 1);
    // Restores the default clock so later tests on this thread use real time.
    winmsg::SetThreadClock({});
}

TEST_F(WindowLoop, SizeMessagesComeOnlyFromRealChangesSoReapplyingTheSizeCannotLoop) {
    TestWindow w;
    const HWND wnd = w.Create(HWND{}, L"size", WS_POPUP | WS_VISIBLE, 0, 10, 10, 400, 300);
    ASSERT_NE(wnd, HWND{});
    w.sizes_seen.clear();
    // Same size at a new place: only a move, so sizes_seen stays empty.
    ASSERT_TRUE(SetWindowPos(wnd, 50, 60, 400, 300, SWP_NOZORDER));  // a move: no WM_SIZE
    EXPECT_TRUE(w.sizes_seen.empty());
    ASSERT_TRUE(SetWindowPos(wnd, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER));
    // Changing the width to 500 gives exactly one SIZE_RESTORED.
    EXPECT_EQ(w.sizes_seen, (std::vector<WPARAM>{SIZE_RESTORED}));
    EXPECT_EQ(w.GetPaintManager().GetClientSize(), (SIZE{500, 300}));

    w.sizes_seen.clear();
    w.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(IsIconic(wnd));
    EXPECT_TRUE(GetWindowStyle(wnd) & WS_MINIMIZE);
    // A second minimise of a minimised window adds no entry; the list below has four, not five.
    w.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);  // already minimised
    w.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_FALSE(IsIconic(wnd));
    w.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(wnd));
    w.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_EQ(w.sizes_seen,
              (std::vector<WPARAM>{SIZE_MINIMIZED, SIZE_RESTORED, SIZE_MAXIMIZED, SIZE_RESTORED}));
    RECT rc;
    ASSERT_TRUE(GetWindowRect(wnd, &rc));
    EXPECT_EQ(rc, (RECT{50, 60, 550, 360}));

    // Re-applying the same size from WM_SIZE sends nothing more.
    int reapplied = 0;
    struct Reapply : TestWindow {
        int* count;
        // Each WM_SIZE forces 300 by 200 before passing on to the base handler.
        LRESULT OnSize(UINT m, WPARAM w, LPARAM l, bool& h) override {
            ++*count;
            SetWindowPos(wnd_, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return TestWindow::OnSize(m, w, l, h);
        }
    } again;
    again.count = &reapplied;
    ASSERT_NE(again.Create(HWND{}, L"again", WS_POPUP, 0, 0, 0, 100, 100), HWND{});
    // Reset after Create so only the two system commands below are counted.
    reapplied = 0;
    again.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    again.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_EQ(reapplied, 2);  // minimise, restore; the re-applied size is already there
}

TEST_F(WindowLoop, BroadcastsReachTheTopLevelWindowsOfThisProcessOnly) {
    TestWindow top1;
    TestWindow top2;
    ASSERT_NE(top1.Create(HWND{}, L"a", WS_POPUP, 0), HWND{});
    ASSERT_NE(top2.Create(HWND{}, L"b", WS_POPUP, 0), HWND{});
    TestWindow owned;
    ASSERT_NE(owned.Create(top1.GetHWND(), L"c", WS_POPUP, 0), HWND{});
    const UINT id = winmsg::RegisterMessage("{D17D208B-25FD-412C-8071-341234433333}");
    // Counts the windows reached: top1 and top2, but not the owned one.
    EXPECT_EQ(BroadcastToTopLevelWindows(id, 1, 0), 2);
    winmsg::PostQuitMessage(0);
    // The loop delivers the broadcasts queued before the quit, then returns.
    CPaintManagerUI::MessageLoop();
    auto got = [id](const TestWindow& w) {
        return std::count(w.custom_seen.begin(), w.custom_seen.end(), std::make_pair(id, WPARAM{1}));
    };
    EXPECT_EQ(got(top1), 1);
    EXPECT_EQ(got(top2), 1);
    EXPECT_EQ(got(owned), 0);
}

}  // namespace
