#pragma once
// um::ManifestFetch: the small-file fetches that the game and the launcher upgrade managers share, over
// the transfer policy (app/transfer_policy.h): the manifests, the stable-version answer and the game's
// file list, through a downloader or through the back-door service.
//
//   Download   deletes the target and its resume files ("<target>.dlindex", "<target>.tmp"), so nothing
//              is resumed, and starts one single-stream download on a fresh downloader set up by the
//              policy (its User-Agent and write cache) with the CA bundle, the endpoints' DNS-over-HTTPS
//              resolvers and the owner's log sink. The body may not pass max_bytes (StartCappedDownload:
//              CANCELED and the target deleted). After Stop nothing starts: the answer is CANCELED, given
//              to the result callback as well.
//   Fetch      the policy's attempt loop (RunAttemptLoop) over the owner's attempt with its rule, log tag
//              and next-host choice; the pauses between attempts are RetryPause's, which Stop ends.
//   FetchManifest  Fetch with TransferRules::Manifest, moving to the domain at the attempt's index
//              (UpgradeEndpoints::GetDomainAt; without domains the URL stays as it is). True when done.
//   Backdoor   one GET (5 s) through UpgradeEndpoints::RestGet, logged under the owner's tag as "download
//              file finish. url: %s, result: %d."; the body of a 200 answer (at most kMaxManifestBytes)
//              replaces the target as a whole (temp file and rename). True when it was written. After Stop
//              nothing is asked and the answer is false.
//
// Stop is sticky and may come from any thread: it ends a pause at once and stops the running download
// (it ends with 10012). A back-door GET already running is not cut short.
//
// Threads: Download, Fetch and Backdoor on the owner's worker (one at a time); Stop from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "app/transfer_policy.h"
#include "downloader/downloader.h"
#include "tqn/clock.h"
#include "upgraders/retry_pause.h"

namespace um {

class ManifestFetch {
public:
    using LogSink = std::function<void(const std::string& line, bool error)>;

    explicit ManifestFetch(const tqn::Clock& clock = tqn::Clock::System());
    ~ManifestFetch();
    ManifestFetch(const ManifestFetch&) = delete;
    ManifestFetch& operator=(const ManifestFetch&) = delete;

    std::shared_future<DOWNLOADER::Result> Download(const std::string& url, const std::string& path,
                                                    DOWNLOADER::ResultCallback result,
                                                    DOWNLOADER::ProgressCallback progress,
                                                    std::int64_t max_bytes, const std::string& ca_path,
                                                    LogSink log_sink);

    using Attempt = std::function<int(const std::string& url)>;
    using NextHost = std::function<std::string(const std::string& url, int attempt)>;

    // `attempt` runs one attempt (a Download of the owner's, waited for) and answers its code.
    GAMELAUNCHER::LoopEnd Fetch(const GAMELAUNCHER::TransferLogTag& tag, GAMELAUNCHER::TransferRule rule,
                                const char* what, const std::string& url, Attempt attempt, NextHost next_host,
                                std::function<bool()> network_up);
    bool FetchManifest(const GAMELAUNCHER::TransferLogTag& tag, const char* what, const std::string& url,
                       Attempt attempt, std::function<bool()> network_up);

    bool Backdoor(const GAMELAUNCHER::TransferLogTag& tag, const std::string& url, const std::string& path);

    void Stop();
    bool IsStopped() const;

private:
    RetryPause retry_pause_;
    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<DOWNLOADER::Downloader> downloader_;
    bool stopped_ = false;
};

}  // namespace um
