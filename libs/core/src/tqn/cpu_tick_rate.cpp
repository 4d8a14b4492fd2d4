/*
 * Measures the CPU tick rate once on a background thread and hands the text to those who asked for
 * it. Start launches the worker at most once per object. WhenKnown runs its callback at once if
 * the value exists, or queues it for the worker otherwise. The worker stores the value and then
 * runs the queue outside the lock.
 */
#include "tqn/cpu_tick_rate.h"

#include <utility>

#include "pulib/system_info.h"

namespace tqn {

CpuTickRate::CpuTickRate(Measure measure) : measure_(std::move(measure)) {}

CpuTickRate::~CpuTickRate() {
    // Requests a stop through the measure's stop token and joins, so the worker cannot outlive the
    // object.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

CpuTickRate& CpuTickRate::Instance() {
    static CpuTickRate instance([](std::stop_token) { return PULIB::GetCpuTicksPerSecondText(); });
    return instance;
}

void CpuTickRate::Start() {
    std::lock_guard lock(mutex_);
    if (started_)
        return;
    started_ = true;
    thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

std::optional<std::string> CpuTickRate::Value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

void CpuTickRate::WhenKnown(std::function<void(const std::string&)> callback) {
    Start();
    std::optional<std::string> known;
    {
        std::lock_guard lock(mutex_);
        if (value_)
            known = value_;
        else
            waiting_.push_back(std::move(callback));
    }
    // Runs on the caller's thread outside the lock; queued callbacks run on the worker thread
    // instead.
    if (known && callback)
        callback(*known);
}

void CpuTickRate::Run(std::stop_token stop) {
    std::string ticks = measure_ ? measure_(stop) : std::string();
    std::vector<std::function<void(const std::string&)>> waiting;
    {
        std::lock_guard lock(mutex_);
        // On a stop or an empty measurement the queued callbacks are dropped uncalled and Value
        // stays empty; started_ stays set, so Start does not measure again.
        if (stop.stop_requested() || ticks.empty()) {
            waiting_.clear();
            return;
        }
        value_ = ticks;
        waiting.swap(waiting_);
    }
    for (auto& callback : waiting) {
        if (callback)
            callback(ticks);
    }
}

}  // namespace tqn
