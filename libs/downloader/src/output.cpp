/*
 * Formats each log line by the printf rules, measuring its length in one pass and writing it in a
 * second, then passes the text to the given sink or, when the sink is empty, to the process log.
 * The variadic entry points only gather their arguments; the two members take the run's verbose or
 * error sink.
 */
#include "output.h"

#include <cstdio>
#include <string>

#include "downloader_private.h"
#include "timber/timber.h"

namespace DOWNLOADER {

void OutputV(const OutputFunction& sink, bool error, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    va_list measure;
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and args stays
    // usable for the write.
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return;
    }
    std::string text(static_cast<size_t>(length), '\0');
    // The size()+1 lets the closing NUL land in the string's own terminator slot: for "id %d" with
    // 42, length is 5 and 6 bytes are written.
    vsnprintf(text.data(), text.size() + 1, format, args);
    if (sink) {
        sink(text);
    } else if (error) {
        TLOGE("%s", text.c_str());
    } else {
        TLOGV("%s", text.c_str());
    }
}

void OutputVerbose(const OutputFunction& sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(sink, false, format, args);
    va_end(args);
}

void OutputError(const OutputFunction& sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(sink, true, format, args);
    va_end(args);
}

void DownloaderPrivate::Verbose(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    OutputV(run.verbose_output, false, format, args);
    va_end(args);
}

void DownloaderPrivate::Error(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    OutputV(run.error_output, true, format, args);
    va_end(args);
}

}  // namespace DOWNLOADER
