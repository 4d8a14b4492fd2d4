// The producer: batching on the caller's thread, sending on one sender thread per producer.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using logkit::LogRecord;

// Limits kv_count, so a single log has at most 1024 pairs.
constexpr std::int32_t kMaxTexts = 2048;
// What a log costs in the buffer besides its texts: its time and counts, and each pair's two lengths.
constexpr std::size_t kLogOverhead = 12;
// Example: a log with one pair "event_name"/"launch" costs 12 + 10 + 6 + 8 = 36 bytes of buffer.
constexpr std::size_t kPairOverhead = 8;

// bytes is the sum of its logs' buffer costs. deadline is set when the first log arrives and marks
// when the sender closes the batch on its own.
struct Batch {
    std::vector<LogRecord> logs;
    std::size_t bytes = 0;
    SteadyClock::time_point deadline;
};

}  // namespace

// Only points back to its producer. Because it is embedded in log_producer, its address stays
// valid for the producer's lifetime.
struct log_producer_client {
    log_producer* producer = nullptr;
};

// Shared between caller threads (add, flush, destroy) and the sender thread. Members from mutex
// down are touched only under mutex. The settings above are fixed once create_log_producer
// returns, and config has its own lock.
struct log_producer {
    log_producer_config* config = nullptr;
    on_log_producer_send_done_function send_done = nullptr;
    on_log_producer_refresh_token_function refresh_token = nullptr;
    void* user_param = nullptr;
    log_producer_client client;

    // Taken from the configuration at creation.
    logkit::LogGroup header;
    std::size_t packet_log_bytes = 0;
    std::size_t packet_log_count = 0;
    std::chrono::milliseconds packet_timeout{0};
    std::size_t max_buffer = 0;
    std::chrono::milliseconds backoff_initial{0};
    std::chrono::milliseconds backoff_max{0};

    std::mutex mutex;  // guards the members below
    std::condition_variable wake;
    Batch open;
    std::deque<Batch> ready;
    std::size_t buffered = 0;  // bytes of every log not yet sent or dropped
    bool stopping = false;
    // dropping is true from the first refused log until a log fits again, and dropped counts the
    // refusals in that stretch. That way each stretch produces one diagnostic when it starts and
    // one when it ends.
    bool dropping = false;
    std::uint64_t dropped = 0;

    std::thread sender;

    // The caller must hold mutex. An empty open batch is never queued, and the reset clears its
    // bytes and deadline.
    void CloseOpenLocked() {
        if (!open.logs.empty()) {
            ready.push_back(std::move(open));
            open = Batch{};
        }
    }

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Waits for the back-off or until the producer is being destroyed.
    void WaitBackoff(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        // The predicate ends the wait early when destroy sets stopping, and makes the wait ignore
        // notifications from Add or flush and spurious wakeups.
        wake.wait_for(lock, delay, [&] { return stopping; });
    }

    // Runs the callback on the sender thread. Send is always called with the producer's mutex
    // released.
    void Report(const logkit::detail::Destination& d, log_producer_result result, std::size_t raw,
                std::size_t compressed, const std::string& request_id, const std::string& error) {
        if (send_done)
            send_done(d.logstore.c_str(), result, raw, compressed, request_id.c_str(), error.c_str(),
                      user_param);
    }

