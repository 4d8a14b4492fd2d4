/*
 * Builds the header that prefixes each log line. A Leaf captures level, tag, local wall time with
 * milliseconds, source location, and process and thread ids when it is made. toString renders the
 * non-empty parts as bracketed fields. The time is read from the system clock of tqn::Clock, and
 * the process id text is built once per thread.
 */
#include "timber/leaf.h"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "tqn/clock.h"

namespace timber {
namespace {

// The process id is asked once per thread and cached (0: not asked yet).
const std::string& processIdText() {
    thread_local pid_t cached = 0;
    thread_local std::string text;
    if (cached == 0) {
        cached = getpid();
        text = std::to_string(cached);
    }
    return text;
}

}  // namespace

char levelLetter(int level) {
    static constexpr char kLetters[] = {'V', 'D', 'I', 'W', 'E', 'F', 'A'};
    // Maps consecutive levels from Verbose to Assert onto the table, so Verbose+3 gives 'W'; any
    // level outside that range prints 'S'.
    return level >= Verbose && level <= Assert ? kLetters[level - Verbose] : 'S';
}

std::string nowText() {
    using namespace std::chrono;
    const auto since_epoch = tqn::Clock::System().Now().time_since_epoch();
    const auto secs = duration_cast<seconds>(since_epoch);
    // Only the sub-second remainder, 0 to 999, so it fits the three-digit millisecond field.
    const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    // Converts to the local time zone with the reentrant variant, so concurrent loggers do not
    // share a static result.
    localtime_r(&t, &local);
    char buffer[64];
    // Zero-padded year-month-day hour:minute:second.millis; 64 bytes leaves room for any int year.
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

Leaf::Leaf(int level, std::string tag, std::string file, std::string function, std::string line)
    : level(level),
      tag(std::move(tag)),
      time(nowText()),
      file(std::move(file)),
      function(std::move(function)),
      line(std::move(line)),
      processId(processIdText()),
      threadId(std::to_string(gettid())) {}

std::string Leaf::toString() const {
    std::string out;
    out.reserve(96 + file.size() + function.size());
    if (!time.empty())
        out.append(time).append(" ");
    if (!processId.empty())
        out.append("[").append(processId).append("] ");
    if (!threadId.empty())
        out.append("[").append(threadId).append("] ");
    // The level field is always written, even when every other part is empty, e.g. "[1234] [5678]
    // [W] [net] [a.cpp:12] [run] " after the time; the line number appears only alongside a
    // non-empty file.
    out.append("[").push_back(levelLetter(level));
    out.append("] ");
    if (!tag.empty())
        out.append("[").append(tag).append("] ");
    if (!file.empty())
        out.append("[").append(file).append(":").append(line).append("] ");
    if (!function.empty())
        out.append("[").append(function).append("] ");
    return out;
}

std::shared_ptr<Leaf> makeLeaf(int level, std::string tag, std::string file, std::string function,
                               std::string line) {
    return std::make_shared<Leaf>(level, std::move(tag), std::move(file), std::move(function),
                                  std::move(line));
}

std::string fileBaseName(const char* path) {
    if (path == nullptr)
        return {};
    // Returns the suffix starting at the offset fileBaseNameOffset computes; a null path gives an
    // empty string.
    return path + fileBaseNameOffset(path);
}

}  // namespace timber
