#pragma once
// Internals shared by the kit's sources.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "logkit/log_group_codec.h"
#include "logkit/log_producer.h"

// The configuration. Every member is guarded by mutex: the token-refresh callback sets credentials while
// the sender thread reads them.
struct log_producer_config {
    mutable std::mutex mutex;
    std::string logstore;
    std::string endpoint;
    std::string project;
    std::string access_key_id;
    std::string access_key_secret;
    std::string security_token;
    bool using_http = false;
    std::string topic;
    std::string source;
    std::vector<logkit::Pair> tags;
    std::int32_t packet_log_bytes = 1 << 20;
    std::int32_t packet_log_count = 1024;
    std::int32_t packet_timeout_ms = 3000;
    std::int64_t max_buffer_limit = std::int64_t{64} << 20;
    std::int32_t backoff_initial_ms = 500;
    std::int32_t backoff_max_ms = 60000;
    std::string ca_file;
    std::int32_t connect_timeout_ms = 10000;
    std::int32_t total_timeout_ms = 60000;
    // Moves whenever the logstore, endpoint, project or credentials change value.
    std::uint64_t destination_version = 0;
};

namespace logkit::detail {

// What one send attempt goes to, taken from the configuration at its start.
struct Destination {
    std::string logstore;
    std::string endpoint;
    std::string project;
    std::string access_key_id;
    std::string access_key_secret;
    std::string security_token;
    std::string ca_file;  // resolved: the configuration's, else the environment's, else empty
    std::int32_t connect_timeout_ms = 0;
    std::int32_t total_timeout_ms = 0;
    std::uint64_t version = 0;
};

Destination TakeDestination(const log_producer_config& config);
std::uint64_t DestinationVersion(const log_producer_config& config);

struct SendOutcome {
    log_producer_result result = LOG_PRODUCER_OK;
    std::string request_id;
    std::string error;
};

// One HTTPS POST of a compressed batch; never throws.
SendOutcome PostBatch(const Destination& destination, const std::string& body, std::size_t raw_size);

// "https://host[:port][/path]" for an endpoint, or false when it cannot be sent to (README.md).
bool HttpsBase(const std::string& endpoint, std::string& base);

// Environment users held by producers; false when the environment has no user.
bool AddProducerUser();
void RemoveProducerUser();
std::string EnvironmentCaFile();

// Hands a message to the diagnostic function, if any; never with a kit lock held by the caller.
void Diagnose(int level, const std::string& message);

}  // namespace logkit::detail