    // Sends one batch until it is delivered or given up. Returns false when it was given up during
    // shutdown, after which the remaining batches are not tried.
    bool Send(const Batch& batch, bool give_up_at_once) {
        // The batch is encoded and compressed once; every retry reuses the same body and only
        // re-reads the destination.
        logkit::LogGroup group = header;
        group.logs = batch.logs;
        const std::string raw = logkit::EncodeLogGroup(group);
        std::string body;
        // A batch that cannot be compressed is reported as discarded and returns true, so shutdown
        // does not give up on the batches after it.
        if (!logkit::Lz4Compress(raw, body)) {
            Report(logkit::detail::TakeDestination(*config), LOG_PRODUCER_SEND_DISCARD_ERROR, raw.size(), 0,
                   "", "batch too large to compress");
            return true;
        }
        // Once an earlier batch failed during shutdown, each later batch is reported as
        // exit-dropped without any network attempt.
        if (give_up_at_once) {
            Report(logkit::detail::TakeDestination(*config), LOG_PRODUCER_SEND_EXIT_DROPPED, raw.size(),
                   body.size(), "", "producer destroyed before the batch was sent");
            return false;
        }
        auto backoff = backoff_initial;
        bool refreshed_while_stopping = false;
        // New credentials are tried at once, but not twice in a row: a service that refuses every fresh
        // set must not keep the sender in a tight loop.
        bool may_retry_at_once = true;
        for (;;) {
            // Taken fresh on each pass, so credentials set by the refresh callback or another
            // thread apply to the next attempt.
            const auto d = logkit::detail::TakeDestination(*config);
            logkit::detail::SendOutcome outcome;
            if (d.access_key_id.empty() || d.access_key_secret.empty() || d.security_token.empty()) {
                outcome = {LOG_PRODUCER_SEND_UNAUTHORIZED, "", "no credentials"};
            } else {
                outcome = logkit::detail::PostBatch(d, body, raw.size());
            }
            Report(d, outcome.result, raw.size(), body.size(), outcome.request_id, outcome.error);
            // Success and discard both finish the batch. Network, server, unauthorized and
            // bad-endpoint results fall through to the retry logic.
            if (outcome.result == LOG_PRODUCER_OK || outcome.result == LOG_PRODUCER_SEND_DISCARD_ERROR)
                return true;

            const bool exiting = Stopping();
            // While stopping, a batch gets only one refresh. refreshed_while_stopping records a
            // refresh made during shutdown, and a second refusal then goes straight to the exit
            // drop.
            if (outcome.result == LOG_PRODUCER_SEND_UNAUTHORIZED && !(exiting && refreshed_while_stopping)) {
                refreshed_while_stopping = exiting;
                if (refresh_token)
                    refresh_token(config, user_param);
                // Trace: a 401 arrives, the callback sets a new token, and the loop retries at
                // once. A second 401 refreshes again, but with may_retry_at_once now false it
                // waits out the back-off before the next try.
                if (may_retry_at_once && logkit::detail::DestinationVersion(*config) != d.version) {
                    may_retry_at_once = false;
                    continue;
                }
            }
            // Any failure during shutdown that an immediate retry did not resolve drops this
            // batch, and the false return makes Run give up on the rest.
            if (exiting) {
                Report(d, LOG_PRODUCER_SEND_EXIT_DROPPED, raw.size(), body.size(), "",
                       "producer destroyed before the batch was sent");
                return false;
            }
            WaitBackoff(backoff);
            // With the defaults the waits run 500, 1000, 2000 ms and so on, capped at 60000 ms.
            // backoff is local to this call, so each new batch starts again from the initial
            // delay.
            backoff = std::min(backoff * 2, backoff_max);
            may_retry_at_once = true;
        }
    }

    // The sender's loop holds mutex except while sending or waiting, and sends ready batches
    // oldest first. It returns only when stopping is set and both the queue and the open batch are
    // empty.
    void Run() {
        bool gave_up = false;
        std::unique_lock lock(mutex);
        for (;;) {
            // The open batch is closed here only when the queue is empty, so a timed-out batch
            // always lines up behind older ones. During shutdown it is closed whatever its
            // deadline.
            if (ready.empty() && !open.logs.empty() && (stopping || SteadyClock::now() >= open.deadline))
                CloseOpenLocked();
            if (!ready.empty()) {
                Batch batch = std::move(ready.front());
                ready.pop_front();
                // Unlocking lets Add keep filling the open batch while the network call and the
                // callbacks run.
                lock.unlock();
                if (!Send(batch, gave_up))
                    gave_up = true;
                lock.lock();
                // Bytes are released only after the batch is finished, so a batch that keeps
                // retrying still counts against max_buffer.
                buffered -= batch.bytes;
                continue;
            }
            if (stopping)
                return;
            if (open.logs.empty()) {
                // Sleeps until Add, flush or destroy notifies. With an open batch it also wakes at
                // that batch's deadline.
                wake.wait(lock);
            } else {
                wake.wait_until(lock, open.deadline);
            }
        }
    }

