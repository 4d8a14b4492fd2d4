#pragma once
// The outcome of one item of a game download, and its usage event.
//
// CDownloadItemResult is the result the download task and the multi-downloader hand back beside the
// item; as an INAction it is also the download track event the upgraders put into their own events:
//   {"url", "size" (a number with a fraction part), "downloaded_size", "duration", "speed_avg", "action",
//    "extend", "result", "reason"}
// result is 0 (downloaded and verified), a downloader code 10001-10033 of the last run (10008 also for a
// network that is down, 10012 after a stop), or 10034 (host switched; not final).
//
// The download task keeps the timing fields: start_time_ when a run starts, pause_time_ when it is
// paused, paused_seconds_ summed over pause/resume pairs (all on the monotonic clock; a zero time point
// means "not yet"). UpdateStats turns them into duration (whole seconds of downloading, paused time left
// out) and speed_avg (bytes per second; kept when duration is not above 0).
//
// DownloadAttempt notes one downloader run inside a task; DownloadAttemptsText gives the compact
// {"details": [{"url", "result", "msg", "duration"}...]} text a task puts into extend.
//
// Plain records: no locks; the task that owns one updates it on its worker.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/n_action.h"

struct DownloadAttempt {
    std::string url;            // the item URL this run used
    std::int32_t result = 0;    // the downloader's result code
    std::string msg;            // always empty here
    std::int64_t duration = 0;  // wall-clock milliseconds of the run
};

void to_json(nlohmann::json& j, const DownloadAttempt& attempt);

// The compact {"details": [...]} text of attempts in run order; at worst "null" when serialising fails
// (logged).
std::string DownloadAttemptsText(const std::vector<DownloadAttempt>& attempts);

class CDownloadItemResult : public INAction {
public:
    using Clock = std::chrono::steady_clock;

    CDownloadItemResult() = default;
    CDownloadItemResult(const CDownloadItemResult&) = default;
    CDownloadItemResult& operator=(const CDownloadItemResult&) = default;
    ~CDownloadItemResult() override = default;

    nlohmann::json ToJson() const override;

    // Recomputes duration and speed_avg at now (the monotonic clock's, or the given time point).
    void UpdateStats();
    void UpdateStats(Clock::time_point now);

    std::string url;                   // the URL of the last run
    double size = 0.0;                 // the item's size
    std::int64_t downloaded_size = 0;  // as last reported by the downloader
    std::int64_t duration = 0;
    std::int64_t speed_avg = 0;
    Clock::time_point start_time_{};
    Clock::time_point pause_time_{};
    std::int64_t paused_seconds_ = 0;
};

void to_json(nlohmann::json& j, const CDownloadItemResult& result);
