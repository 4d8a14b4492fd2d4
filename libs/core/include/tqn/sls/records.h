#pragma once
// The event and log records that the telemetry senders take by value. Plain texts; no JSON form.

#include <string>

namespace tqn::sls {

struct SLSEventVO {
    std::string seq_id;
    std::string event_time;
    std::string event_name;
    std::string custom_content;
};

struct SLSLogVO {
    std::string log_level;
    std::string seq_id;
    std::string event_time;
    std::string event_name;
    std::string custom_content;
};

}  // namespace tqn::sls