    // Runs on the caller's thread. It costs the log and stamps it with wall-clock seconds since
    // the epoch, then either queues it into the open batch or refuses it under mutex. Diagnostics
    // are sent only after the lock is released.
    log_producer_result Add(std::vector<logkit::Pair> pairs) {
        std::size_t bytes = kLogOverhead;
        for (const auto& [key, value] : pairs)
            bytes += key.size() + value.size() + kPairOverhead;
        LogRecord record{static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                        std::chrono::system_clock::now().time_since_epoch())
                                                        .count()),
                         std::move(pairs)};

        std::uint64_t dropped_before = 0;
        bool started_dropping = false;
        log_producer_result result = LOG_PRODUCER_OK;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return LOG_PRODUCER_DROP_ERROR;
            // Free room is max_buffer minus buffered, floored at zero. Example: with a 64 MiB
            // limit and 100 bytes free, a log costing 101 bytes is refused.
            if (bytes > max_buffer - std::min(buffered, max_buffer)) {
                started_dropping = !dropping;
                dropping = true;
                ++dropped;
                result = LOG_PRODUCER_DROP_ERROR;
            } else {
                if (dropping) {
                    dropping = false;
                    dropped_before = std::exchange(dropped, 0);
                }
                // Example: the packet limit is 1 MiB, the open batch holds 900 KiB and the new log
                // costs 200 KiB. The open batch is queued first and the log starts a fresh one. A
                // log larger than the packet limit still enters an empty batch, and the check
                // below closes that batch at once.
                if (!open.logs.empty() && open.bytes + bytes > packet_log_bytes)
                    CloseOpenLocked();
                // The packet time-out counts from the batch's first log, not from its latest.
                if (open.logs.empty())
                    open.deadline = SteadyClock::now() + packet_timeout;
                open.logs.push_back(std::move(record));
                open.bytes += bytes;
                buffered += bytes;
                if (open.logs.size() >= packet_log_count || open.bytes >= packet_log_bytes)
                    CloseOpenLocked();
                // Wakes the sender so it can take a closed batch or re-aim its wait at the new
                // deadline.
                wake.notify_all();
            }
        }
        if (started_dropping)
            logkit::detail::Diagnose(LOG_PRODUCER_LEVEL_WARN, "log buffer full: dropping new logs");
        if (dropped_before > 0) {
            logkit::detail::Diagnose(LOG_PRODUCER_LEVEL_WARN, "log buffer has room again; dropped " +
                                                                  std::to_string(dropped_before) +
                                                                  " logs while it was full");
        }
        return result;
    }
};

namespace {

bool ConfigurationUsable(const log_producer_config& config) {
    std::lock_guard lock(config.mutex);
    return !config.logstore.empty() && !config.endpoint.empty();
}

}  // namespace

