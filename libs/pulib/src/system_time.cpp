/*
 * Time readings: GetTimestampMs and GetTimeMs both give milliseconds since the Unix epoch from the
 * real-time clock, and GetMinuteTime gives the epoch second at which the current local minute
 * began.
 */
#include <time.h>

#include <chrono>

#include "pulib/system_info.h"

namespace PULIB {

uint64_t GetTimestampMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

uint64_t GetTimeMs() {
    // One reading for both parts, so the milliseconds belong to the same second.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

uint32_t GetMinuteTime() {
    const time_t now = ::time(nullptr);
    tm parts{};
    if (::localtime_r(&now, &parts) == nullptr) {
        timespec since_boot{};
        ::clock_gettime(CLOCK_MONOTONIC, &since_boot);
        return static_cast<uint32_t>(since_boot.tv_sec * 1000 + since_boot.tv_nsec / 1000000);
    }
    // Subtracting the seconds field rounds down to the minute: at 12:34:56 local time, the result
    // is the epoch second of 12:34:00.
    return static_cast<uint32_t>(now - parts.tm_sec);
}

}  // namespace PULIB
