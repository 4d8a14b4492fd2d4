#pragma once
// TraceModeConfig: the trace switch of the file log.
//
// The switch is the file "cfg.data" (UTF-8 JSON, only its first 1023 bytes read, comments allowed) in a
// folder given to Load; an object whose member "trace_mode" is an integer that fits an int sets the trace
// mode, and a non-zero trace mode makes the log set-up write every level. A missing, empty or malformed
// file, another root than an object, or a "trace_mode" that is not an integer (a string, 1.5) changes
// nothing and is not reported.
//
// One record per process (instance()), read at start-up; other objects serve tests. Any thread may read
// or set the trace mode.

#include <atomic>
#include <string>

class TraceModeConfig {
public:
    static TraceModeConfig& instance();

    // False only for an empty folder; every other outcome is true (see above). folder ends with a
    // separator; the file is folder + "cfg.data".
    bool Load(const std::wstring& folder);

    int traceMode() const { return trace_mode_.load(std::memory_order_relaxed); }
    void setTraceMode(int mode) { trace_mode_.store(mode, std::memory_order_relaxed); }

private:
    std::atomic<int> trace_mode_{0};
};
