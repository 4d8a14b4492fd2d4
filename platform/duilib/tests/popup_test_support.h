#pragma once
// Helpers for tests of pop-up windows: pumping the thread's queue, a notification recorder, a fake clock.

#include <duilib/duilib.h>
#include <winmsg/loop.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace duitest {

using namespace DuiLib;

// Dispatches what the calling thread's queue holds (timers due on its clock included), then runs the
// loop-turn work of the given managers.
inline void Pump(std::initializer_list<CPaintManagerUI*> managers = {}) {
    winmsg::Message m;
    for (int i = 0; i < 1000 && winmsg::PeekMessage(&m); ++i) {
        winmsg::DispatchMessage(m);
    }
    for (CPaintManagerUI* pm : managers) {
        pm->RunLoopTurnWork();
    }
}

struct NotifyRecord {
    std::wstring type;
    std::wstring sender;
    WPARAM wparam = 0;
};

class NotifyRecorder : public INotifyUI {
public:
    void Notify(TNotifyUI& msg) override {
        seen.push_back({msg.sType, msg.pSender ? std::wstring(msg.pSender->GetName()) : L"", msg.wParam});
    }
    std::vector<WPARAM> Of(std::wstring_view type) const {
        std::vector<WPARAM> out;
        for (const auto& r : seen) {
            if (r.type == type) {
                out.push_back(r.wparam);
            }
        }
        return out;
    }
    std::vector<NotifyRecord> seen;
};

// The calling thread's timer clock, moved by hand.
class FakeClock {
public:
    FakeClock() {
        winmsg::SetThreadClock([now = now_] { return std::chrono::milliseconds(now->load()); });
    }
    ~FakeClock() { winmsg::SetThreadClock({}); }
    void Advance(std::int64_t ms) { *now_ += ms; }

private:
    std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

inline POINT Center(const RECT& rc) {
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

}  // namespace duitest
