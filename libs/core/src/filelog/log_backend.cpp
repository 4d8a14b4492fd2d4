#include "filelog/log_backend.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

namespace timber {
namespace {

constexpr std::size_t kQueueSize = 32768;

// Serialises creation and shutdown, so two threads never race to register the same name or to replace
// the writer thread under a live logger.
std::mutex& initMutex() {
    static std::mutex mutex;
    return mutex;
}

// Flushes every logger once per period on a thread of its own (spdlog's own flusher counts whole seconds
// only). Started by init and stopped by shutdown, both under initMutex.
class PeriodicFlusher {
public:
    void start(std::chrono::milliseconds period) {
        stop();
        if (period.count() <= 0)
            return;
        thread_ = std::jthread([period](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // Woken early only by the stop request.
            while (!wake.wait_for(lock, stop, period, [] { return false; }) && !stop.stop_requested())
                spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        });
    }
    // Ends the thread; a flush under way finishes first.
    void stop() { thread_ = std::jthread(); }

private:
    std::jthread thread_;
};

PeriodicFlusher& flusher() {
    static PeriodicFlusher instance;
    return instance;
}

// The loggers and their queue as tryLog finds them. spdlog's registry will not do: its lock is held by the
// flusher while a flush waits for room in a full queue. This lock is held only to copy or change a pointer.
// Weak, so that nothing here keeps a writer from its end; never destroyed, so that a late caller finds it.
struct NoWaitView {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<spdlog::async_logger>> loggers;
    std::weak_ptr<spdlog::details::thread_pool> pool;
};

NoWaitView& noWaitView() {
    static NoWaitView* const view = new NoWaitView();
    return *view;
}

}  // namespace

bool LogBackend::init(const std::string& name, const std::string& path, const std::string& levelName,
                      const LogLimits& limits, std::string* error) {
    if (name.empty() || path.empty())
        return false;
    std::lock_guard lock(initMutex());
    if (spdlog::get(name))
        return true;
    try {
        auto& registry = spdlog::details::registry::instance();
        std::shared_ptr<spdlog::details::thread_pool> pool;
        {
            std::lock_guard pool_lock(registry.tp_mutex());
            pool = registry.get_tp();
            // A pool that exists already serves some logger; replacing it would cut that logger off.
            if (!pool) {
                pool = std::make_shared<spdlog::details::thread_pool>(kQueueSize, 1);
                registry.set_tp(pool);
            }
        }
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, limits.maxFileSize,
                                                                           limits.maxFiles, false);
        auto logger = std::make_shared<spdlog::async_logger>(name, std::move(sink), std::move(pool),
                                                             spdlog::async_overflow_policy::block);
        logger->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\r\n"));
        logger->set_level(levelFromName(levelName));
        logger->flush_on(spdlog::level::off);
        // Registered only once fully set up, so no line is ever written with the library's defaults.
        spdlog::register_logger(logger);
        {
            NoWaitView& view = noWaitView();
            std::lock_guard view_lock(view.mutex);
            view.loggers[name] = logger;
            view.pool = registry.get_tp();
        }
        flusher().start(limits.flushInterval);
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return false;
    }
}

bool LogBackend::log(const std::string& name, int level, const std::string&, const std::string& text) {
    if (name.empty())
        return false;
    const auto logger = spdlog::get(name);
    spdlog::level::level_enum mapped;
    if (!logger || !levelFromRecord(level, mapped))
        return false;
    logger->log(spdlog::source_loc{}, mapped, spdlog::string_view_t(text));
    return true;
}

bool LogBackend::tryLog(const std::string& name, int level, const std::string& text) {
    spdlog::level::level_enum mapped;
    if (!levelFromRecord(level, mapped))
        return false;
    std::shared_ptr<spdlog::async_logger> logger;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    {
        NoWaitView& view = noWaitView();
        std::lock_guard lock(view.mutex);
        if (const auto it = view.loggers.find(name); it != view.loggers.end())
            logger = it->second.lock();
        pool = view.pool.lock();
    }
    // The queue's own lock is only ever held for a push or a pop, never while someone waits for room.
    if (!logger || !pool || !logger->should_log(mapped) || pool->queue_size() >= kQueueSize)
        return false;
    // With room in the queue this never drops a line; a queue filled by others since the look drops the
    // oldest rather than wait.
    pool->post_log(std::move(logger), spdlog::details::log_msg(spdlog::source_loc{}, name, mapped, text),
                   spdlog::async_overflow_policy::overrun_oldest);
    return true;
}

bool LogBackend::wouldWrite(const std::string& name, int level, const std::string& levelName) const {
    spdlog::level::level_enum mapped;
    if (!levelFromRecord(level, mapped))
        return false;
    if (const auto logger = spdlog::get(name))
        return logger->should_log(mapped);
    return mapped >= levelFromName(levelName);
}

bool LogBackend::exists(const std::string& name) const {
    return spdlog::get(name) != nullptr;
}

spdlog::level::level_enum LogBackend::levelFromName(const std::string& name) {
    if (name == "verbose")
        return spdlog::level::trace;
    if (name == "debug")
        return spdlog::level::debug;
    if (name == "info")
        return spdlog::level::info;
    if (name == "warn")
        return spdlog::level::warn;
    if (name == "error")
        return spdlog::level::err;
    if (name == "fatal" || name == "assert")
        return spdlog::level::critical;
    return spdlog::level::info;
}

bool LogBackend::levelFromRecord(int level, spdlog::level::level_enum& out) {
    static constexpr spdlog::level::level_enum kLevels[] = {
        spdlog::level::trace, spdlog::level::debug,    spdlog::level::info,    spdlog::level::warn,
        spdlog::level::err,   spdlog::level::critical, spdlog::level::critical};
    if (level < 1 || level > 7)
        return false;
    out = kLevels[level - 1];
    return true;
}

void LogBackend::shutdown(const std::string& name) {
    std::lock_guard lock(initMutex());
    flusher().stop();
    std::shared_ptr<spdlog::details::thread_pool> pool;
    {
        auto& registry = spdlog::details::registry::instance();
        std::lock_guard pool_lock(registry.tp_mutex());
        pool = registry.get_tp();
        registry.set_tp(nullptr);
    }
    {
        NoWaitView& view = noWaitView();
        std::lock_guard view_lock(view.mutex);
        view.loggers.erase(name);
        view.pool.reset();
    }
    // The last reference: the pool's destructor lets the writer finish every queued line and joins it.
    // Only then is the logger dropped, so its file is closed here, after the writer's last use of it.
    pool.reset();
    spdlog::drop(name);
}

}  // namespace timber
