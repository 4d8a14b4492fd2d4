#pragma once
// timber::LogBackend: the thin layer over spdlog behind timber::FileTree.
//
// One asynchronous rotating file logger per process, kept in spdlog's registry under its name: a queue of
// 32768 lines, one writer thread, callers wait while the queue is full. Lines are written as given ("%v")
// and end with "\r\n". The file grows to a size limit, then the writer renames the older files
// (x.txt -> x.1.txt -> ... -> x.<files>.txt, the oldest dropped) and starts an empty one; an existing file
// is appended to. All loggers are flushed on a fixed period; nothing is flushed per line.
//
// The first successful init decides path, level and limits for the life of the process (or until
// shutdown): later inits of the same name change nothing and succeed.
//
// Threads: every function may be called from any thread. Writing, rotating and flushing happen on the
// library's writer thread and its flusher thread, never on the caller's; log waits while the queue is full
// (a writer stuck on its disk holds every caller then), tryLog never does.

#include <spdlog/common.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace timber {

// The logger of the file log.
inline constexpr const char* kFileLoggerName = "QOR_LOGGER";

// Size limit, number of rotated files kept, flush period. The defaults are the system's; tests shrink them.
struct LogLimits {
    std::size_t maxFileSize = 5 * 1024 * 1024;
    std::size_t maxFiles = 10;
    std::chrono::milliseconds flushInterval{3000};
};

class LogBackend {
public:
    // Creates the logger unless one of that name exists (then true, nothing changed). False for an empty
    // name or path, or when the file cannot be opened; error, when given, then receives the library's text.
    bool init(const std::string& name, const std::string& path, const std::string& levelName,
              const LogLimits& limits = {}, std::string* error = nullptr);
    // Queues text at a record level (1-7) on the named logger; the tag is not written. False when there is
    // no such logger or the level is outside 1-7. The logger's own level decides whether the line is kept.
    bool log(const std::string& name, int level, const std::string& tag, const std::string& text);
    // Queues text as log does, but only when that takes no wait: the logger exists (neither before its init
    // nor from its shutdown on), it keeps lines of this level and its queue has room; false otherwise, and
    // the line is dropped. It takes no lock that a waiting caller, the writer or the flusher may hold. For a
    // thread that must never block on the log (a forced end, while the writer may be stuck on its disk).
    // Only a shutdown at the same moment can make it wait: the writer's end may then fall to this call.
    static bool tryLog(const std::string& name, int level, const std::string& text);
    // Whether a line of this record level would be written: by the named logger's level when it exists,
    // else by the level that levelName would give it.
    bool wouldWrite(const std::string& name, int level, const std::string& levelName) const;
    bool exists(const std::string& name) const;

    // "verbose" trace, "debug" debug, "info" info, "warn" warn, "error" error, "fatal" and "assert"
    // critical; anything else (the empty name too) info. Exact, case-sensitive.
    static spdlog::level::level_enum levelFromName(const std::string& name);
    // Record level 1-7 to logger level; false for any other level.
    static bool levelFromRecord(int level, spdlog::level::level_enum& out);

    // Writes every queued line, closes the files, stops the writer and flusher threads and forgets the
    // logger; the next init starts afresh. For the end of a program and for tests; lines logged while it
    // runs may be lost.
    static void shutdown(const std::string& name = kFileLoggerName);
};

}  // namespace timber
