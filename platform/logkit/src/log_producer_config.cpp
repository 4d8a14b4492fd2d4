// The configuration object and its setters.

#include <new>
#include <string>

#include "internal.h"

namespace {

std::string Text(const char* text) {
    return text ? text : "";
}

// Assigns and moves the destination version when the value changes.
void SetDestinationText(log_producer_config* config, std::string log_producer_config::*member,
                        const char* value) {
    // A null configuration is ignored, here and in Locked, so every setter accepts null without
    // effect.
    if (!config)
        return;
    std::lock_guard lock(config->mutex);
    std::string text = Text(value);
    // The value is compared before it is assigned, so the version moves only on a real change:
    // setting project "a" twice bumps destination_version once, and passing null after "" leaves
    // it where it was.
    if (config->*member != text) {
        config->*member = std::move(text);
        ++config->destination_version;
    }
}

// Runs a setter under the configuration's mutex. Setters that go only through here, such as topic,
// source, tags, limits and time-outs, never move destination_version.
template <typename Set>
void Locked(log_producer_config* config, Set set) {
    if (!config)
        return;
    std::lock_guard lock(config->mutex);
    set(*config);
}

}  // namespace

extern "C" {

log_producer_config* create_log_producer_config(void) {
    // The nothrow form of new returns null when allocation fails instead of throwing, so no
    // exception crosses the C interface.
    return new (std::nothrow) log_producer_config();
}

void destroy_log_producer_config(log_producer_config* config) {
    // Deleting null does nothing, so destroy also accepts a null configuration.
    delete config;
}

void log_producer_config_set_logstore(log_producer_config* config, const char* logstore) {
    SetDestinationText(config, &log_producer_config::logstore, logstore);
}

void log_producer_config_set_endpoint(log_producer_config* config, const char* endpoint) {
    SetDestinationText(config, &log_producer_config::endpoint, endpoint);
}

void log_producer_config_set_project(log_producer_config* config, const char* project) {
    SetDestinationText(config, &log_producer_config::project, project);
}

void log_producer_config_reset_security_token(log_producer_config* config, const char* access_key_id,
                                              const char* access_key_secret, const char* security_token) {
    // The three credentials are compared and replaced as one unit. A refresh that hands back the
    // same triple leaves the version alone, while a change in any one of them bumps it once.
    Locked(config, [&](log_producer_config& c) {
        std::string id = Text(access_key_id), secret = Text(access_key_secret), token = Text(security_token);
        if (c.access_key_id == id && c.access_key_secret == secret && c.security_token == token)
            return;
        c.access_key_id = std::move(id);
        c.access_key_secret = std::move(secret);
        c.security_token = std::move(token);
        ++c.destination_version;
    });
}

void log_producer_config_set_using_http(log_producer_config* config, int32_t using_http) {
    // Any non-zero value counts as true. TakeDestination copies no such flag, so the scheme the
    // sender uses does not depend on it.
    Locked(config, [&](log_producer_config& c) { c.using_http = using_http != 0; });
}

void log_producer_config_set_topic(log_producer_config* config, const char* topic) {
    Locked(config, [&](log_producer_config& c) { c.topic = Text(topic); });
}

void log_producer_config_set_source(log_producer_config* config, const char* source) {
    Locked(config, [&](log_producer_config& c) { c.source = Text(source); });
}

void log_producer_config_add_tag(log_producer_config* config, const char* key, const char* value) {
    // Tags are appended in call order. A repeated key adds a second pair instead of replacing the
    // first one.
    Locked(config, [&](log_producer_config& c) { c.tags.emplace_back(Text(key), Text(value)); });
}

void log_producer_config_set_packet_log_bytes(log_producer_config* config, int32_t bytes) {
    // Zero or negative values are ignored and the previous limit stays. The count, time-out and
    // buffer-limit setters below follow the same rule.
    if (bytes > 0)
        Locked(config, [&](log_producer_config& c) { c.packet_log_bytes = bytes; });
}

void log_producer_config_set_packet_log_count(log_producer_config* config, int32_t count) {
    if (count > 0)
        Locked(config, [&](log_producer_config& c) { c.packet_log_count = count; });
}

void log_producer_config_set_packet_timeout(log_producer_config* config, int32_t milliseconds) {
    if (milliseconds > 0)
        Locked(config, [&](log_producer_config& c) { c.packet_timeout_ms = milliseconds; });
}

void log_producer_config_set_max_buffer_limit(log_producer_config* config, int64_t bytes) {
    if (bytes > 0)
        Locked(config, [&](log_producer_config& c) { c.max_buffer_limit = bytes; });
}

void log_producer_config_set_send_thread_count(log_producer_config* /*config*/, int32_t /*count*/) {}

void log_producer_config_set_retry_backoff(log_producer_config* config, int32_t initial_ms, int32_t max_ms) {
    Locked(config, [&](log_producer_config& c) {
        // The initial delay is at least 1 ms and the maximum is never below the initial one: (0,
        // -5) gives 1 and 1, (10, 5) gives 10 and 10, and (1, 5) stays 1 and 5.
        c.backoff_initial_ms = initial_ms > 0 ? initial_ms : 1;
        c.backoff_max_ms = max_ms > c.backoff_initial_ms ? max_ms : c.backoff_initial_ms;
    });
}

void log_producer_config_set_ca_file(log_producer_config* config, const char* path) {
    Locked(config, [&](log_producer_config& c) { c.ca_file = Text(path); });
}

void log_producer_config_set_net_timeout(log_producer_config* config, int32_t connect_ms, int32_t total_ms) {
    Locked(config, [&](log_producer_config& c) {
        // Each time-out is applied on its own, so (0, 5000) changes only the total time-out.
        if (connect_ms > 0)
            c.connect_timeout_ms = connect_ms;
        if (total_ms > 0)
            c.total_timeout_ms = total_ms;
    });
}

}  // extern "C"

namespace logkit::detail {

// Every field is copied under one lock, so the version matches the values copied with it. The
// environment's CA file is read only after this lock is released, so the two mutexes are never
// held together here. A CA file set on the configuration wins over the environment's.
Destination TakeDestination(const log_producer_config& config) {
    Destination d;
    {
        std::lock_guard lock(config.mutex);
        d.logstore = config.logstore;
        d.endpoint = config.endpoint;
        d.project = config.project;
        d.access_key_id = config.access_key_id;
        d.access_key_secret = config.access_key_secret;
        d.security_token = config.security_token;
        d.ca_file = config.ca_file;
        d.connect_timeout_ms = config.connect_timeout_ms;
        d.total_timeout_ms = config.total_timeout_ms;
        d.version = config.destination_version;
    }
    if (d.ca_file.empty())
        d.ca_file = EnvironmentCaFile();
    return d;
}

// Reads only the counter, so a caller can compare it with a Destination's version without copying
// any strings.
std::uint64_t DestinationVersion(const log_producer_config& config) {
    std::lock_guard lock(config.mutex);
    return config.destination_version;
}

}  // namespace logkit::detail
