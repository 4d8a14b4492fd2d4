#pragma once
// tqn::utils::ThreadPool: a fixed number of worker threads running queued work in queue order.
//
//   auto pool = std::make_shared<tqn::utils::ThreadPool>(4);
//   std::future<int> answer = pool->enqueue([](int x) { return x * 2; }, 21);
//   pool->enqueue([] { Refresh(); });      // dropping the future is fine
//
// Contract:
// - Work starts in the order it was queued; with one worker it also finishes in that order. It runs on a
//   worker with no lock of the pool held.
// - The future carries the work's result, or the exception it threw. An exception is also reported where
//   a dropped future cannot lose it: the standard error stream gets "thread_pool execution err => " and its
//   text, the log a line at level 5. The worker goes on with the next work.
// - stop(false) and the destructor let the workers finish everything queued, then join them. stop(true)
//   drops what no worker has taken yet; those futures report std::future_errc::broken_promise.
// - After stop, enqueue runs nothing: it logs "enqueue on stopped ThreadPool" at level 4 and returns a
//   ready future holding std::runtime_error("enqueue on stopped ThreadPool"). Nothing is thrown at the
//   caller.
// - Any thread may enqueue. Stop and destroy the pool from a thread that is not one of its workers (a
//   worker cannot join itself).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tqn::utils {

class ThreadPool {
public:
    explicit ThreadPool(std::size_t workers);
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    template <typename F, typename... Args>
    auto enqueue(F&& f, Args&&... args)
        -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

    // Stops the pool and joins the workers; with discardPending, queued work that no worker has taken is
    // dropped. Later calls return at once.
    void stop(bool discardPending);

private:
    void workerLoop();
    // Writes the report of a failed piece of work (null: not a standard exception).
    static void reportFailure(const std::exception* error);
    static void reportRefusal();

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> tasks_;
    std::mutex mutex_;  // guards tasks_ and stop_
    std::condition_variable condition_;
    bool stop_ = false;
};

template <typename F, typename... Args>
auto ThreadPool::enqueue(F&& f, Args&&... args)
    -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
    using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    // Promise and call are shared so the queued wrapper stays copyable (std::function) even for move-only
    // work; dropping the last copy unrun breaks the promise, which is how discarded work tells its future.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    auto bound = [fn = std::forward<F>(f), tuple = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        return std::apply(fn, std::move(tuple));
    };
    auto work = [promise, call = std::make_shared<decltype(bound)>(std::move(bound))] {
        try {
            if constexpr (std::is_void_v<Result>) {
                (*call)();
                promise->set_value();
            } else {
                promise->set_value((*call)());
            }
        } catch (const std::exception& e) {
            reportFailure(&e);
            promise->set_exception(std::current_exception());
        } catch (...) {
            reportFailure(nullptr);
            promise->set_exception(std::current_exception());
        }
    };
    {
        std::unique_lock lock(mutex_);
        if (!stop_) {
            tasks_.emplace_back(std::move(work));
            lock.unlock();
            condition_.notify_one();
            return future;
        }
    }
    reportRefusal();
    promise->set_exception(std::make_exception_ptr(std::runtime_error("enqueue on stopped ThreadPool")));
    return future;
}

}  // namespace tqn::utils
