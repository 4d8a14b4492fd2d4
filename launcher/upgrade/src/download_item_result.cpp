/*
 * Turns download outcomes into JSON and keeps a download item's elapsed time and average speed.
 * Each attempt becomes an object of url, result, msg and duration; DownloadAttemptsText puts the
 * list under "details" as text; a CDownloadItemResult adds its own five fields to those of its
 * INAction part.
 */
#include "upgrade/download_item_result.h"

#include "json/njson.h"

void to_json(nlohmann::json& j, const DownloadAttempt& attempt) {
    j["url"] = attempt.url;
    j["result"] = attempt.result;
    j["msg"] = attempt.msg;
    j["duration"] = attempt.duration;
}

std::string DownloadAttemptsText(const std::vector<DownloadAttempt>& attempts) {
    nlohmann::json details;
    model_to_json(details, attempts);
    nlohmann::json value;
    value["details"] = std::move(details);
    std::string text = "null";
    model_to_jsonstr(text, value);
    return text;
}

void to_json(nlohmann::json& j, const CDownloadItemResult& result) {
    j["url"] = result.url;
    j["size"] = result.size;
    j["downloaded_size"] = result.downloaded_size;
    j["duration"] = result.duration;
    j["speed_avg"] = result.speed_avg;
    // The INAction fields go into the same object as the five above, not into a nested one.
    to_json(j, static_cast<const INAction&>(result));
}

nlohmann::json CDownloadItemResult::ToJson() const {
    nlohmann::json value;
    model_to_json(value, *this);
    return value;
}

void CDownloadItemResult::UpdateStats() {
    UpdateStats(Clock::now());
}

// Whole seconds since start_time_, less paused_seconds_, give duration. For example, started 100 s
// ago, paused 40 s and 600 MB downloaded gives 60 s and 10 MB/s. With no start time the elapsed
// time is 0, and speed_avg keeps its old value whenever duration is not positive.
void CDownloadItemResult::UpdateStats(Clock::time_point now) {
    std::int64_t elapsed = 0;
    if (start_time_ != Clock::time_point{})
        elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_time_).count() / 1000000000;
    duration = elapsed - paused_seconds_;
    if (duration > 0)
        speed_avg = downloaded_size / duration;
}
