#include "pulib/msg_window.h"

#include <system_error>

#include "winmsg/winmsg.h"

namespace PULIB {

namespace {

// Ends the window thread from inside its own loop, after everything queued before it has run.
class QuitTask : public IWindowTask {
public:
    explicit QuitTask(winmsg::Handle window) : window_(window) {}
    void Run() override { winmsg::DestroyTarget(window_); }

private:
    winmsg::Handle window_;
};

}  // namespace

CMsgWindow::CMsgWindow() = default;

CMsgWindow::~CMsgWindow() {
    StopThread();
}

bool CMsgWindow::StartThread() {
    auto ready = std::make_shared<std::promise<void>>();
    auto is_ready = ready->get_future();
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    {
        std::lock_guard lock(mu_);
        try {
            worker->thread = std::thread(&CMsgWindow::ThreadMain, this, raw, ready);
        } catch (const std::system_error&) {
            return false;
        }
        workers_.push_back(std::move(worker));
    }
    return is_ready.wait_for(kReadyWait) == std::future_status::ready;
}

void CMsgWindow::ThreadMain(Worker* worker, std::shared_ptr<std::promise<void>> ready) {
    // A plain message-only target first, then our procedure in front of it, as a subclassed window.
    const winmsg::Handle window = winmsg::CreateTarget({});
    auto previous = std::make_shared<winmsg::TargetProc>();
    *previous = winmsg::SetTargetProc(
        window, [this, previous](winmsg::Handle h, winmsg::MsgId id, winmsg::WParam w, winmsg::LParam l) {
            return WindowProc(*previous, h, id, w, l);
        });
    {
        std::lock_guard lock(mu_);
        if (worker->stop) {
            // StopThread came before the window existed and is waiting to join.
            winmsg::DestroyTarget(window);
            return;
        }
        worker->window = window;
        window_ = window;
    }
    ready->set_value();
    winmsg::RunMessageLoop();
    // The thread's end closes its queue: anything still queued is dropped and later posts fail.
}

winmsg::LResult CMsgWindow::WindowProc(const winmsg::TargetProc& previous, winmsg::Handle window,
                                       winmsg::MsgId id, winmsg::WParam wparam, winmsg::LParam lparam) {
    if (id == kTaskMessage) {
        if (wparam != 0) {
            reinterpret_cast<IWindowTask*>(wparam)->Run();
        }
        return previous(window, id, wparam, lparam);
    }
    if (id == winmsg::kDestroy) {
        // However the window goes (StopThread, or a close message reaching the default procedure), its
        // thread ends with it. The derived class is not asked: it may already be gone.
        winmsg::PostQuitMessage(0);
        return previous(window, id, wparam, lparam);
    }
    if (id == winmsg::kNcDestroy) {
        return previous(window, id, wparam, lparam);
    }
    bool handled = false;
    const winmsg::LResult result = HandleMessage(id, wparam, lparam, handled);
    return handled ? result : previous(window, id, wparam, lparam);
}

void CMsgWindow::StopThread() {
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(mu_);
        workers.swap(workers_);
        window_ = winmsg::kNullHandle;
        for (auto& worker : workers) {
            worker->stop = true;
        }
    }
    for (auto& worker : workers) {
        winmsg::Handle window;
        {
            std::lock_guard lock(mu_);
            window = worker->window;
        }
        if (worker->thread.get_id() == std::this_thread::get_id()) {
            // Called on the window thread itself: it cannot join itself. Its loop ends once this message
            // has been handled; the thread then touches nothing of this object.
            winmsg::DestroyTarget(window);
            worker->thread.detach();
            continue;
        }
        // A failed post means the window is already gone and its loop has been told to end.
        QuitTask quit(window);
        if (window != winmsg::kNullHandle) {
            winmsg::PostMessage(window, kTaskMessage, reinterpret_cast<winmsg::WParam>(&quit), 0);
        }
        worker->thread.join();
    }
}

bool CMsgWindow::SendTask(IWindowTask* task) {
    return winmsg::SendMessage(GetWindow(), kTaskMessage, reinterpret_cast<winmsg::WParam>(task), 0);
}

bool CMsgWindow::PostTask(IWindowTask* task) {
    return winmsg::PostMessage(GetWindow(), kTaskMessage, reinterpret_cast<winmsg::WParam>(task), 0);
}

winmsg::Handle CMsgWindow::GetWindow() const {
    std::lock_guard lock(mu_);
    return window_;
}

}  // namespace PULIB
