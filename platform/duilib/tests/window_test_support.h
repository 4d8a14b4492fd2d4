#pragma once
// Helpers for window tests: a skinned test window that records its messages, and a loop runner with a
// time-out.

#include <duilib/duilib.h>
#include <gtest/gtest.h>
#include <winmsg/loop.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/wait.h"

namespace duitest {

using namespace DuiLib;

// Asks the window's thread to end its loop with the code in wParam.
inline constexpr UINT kQuitLoop = WM_APP + 99;

class TestWindow : public WindowImplBase {
public:
    explicit TestWindow(
        std::wstring skin = L"<Window size=\"400,300\"><VerticalLayout name=\"root\"/></Window>")
        : skin_(std::move(skin)) {}

    std::wstring_view GetWindowClassName() const override { return L"TestWindow"; }
    CDuiString GetSkinFile() override { return skin_; }

    // Runs for every message that reaches HandleCustomMessage; true consumes it.
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> on_custom;
    std::vector<std::pair<UINT, WPARAM>> custom_seen;
    std::vector<WPARAM> sizes_seen;  // wParam of every WM_SIZE
    std::vector<std::string> clicks;
    bool final_message = false;

protected:
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        custom_seen.emplace_back(msg, w);
        if (msg == kQuitLoop) {
            winmsg::PostQuitMessage(static_cast<int>(w));
            handled = true;
            return 0;
        }
        LRESULT r = 0;
        if (on_custom && on_custom(msg, w, l, r)) {
            handled = true;
            return r;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
    LRESULT OnSize(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        sizes_seen.push_back(w);
        return WindowImplBase::OnSize(msg, w, l, handled);
    }
    void OnClick(TNotifyUI& msg) override {
        clicks.push_back(msg.pSender
                             ? std::string(msg.pSender->GetName().begin(), msg.pSender->GetName().end())
                             : std::string("?"));
        WindowImplBase::OnClick(msg);
    }
    void OnFinalMessage(HWND) override { final_message = true; }

private:
    std::wstring skin_;
};

// Runs the calling thread's loop until `done` holds or the time-out passes. Returns the loop's code: 0 when
// done, -1 on time-out. `done` may read the windows' state, so it runs on this thread, between the messages
// the loop handles; a watcher thread only asks for the next check every millisecond (one asked at a time)
// and ends the loop at the time-out.
inline int RunLoopUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    constexpr UINT kCheckLoop = kQuitLoop + 1;
    std::atomic<bool> asked{false};
    bool ended = false;  // this thread only: one quit per loop, whatever is still queued
    const HWND wnd = winmsg::CreateTarget([&](HWND, winmsg::MsgId id, WPARAM w, LPARAM) -> LRESULT {
        if (id == kQuitLoop && !ended) {
            ended = true;
            winmsg::PostQuitMessage(static_cast<int>(w));
        } else if (id == kCheckLoop) {
            if (!ended && done()) {
                ended = true;
                winmsg::PostQuitMessage(0);
            }
            asked = false;
        }
        return 0;
    });
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        const bool stopped = testkit::WaitUntil(
            [&] {
                if (!stop && !asked.exchange(true))
                    winmsg::PostMessage(wnd, kCheckLoop, 0, 0);
                return stop.load();
            },
            {}, timeout);
        if (!stopped)
            winmsg::PostMessage(wnd, kQuitLoop, static_cast<WPARAM>(-1), 0);
    });
    const int code = CPaintManagerUI::MessageLoop();
    stop = true;
    watcher.join();
    winmsg::DestroyTarget(wnd);
    return code;
}

}  // namespace duitest
