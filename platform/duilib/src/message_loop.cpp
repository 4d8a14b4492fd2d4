#include <SDL.h>
#include <duilib/message_loop.h>
#include <duilib/paint_manager.h>
#include <winmsg/loop.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

#include "display_internal.h"
#include "window_internal.h"

namespace DuiLib {

namespace {

struct ThreadLoop {
    bool hooked = false;
    bool turn_requested = false;
    std::vector<detail::LoopFrame*> frames;  // the innermost last
    LoopStats stats;
    // Set while an SDL wake event is on its way, so a burst of posts pushes one event.
    std::shared_ptr<std::atomic<bool>> wake_pending = std::make_shared<std::atomic<bool>>(false);
};

thread_local ThreadLoop t_loop;

void InstallWakeHook(bool screen) {
    if (t_loop.hooked) {
        return;
    }
    t_loop.hooked = true;
    if (!screen) {
        return;  // the headless wait polls the queue's eventfd itself
    }
    const std::uint32_t type = detail::WakeEventType();
    winmsg::SetWakeHook([pending = t_loop.wake_pending, type] {
        // Once the display is lost the loop waits on its queue, which the post itself wakes.
        if (!DisplayLost() && !pending->exchange(true)) {
            SDL_Event e{};
            e.type = type;
            SDL_PushEvent(&e);
        }
    });
}

bool RunWindowTurns() {
    // A copy: painting may create or destroy windows.
    const std::vector<CWindowWnd*> windows = detail::ThreadWindows();
    for (CWindowWnd* w : windows) {
        if (detail::FindThreadWindow(w->GetHWND()) == w) {
            WindowAccess::LoopTurn(*w);
        }
    }
    for (CWindowWnd* w : detail::ThreadWindows()) {
        if (WindowAccess::HasPendingWork(*w)) {
            return true;
        }
    }
    return false;
}

int TimeoutMs() {
    const auto next = winmsg::TimeUntilNextTimer();
    if (!next) {
        return -1;
    }
    // One more millisecond: waking a little early would find the timer not yet due.
    return next->count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(next->count() + 1, INT_MAX));
}

}  // namespace

LoopStats GetLoopStats() {
    return t_loop.stats;
}

namespace detail {

void RequestTurn() {
    t_loop.turn_requested = true;
}

void NoteClose(HWND wnd, WPARAM code) {
    for (LoopFrame* f : t_loop.frames) {
        if (f->modal == wnd) {
            f->code = static_cast<UINT>(code);
        }
    }
}

void NoteDestroyed(HWND wnd) {
    for (LoopFrame* f : t_loop.frames) {
        if (f->modal == wnd) {
            f->ended = true;
        }
    }
}

// Whether the loop may go on waiting on SDL's events: false once the display is lost, when the loop waits on
// its queue alone. Without the program's display-lost handler, the loss ends the UI thread's loops as a quit
// with code 0 does (asked once).
bool StillOnScreen() {
    if (!DisplayLost()) {
        return true;
    }
    static std::atomic<bool> quit_asked{false};
    if (!detail::HasDisplayLostHandler() && !quit_asked.exchange(true)) {
        winmsg::PostQuitMessage(0);
    }
    return false;
}

int RunLoop(LoopFrame* frame) {
    bool screen = VideoReady();
    InstallWakeHook(screen);
    if (frame) {
        if (!IsWindow(frame->modal)) {
            return 0;
        }
        t_loop.frames.push_back(frame);
    }
    struct PopFrame {
        LoopFrame* f;
        ~PopFrame() {
            if (f) {
                std::erase(t_loop.frames, f);
            }
        }
    } pop{frame};

    bool after_sleep = false;
    for (;;) {
        ++t_loop.stats.turns;
        screen = screen && StillOnScreen();
        bool activity = false;
        t_loop.wake_pending->store(false);
        winmsg::Message m;
        while (winmsg::PeekMessage(&m)) {
            activity = true;
            if (m.id == winmsg::kQuit) {
                const int code = static_cast<int>(m.wparam);
                if (!frame) {
                    return code;
                }
                frame->quit = true;
                frame->quit_code = code;
                frame->ended = true;
                return 0;
            }
            winmsg::DispatchMessage(m);
            if (frame && frame->ended) {
                break;
            }
        }
        if (screen && PumpScreenEvents()) {
            activity = true;
        }
        const bool requested = t_loop.turn_requested;
        t_loop.turn_requested = false;
        const bool pending = RunWindowTurns();
        if (frame && frame->ended) {
            return 0;
        }
        if (after_sleep && !activity && !requested) {
            ++t_loop.stats.idle_wakes;
        }
        after_sleep = false;
        if (pending || t_loop.turn_requested) {
            continue;
        }
        after_sleep = true;
        // The display may have been lost during this turn (its events were read above): SDL's wait would then
        // find nothing to wake it before the next timer.
        screen = screen && StillOnScreen();
        if (screen) {
            // A post from another thread after the queue was read above may have had its wake event
            // taken by this turn's screen events, and while the flag stays set no later post pushes
            // another: clear it, then look at the queue once more before sleeping.
            t_loop.wake_pending->store(false);
            if (winmsg::MsgWaitForFds({}, 0) > 0) {
                continue;
            }
            SDL_WaitEventTimeout(nullptr, TimeoutMs());
        } else {
            winmsg::MsgWaitForFds({}, -1);
        }
    }
}

}  // namespace detail

int CPaintManagerUI::MessageLoop() {
    return detail::RunLoop(nullptr);
}

void CPaintManagerUI::Term() {
    // Windows still alive on this thread go first; the display goes with the process.
    const std::vector<CWindowWnd*> windows = detail::ThreadWindows();
    for (CWindowWnd* w : windows) {
        DestroyWindow(w->GetHWND());
    }
    if (detail::ThreadWindows().empty()) {
        if (t_loop.hooked) {
            winmsg::SetWakeHook({});
            t_loop.hooked = false;
        }
        detail::ShutdownVideo();
    }
}

}  // namespace DuiLib
