#pragma once
// A process-wide gate for test hooks that take a plain function pointer (a disk that hangs, say:
// PULIB::SetAtomicWriteHookForTesting(&testkit::Gate::Pass)). While the gate is closed every thread that
// calls Pass waits there until the gate opens; while it is open Pass only counts. Close and Open from the
// test's thread; WaitForHeld waits, with a deadline, until a thread is held.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testkit {

class Gate {
public:
    static Gate& Instance() {
        static Gate gate;
        return gate;
    }
    static void Pass(const char* /*what*/) { Instance().Hold(); }

    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        changed_.notify_all();
    }
    bool WaitForHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
    }
    int passed() {
        std::lock_guard lock(mutex_);
        return passed_;
    }

private:
    void Hold() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
        --held_;
        ++passed_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int held_ = 0;
    int passed_ = 0;
};

// Closes the gate for the life of the scope (a test that fails still lets the held threads go).
class ScopedClosedGate {
public:
    ScopedClosedGate() { Gate::Instance().Close(); }
    ~ScopedClosedGate() { Gate::Instance().Open(); }
    ScopedClosedGate(const ScopedClosedGate&) = delete;
    ScopedClosedGate& operator=(const ScopedClosedGate&) = delete;
};

}  // namespace testkit
