#pragma once
// A thread of its own with a message-only window (a winmsg target), for objects that take work from other
// threads as messages: tasks to run on that thread (message 2125), or messages of the derived class's own
// numbering, which the derived class answers in HandleMessage.
//
// Threads: StartThread and StopThread are called by the owner of the object (never on the window thread).
// SendTask, PostTask and GetWindow may be called from any thread. Tasks and HandleMessage run on the window
// thread, one message at a time, so state touched only there needs no lock.
//
// Tasks: the window thread calls IWindowTask::Run and never deletes the task. PostTask and SendTask return
// whether the task got through: false when there is no window (not started yet, or stopped) and the task
// will never run, so the caller can free it. A task posted while StopThread is running may be dropped
// without running even though PostTask said true.
//
// Shutdown: StopThread runs the tasks and messages queued before it, destroys every window this object
// started and joins their threads; no thread is killed. The destructor calls StopThread, but by then the
// derived part is gone: a derived class whose HandleMessage may still be called must call StopThread in
// its own destructor.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "winmsg/message.h"

namespace PULIB {

// A task handed to a CMsgWindow thread.
class IWindowTask {
public:
    virtual ~IWindowTask() = default;
    virtual void Run() = 0;
};

// Anything that runs tasks handed to it.
class ITaskThread {
public:
    virtual ~ITaskThread() = default;
    // Runs the task on the thread and returns once it has run; true when it ran.
    virtual bool SendTask(IWindowTask* task) = 0;
    // Queues the task and returns at once; true when it was queued.
    virtual bool PostTask(IWindowTask* task) = 0;
};

class CMsgWindow : public ITaskThread {
public:
    // The task message: wParam is the IWindowTask*, lParam 0.
    static constexpr winmsg::MsgId kTaskMessage = 2125;
    static constexpr std::chrono::milliseconds kReadyWait{3000};

    CMsgWindow();
    ~CMsgWindow() override;
    CMsgWindow(const CMsgWindow&) = delete;
    CMsgWindow& operator=(const CMsgWindow&) = delete;

    // Starts a window thread and waits up to kReadyWait for its window; true when the window is ready. A
    // second call starts a second thread and window; tasks and GetWindow then go to the newer one, and the
    // older one keeps running until StopThread.
    bool StartThread();

    // Stops and joins every window thread this object started. Safe to call more than once.
    void StopThread();

    // Sent on the calling thread's behalf: on the window thread it runs at once, inside the call.
    bool SendTask(IWindowTask* task) override;
    bool PostTask(IWindowTask* task) override;

    // The newest window, or kNullHandle before StartThread and after StopThread. Other threads may post or
    // send the derived class's messages to it.
    winmsg::Handle GetWindow() const;

protected:
    // Answers a message other than the task message on the window thread; sets handled for the messages it
    // took. Messages it leaves go to the window's previous procedure (winmsg::DefTargetProc).
    virtual winmsg::LResult HandleMessage(winmsg::MsgId id, winmsg::WParam wparam, winmsg::LParam lparam,
                                          bool& handled) = 0;

private:
    struct Worker {
        std::thread thread;
        // Guarded by CMsgWindow::mu_.
        winmsg::Handle window{};
        bool stop = false;
    };

    void ThreadMain(Worker* worker, std::shared_ptr<std::promise<void>> ready);
    winmsg::LResult WindowProc(const winmsg::TargetProc& previous, winmsg::Handle window, winmsg::MsgId id,
                               winmsg::WParam wparam, winmsg::LParam lparam);

    mutable std::mutex mu_;
    winmsg::Handle window_{};
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace PULIB
