#pragma once
// The downloader's log routines. Every log line of the downloader is built here and handed to the sink
// the caller installed (setVerboseOutput / setErrorOutput). The callers' formats begin with "[downloader] ".
//
// A line whose sink is empty goes to the process log instead (timber: verbose lines at level 1, error lines
// at level 5), so nothing is lost when no sink is installed. Any length is accepted. Safe from any thread;
// the sink is called on the thread that logs and must not throw.

#include <cstdarg>

#include "downloader/types.h"

namespace DOWNLOADER {

void OutputVerbose(const OutputFunction& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void OutputError(const OutputFunction& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The va_list forms of the two above; `error` picks the level of the fallback.
void OutputV(const OutputFunction& sink, bool error, const char* format, va_list args);

}  // namespace DOWNLOADER