extern "C" {

// Steps run in order: check the configuration, add an environment user, allocate, copy the fixed
// settings, start the thread. Each failure undoes the earlier steps, and the configuration is
// freed on every failure path.
log_producer* create_log_producer(log_producer_config* config, on_log_producer_send_done_function send_done,
                                  on_log_producer_refresh_token_function refresh_token, void* user_param) {
    if (!config)
        return nullptr;
    if (!ConfigurationUsable(*config)) {
        destroy_log_producer_config(config);
        return nullptr;
    }
    if (!logkit::detail::AddProducerUser()) {
        logkit::detail::Diagnose(LOG_PRODUCER_LEVEL_ERROR,
                                 "log producer created before log_producer_env_init");
        destroy_log_producer_config(config);
        return nullptr;
    }
    auto* producer = new (std::nothrow) log_producer();
    if (!producer) {
        logkit::detail::RemoveProducerUser();
        destroy_log_producer_config(config);
        return nullptr;
    }
    producer->config = config;
    producer->send_done = send_done;
    producer->refresh_token = refresh_token;
    producer->user_param = user_param;
    producer->client.producer = producer;
    {
        // Copied once under the configuration's lock; later changes to these settings do not reach
        // this producer.
        std::lock_guard lock(config->mutex);
        producer->header.topic = config->topic;
        producer->header.source = config->source;
        producer->header.tags = config->tags;
        producer->packet_log_bytes = static_cast<std::size_t>(config->packet_log_bytes);
        producer->packet_log_count = static_cast<std::size_t>(config->packet_log_count);
        producer->packet_timeout = std::chrono::milliseconds(config->packet_timeout_ms);
        producer->max_buffer = static_cast<std::size_t>(config->max_buffer_limit);
        producer->backoff_initial = std::chrono::milliseconds(config->backoff_initial_ms);
        producer->backoff_max = std::chrono::milliseconds(config->backoff_max_ms);
    }
    try {
        // The thread starts last, after every field that Run and Send read has been set.
        producer->sender = std::thread([producer] { producer->Run(); });
    } catch (const std::system_error&) {
        logkit::detail::Diagnose(LOG_PRODUCER_LEVEL_ERROR, "cannot start the log sender thread");
        // The thread never started, so sender is not joinable and deleting the producer does not
        // terminate the program.
        delete producer;
        destroy_log_producer_config(config);
        logkit::detail::RemoveProducerUser();
        return nullptr;
    }
    return producer;
}

// Setting stopping makes Add refuse new logs, wakes the sender from any wait or back-off, and lets
// Run drain. join blocks until every buffered batch is sent or dropped. The environment user is
// removed last, after the sender's final post.
void destroy_log_producer(log_producer* producer) {
    if (!producer)
        return;
    {
        std::lock_guard lock(producer->mutex);
        producer->stopping = true;
        producer->wake.notify_all();
    }
    if (producer->sender.joinable())
        producer->sender.join();
    destroy_log_producer_config(producer->config);
    delete producer;
    logkit::detail::RemoveProducerUser();
}

log_producer_client* get_log_producer_client(log_producer* producer, const char* /*name*/) {
    return producer ? &producer->client : nullptr;
}

// Every text is checked before anything is queued, so a NULL in any position rejects the whole
// log. The texts are copied into std::string pairs.
log_producer_result log_producer_client_add_log_array(log_producer_client* client, int32_t kv_count,
                                                      const char* const* texts) {
    if (!client || !client->producer || kv_count < 0 || kv_count % 2 != 0 || kv_count > kMaxTexts ||
        (kv_count > 0 && !texts)) {
        return LOG_PRODUCER_INVALID;
    }
    std::vector<logkit::Pair> pairs;
    pairs.reserve(static_cast<std::size_t>(kv_count / 2));
    for (int32_t i = 0; i < kv_count; i += 2) {
        if (!texts[i] || !texts[i + 1])
            return LOG_PRODUCER_INVALID;
        pairs.emplace_back(texts[i], texts[i + 1]);
    }
    return client->producer->Add(std::move(pairs));
}

// Reads exactly kv_count const char* arguments, so the caller must pass that many. The NULL-text
// and producer checks are left to the array form.
log_producer_result log_producer_client_add_log(log_producer_client* client, int32_t kv_count, ...) {
    if (!client || kv_count < 0 || kv_count % 2 != 0 || kv_count > kMaxTexts)
        return LOG_PRODUCER_INVALID;
    std::vector<const char*> texts(static_cast<std::size_t>(kv_count));
    va_list args;
    va_start(args, kv_count);
    for (auto& text : texts)
        text = va_arg(args, const char*);
    va_end(args);
    return log_producer_client_add_log_array(client, kv_count, texts.data());
}

// Queues the open batch at once, even while the producer is stopping. With an empty open batch
// nothing is queued, but the call still returns LOG_PRODUCER_OK.
log_producer_result log_producer_client_flush(log_producer_client* client) {
    if (!client || !client->producer)
        return LOG_PRODUCER_INVALID;
    log_producer* producer = client->producer;
    std::lock_guard lock(producer->mutex);
    producer->CloseOpenLocked();
    producer->wake.notify_all();
    return LOG_PRODUCER_OK;
}

}  // extern "C"
