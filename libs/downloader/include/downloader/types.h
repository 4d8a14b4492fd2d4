#pragma once
// Enumerations and callback types of the downloader's interface.

#include <cstdint>
#include <functional>
#include <string>

#include "downloader/result.h"

namespace DOWNLOADER {

// How a download is cut into byte ranges (see SliceManager::PlanSlices).
enum SlicePolicy : int32_t {
    AUTO_SLICE = 0,         // one slice up to 15 MiB, else 10 MiB slices
    FIXED_SLICE_SIZE = 1,   // slices of the slice value in bytes
    FIXED_SLICE_COUNT = 2,  // the file size divided by the slice value gives the slice size
    SINGLE_STREAM = 3,      // one stream, no size request, no resume from the index
};

// When the expected hash given to setHashVerifyPolicy is checked.
enum HashVerifyPolicy : int32_t {
    ALWAYS_VERIFY = 0,
    VERIFY_IF_SIZE_UNKNOWN = 1,
    NO_VERIFY = 2,
};

// Digest used for the expected hash (see file_digest.h).
enum HashType : int32_t {
    MD5 = 0,
    CRC32 = 1,
    SHA1 = 2,
    SHA256 = 3,
};

// What an expected size (Downloader::setExpectedFileSize) demands of the file.
enum SizeCheck : int32_t {
    SIZE_AT_MOST = 0,  // no more bytes than the size: a larger announced size or body ends the run
    SIZE_EXACT = 1,    // as SIZE_AT_MOST, and an announced size other than the size ends the run too
};

enum DownloadState : int32_t {
    IDLE = 0,         // no run, or the run has ended
    DOWNLOADING = 1,  // a run is active
    PAUSED = 2,       // a run is active and paused
};

using ResultCallback = std::function<void(Result)>;
// Total and downloaded bytes.
using ProgressCallback = std::function<void(int64_t total, int64_t downloaded)>;
// Bytes per second.
using SpeedCallback = std::function<void(int64_t speed)>;
// One finished log line (narrow, UTF-8). Must not throw.
using OutputFunction = std::function<void(const std::string&)>;

}  // namespace DOWNLOADER
