#pragma once
// um::StartCappedDownload: a download of a small file from the server (a manifest, a file list, a
// configuration answer) that may not grow past a cap, so that a hostile or broken server cannot make the
// launcher fetch, keep and parse hundreds of MiB.
//
// The run is the downloader's own (downloader->start with the same url, path and result callback), with
// max_bytes as its expected size at most (Downloader::setExpectedFileSize): an announced size above it
// ends the run before the body, and a body without a length (chunked, slow or endless) is cut at the byte
// after it (FILE_SIZE_REFUSED). Its progress is watched too: once the reported total or the bytes so far
// pass max_bytes, the run is stopped and the download refused. When the run has ended (the answered
// future's get, on the caller's thread), a refused download (FILE_SIZE_REFUSED included), or a finished
// file larger than max_bytes, is deleted with the line "download refused, larger than <max_bytes> bytes:
// <url>" and answers CANCELED, so callers give up at once rather than try other hosts for the same file.
// Every other result passes unchanged.
//
// Threads: the watch runs on the downloader's progress threads; the returned future is deferred and
// its check runs in the thread that first calls get().

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "downloader/downloader.h"

namespace um {

// Manifests and configuration answers are a few KiB, the file list of a large game a few MiB.
inline constexpr std::int64_t kMaxManifestBytes = std::int64_t{4} << 20;
inline constexpr std::int64_t kMaxFileListBytes = std::int64_t{16} << 20;

std::shared_future<DOWNLOADER::Result> StartCappedDownload(
    const std::shared_ptr<DOWNLOADER::Downloader>& downloader, const std::string& url,
    const std::string& path, DOWNLOADER::ResultCallback result, DOWNLOADER::ProgressCallback progress,
    std::int64_t max_bytes);

}  // namespace um
