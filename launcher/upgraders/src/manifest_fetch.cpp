/*
 * Fetches small files either through a freshly configured single-stream downloader or through one
 * blocking GET on the upgrade endpoints, and wraps attempts in the transfer policy's retry loop.
 * mutex_ guards the two members shared with Stop: the current downloader and the sticky stopped
 * flag. Download registers its downloader under that lock so Stop can reach it, while Backdoor
 * only checks the flag before its GET. Retry pauses go through retry_pause_, which Stop ends
 * before taking the lock, and the destructor calls Stop so a running download is told to stop when
 * the object goes away.
 */
#include "manifest_fetch.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "capped_download.h"
#include "pulib/atomic_file.h"
#include "pulib/url.h"
#include "timber/timber.h"
#include "upgrade/upgrade_endpoints.h"

namespace um {
namespace {

// Timeout in seconds for the single RestGet in Backdoor; Stop does not shorten that call.
constexpr int kBackdoorTimeoutSeconds = 5;

// The error_code overload keeps every failure silent: a missing file just returns, and a file that
// cannot be removed sets error instead of throwing. u8path reads the string as UTF-8.
void RemoveQuietly(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(path), error);
}

// Gives the refused path of Download the same return type as a running download; a caller waiting
// on this future returns at once.
std::shared_future<DOWNLOADER::Result> Ready(DOWNLOADER::Result result) {
    std::promise<DOWNLOADER::Result> promise;
    promise.set_value(result);
    return promise.get_future().share();
}

}  // namespace

ManifestFetch::ManifestFetch(const tqn::Clock& clock) : retry_pause_(clock) {}

// Stopping here ends any pause and stops the running downloader before retry_pause_ and
// downloader_ are destroyed.
ManifestFetch::~ManifestFetch() {
    Stop();
}

std::shared_future<DOWNLOADER::Result> ManifestFetch::Download(const std::string& url,
                                                               const std::string& path,
                                                               DOWNLOADER::ResultCallback result,
                                                               DOWNLOADER::ProgressCallback progress,
                                                               std::int64_t max_bytes,
                                                               const std::string& ca_path, LogSink log_sink) {
    // These removals happen before the stopped check, so even a Download that Stop then refuses
    // leaves no old target or resume file behind.
    RemoveQuietly(path);
    RemoveQuietly(path + ".dlindex");
    RemoveQuietly(path + ".tmp");

    // Setup is done outside the lock, so a Stop from another thread is not held up by it.
    auto downloader = std::make_shared<DOWNLOADER::Downloader>();
    GAMELAUNCHER::TransferSetup setup;
    setup.slice_policy = DOWNLOADER::SINGLE_STREAM;
    setup.ca_path = ca_path;
    setup.doh_urls = GetUpgradeEndpoints()->GetDohServers();
    setup.log_sink = std::move(log_sink);
    GAMELAUNCHER::SetUpDownloader(*downloader, setup);

    std::shared_ptr<DOWNLOADER::Downloader> previous;  // released after the lock: its run has ended
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) {
            // The swap makes Stop target this run. The old downloader moves into previous, which
            // is destroyed only when the function returns, after lock_guard has released mutex_.
            previous = std::exchange(downloader_, downloader);
            // Started under the lock, so a Stop either finds this run or has already refused it.
            return StartCappedDownload(downloader, url, path, std::move(result), std::move(progress),
                                       max_bytes);
        }
    }
    // Stop has begun: nothing starts, and the caller ends as if the download had been stopped.
    TLOGI("stopped; the file is not downloaded: %s.", url.c_str());
    // result is optional; when set, it hears CANCELED synchronously on the caller's thread, before
    // the ready future is returned.
    if (result)
        result(DOWNLOADER::CANCELED);
    return Ready(DOWNLOADER::CANCELED);
}

// Only the pause hook comes from this object. It returns whatever RetryPause::WaitFor returns,
// which is false at once after Stop, and it measures time with the clock given to the constructor.
GAMELAUNCHER::LoopEnd ManifestFetch::Fetch(const GAMELAUNCHER::TransferLogTag& tag,
                                           GAMELAUNCHER::TransferRule rule, const char* what,
                                           const std::string& url, Attempt attempt, NextHost next_host,
                                           std::function<bool()> network_up) {
    GAMELAUNCHER::AttemptLoop loop;
    loop.rule = std::move(rule);
    loop.tag = tag;
    loop.what = what;
    loop.attempt = std::move(attempt);
    loop.next_host = std::move(next_host);
    loop.network_up = std::move(network_up);
    loop.pause = [this](std::chrono::milliseconds pause) { return retry_pause_.WaitFor(pause); };
    return GAMELAUNCHER::RunAttemptLoop(loop, url);
}

bool ManifestFetch::FetchManifest(const GAMELAUNCHER::TransferLogTag& tag, const char* what,
                                  const std::string& url, Attempt attempt, std::function<bool()> network_up) {
    const auto next_host = [](const std::string& current, int index) {
        // GetDomainAt also moves the policy addresses to that domain, so it is asked after the last
        // attempt as well; without domains the address keeps its host rather than losing it.
        const std::string domain = GetUpgradeEndpoints()->GetDomainAt(static_cast<std::uint32_t>(index));
        return domain.empty() ? current : PULIB::ReplaceUrlHost(current, domain);
    };
    // Only kDone counts as success; any other step the loop ends on, a stop included, gives false.
    return Fetch(tag, GAMELAUNCHER::TransferRules::Manifest(), what, url, std::move(attempt), next_host,
                 std::move(network_up))
               .step == GAMELAUNCHER::AttemptStep::kDone;
}

bool ManifestFetch::Backdoor(const GAMELAUNCHER::TransferLogTag& tag, const std::string& url,
                             const std::string& path) {
    // The flag is checked once, before the GET; a Stop arriving after this point lets the GET and
    // the write run to the end.
    if (IsStopped()) {
        TLOGI("stopped; the file is not fetched: %s.", url.c_str());
        return false;
    }
    const EndpointAnswer answer = GetUpgradeEndpoints()->RestGet(url, kBackdoorTimeoutSeconds);
    GAMELAUNCHER::TransferLog(tag, timber::Info, "download file finish. url: %s, result: %d.", url.c_str(),
                              answer.code);
    // Any code other than 200 is a failure, and nothing is written, so the old file stays.
    if (answer.code != 200)
        return false;
    // The size is checked only after the whole body is in memory; a body of exactly
    // kMaxManifestBytes passes.
    if (answer.body.size() > static_cast<std::size_t>(kMaxManifestBytes)) {
        GAMELAUNCHER::TransferLog(tag, timber::Error, "download refused, larger than %lld bytes: %s",
                                  static_cast<long long>(kMaxManifestBytes), url.c_str());
        return false;
    }
    // Through a temp file: a failed write leaves the old file whole and is reported.
    std::uint32_t error = 0;
    if (!PULIB::WriteFileAtomically(path, answer.body.data(), answer.body.size(), &error)) {
        GAMELAUNCHER::TransferLog(tag, timber::Error, "write file failed. path: %s, error: %u.", path.c_str(),
                                  error);
        return false;
    }
    return true;
}

// The pause is stopped first, outside the lock, so a loop sleeping between attempts wakes even
// while this thread waits for mutex_. stopped_ is never reset, so every later Download and
// Backdoor is refused.
void ManifestFetch::Stop() {
    retry_pause_.Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    if (downloader_)
        downloader_->stop();
}

bool ManifestFetch::IsStopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

}  // namespace um
