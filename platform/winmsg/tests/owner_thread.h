#pragma once
// Test helper: a thread that owns one target and runs its message loop until stopped.

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "winmsg/winmsg.h"

namespace winmsg_test {

inline constexpr auto kLongWait = std::chrono::seconds(30);
inline constexpr winmsg::MsgId kStop = winmsg::kApp + 0x3FF;

// Waits at most kLongWait; false when the future did not become ready.
template <class T>
bool Ready(const std::future<T>& future) {
    return future.wait_for(kLongWait) == std::future_status::ready;
}

class OwnerThread {
public:
    // setup runs on the new thread before its loop starts (a wake hook, a clock).
    explicit OwnerThread(winmsg::TargetProc proc, std::function<void()> setup = {}) {
        std::promise<winmsg::Handle> created;
        auto handle = created.get_future();
        thread_ = std::thread([&created, proc = std::move(proc), setup = std::move(setup)] {
            if (setup) {
                setup();
            }
            created.set_value(
                winmsg::CreateTarget([proc](winmsg::Handle h, winmsg::MsgId id, winmsg::WParam w,
                                            winmsg::LParam l) -> winmsg::LResult {
                    if (id == kStop) {
                        winmsg::PostQuitMessage(0);
                        return 0;
                    }
                    return proc ? proc(h, id, w, l) : winmsg::DefTargetProc(h, id, w, l);
                }));
            winmsg::RunMessageLoop();
        });
        if (Ready(handle)) {
            handle_ = handle.get();
        }
        id_ = thread_.get_id();
    }
    ~OwnerThread() { Stop(); }

    winmsg::Handle handle() const { return handle_; }
    std::thread::id id() const { return id_; }
    void Stop() {
        if (thread_.joinable()) {
            winmsg::PostMessage(handle_, kStop, 0, 0);
            thread_.join();
        }
    }

private:
    std::thread thread_;
    winmsg::Handle handle_{};
    std::thread::id id_;
};

}  // namespace winmsg_test
