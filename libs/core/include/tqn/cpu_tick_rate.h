#pragma once
// tqn::CpuTickRate: the processor's time-stamp counter ticks counted across one second, measured once
// on a thread of its own so that nobody waits for that second.
//
//   tqn::CpuTickRate::Instance().Start();             // early at start-up; returns at once
//   ...
//   tqn::CpuTickRate::Instance().WhenKnown([](const std::string& ticks) { ... });
//
// Threads: every operation may run on any thread. The measurement runs on the object's own thread;
// callbacks given to WhenKnown run at once on the caller's thread when the value is known, otherwise
// on the measuring thread when it ends, with no lock held. Callbacks still waiting when the object is
// destroyed are dropped, never called.
//
// Shutdown: the destructor asks the measurement to stop and joins its thread. The process-wide
// measurement (PULIB's one-second sleep) cannot be cut short: a process that ends within a second of
// Start waits for the rest of that second.

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tqn {

class CpuTickRate {
public:
    // Returns the decimal tick count, or an empty text when it was stopped before it ended.
    using Measure = std::function<std::string(std::stop_token stop)>;

    explicit CpuTickRate(Measure measure);
    ~CpuTickRate();
    CpuTickRate(const CpuTickRate&) = delete;
    CpuTickRate& operator=(const CpuTickRate&) = delete;

    // The process-wide measurement over PULIB::GetCpuTicksPerSecondText.
    static CpuTickRate& Instance();

    // Starts the measurement on the first call; later calls do nothing.
    void Start();
    // The measured text; nullopt while it runs, before Start, or when it was stopped.
    std::optional<std::string> Value() const;
    // Starts the measurement when needed and hands the value to callback once known (see above).
    void WhenKnown(std::function<void(const std::string& ticks)> callback);

private:
    void Run(std::stop_token stop);

    Measure measure_;
    mutable std::mutex mutex_;
    bool started_ = false;
    std::optional<std::string> value_;
    std::vector<std::function<void(const std::string&)>> waiting_;
    std::jthread thread_;  // last: joined before the members it uses go away
};

}  // namespace tqn
