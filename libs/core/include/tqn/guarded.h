#pragma once
// tqn::Guarded<T>: a record shared between threads, read and written only under its own lock.
//
//   auto data_spec = std::make_shared<tqn::Guarded<tqn::sls::DataSpec>>();
//   data_spec->Update([&](tqn::sls::DataSpec& s) { s.tags.game_id = id; });       // exclusive
//   std::string topic = data_spec->Read([](const tqn::sls::DataSpec& s) { return s.topic; });  // shared
//   tqn::sls::DataSpec copy = data_spec->Get();                                     // a whole snapshot
//
// Threads: every operation may run on any thread. Readers run at the same time; a writer runs alone.
// The functions given to Read and Update run under the lock: they must be short, must not call into the
// same Guarded object (that deadlocks) and must not wait for another thread that might. Nothing here
// logs or throws of its own; an exception of the given function leaves the lock released and passes on.

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace tqn {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // A copy of the whole record.
    T Get() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    // Replaces the whole record.
    void Set(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }

    // Calls read(const T&) under the shared lock and returns its result.
    template <typename F>
    std::invoke_result_t<F, const T&> Read(F&& read) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(read)(std::as_const(value_));
    }

    // Calls update(T&) under the exclusive lock and returns its result.
    template <typename F>
    std::invoke_result_t<F, T&> Update(F&& update) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(update)(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

}  // namespace tqn
