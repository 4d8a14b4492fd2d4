/*
 * Wraps a downloader run so that a file beyond a byte cap is stopped, deleted and answered as
 * CANCELED. The progress watch and the deferred check share the refused flag. The watch sets the
 * flag once and stops the run through a weak pointer. The check runs when the returned future is
 * first read; it reads the flag together with the run's result and the file's size to decide
 * whether to delete the file.
 */
#include "capped_download.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include "timber/timber.h"

namespace um {

std::shared_future<DOWNLOADER::Result> StartCappedDownload(
    const std::shared_ptr<DOWNLOADER::Downloader>& downloader, const std::string& url,
    const std::string& path, DOWNLOADER::ResultCallback result, DOWNLOADER::ProgressCallback progress,
    std::int64_t max_bytes) {
    // The flag is shared and atomic because the watch sets it on progress threads while the check
    // reads it on whichever thread calls get().
    auto refused = std::make_shared<std::atomic<bool>>(false);
    // The watch is handed to this same downloader, so a strong pointer in it would make the
    // downloader own itself.
    std::weak_ptr<DOWNLOADER::Downloader> weak = downloader;
    DOWNLOADER::ProgressCallback watch = [refused, weak, max_bytes, progress = std::move(progress)](
                                             std::int64_t total, std::int64_t done) {
        if (total > max_bytes || done > max_bytes) {
            // exchange lets only the first over-cap report stop the run, although reports keep
            // arriving. No over-cap report is forwarded to the caller's progress callback.
            if (!refused->exchange(true)) {
                if (const auto run = weak.lock())
                    run->stop();
            }
            return;
        }
        if (progress)
            progress(total, done);
    };
    // The transfer itself stops at the byte after the cap, whatever the server announces: the progress
    // watch alone sees nothing of a body without a length (chunked) until it has all arrived, which from a
    // slow or endless server is never.
    downloader->setExpectedFileSize(max_bytes, DOWNLOADER::SIZE_AT_MOST);
    std::shared_future<DOWNLOADER::Result> run =
        downloader->start(url, path, std::move(result), std::move(watch), {});
    return std::async(std::launch::deferred,
                      [run, refused, url, path, max_bytes] {
                          const DOWNLOADER::Result code = run.get();
                          std::error_code error;
                          const std::filesystem::path file(path);
                          // The size test on SUCCESSED catches a file that grew past the cap
                          // without any progress report showing it. A size that cannot be read
                          // sets error and does not count as too large.
                          const bool too_large = refused->load() || code == DOWNLOADER::FILE_SIZE_REFUSED ||
                                                 (code == DOWNLOADER::SUCCESSED &&
                                                  std::filesystem::file_size(file, error) >
                                                      static_cast<std::uintmax_t>(max_bytes) &&
                                                  !error);
                          if (!too_large)
                              return code;
                          std::filesystem::remove(file, error);
                          TLOGE("download refused, larger than %lld bytes: %s",
                                static_cast<long long>(max_bytes), url.c_str());
                          return DOWNLOADER::CANCELED;
                      })
        .share();
}

}  // namespace um
