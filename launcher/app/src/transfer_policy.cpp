/*
 * Holds the download retry policy and the helpers around it. SetUpDownloader applies a
 * TransferSetup to a Downloader, and TransferRules builds a TransferRule for each kind of
 * download. DecideAttemptEnd turns a rule and one attempt's result code into done, retry, give up
 * or offline, and also says whether to move to another host, drop resume files or pause.
 * RunAttemptLoop drives attempts through the caller's callbacks until that verdict is anything but
 * retry. RateSampler and SlowHostWatch measure speed between samples and flag a host that stays
 * too slow for too long.
 */
#include "app/transfer_policy.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "timber/forest.h"
#include "timber/leaf.h"

namespace GAMELAUNCHER {
namespace {

bool Holds(const std::vector<int>& codes, int code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// Formats in two passes: a measuring vsnprintf on a copy of the arguments gives the length, then a
// second call writes into a string of that size (the extra byte is the terminator the string keeps
// past its end). A negative or zero length logs an empty line, and the text is passed through "%s"
// so that a percent sign in it is not read again as a format.
void TransferLog(const TransferLogTag& tag, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    timber_log_dispatch(&timber::Forest::instance(),
                        timber::makeLeaf(level, std::string(), tag.file, tag.function, tag.line), "%s",
                        text.c_str());
}

// A downloader error line goes to the error level; every other line goes to verbose.
void ForwardDownloaderLine(const TransferLogTag& tag, const std::string& line, bool error) {
    TransferLog(tag, error ? timber::Error : timber::Verbose, "%s", line.c_str());
}

// Only the settings the setup fills are applied: zero counts, empty strings and lists, and an
// empty sink or cache leave the downloader as it is. The slice policy, disk cache size and
// User-Agent header are set on every call, and folder flushing is only ever turned off.
void SetUpDownloader(DOWNLOADER::Downloader& downloader, const TransferSetup& setup) {
    downloader.setSlicePolicy(setup.slice_policy, setup.slice_value);
    downloader.setDiskCacheSize(kTransferDiskCacheBytes);
    if (setup.file_info_tries > 0)
        downloader.setFetchFileInfoRetryTimes(setup.file_info_tries);
    if (setup.log_sink) {
        // Both outputs share one sink, which tells them apart by its second argument.
        downloader.setVerboseOutput([sink = setup.log_sink](const std::string& line) { sink(line, false); });
        downloader.setErrorOutput([sink = setup.log_sink](const std::string& line) { sink(line, true); });
    }
    if (!setup.ca_path.empty())
        downloader.setCAPath(setup.ca_path);
    if (!setup.doh_urls.empty())
        downloader.setDohUrlList(setup.doh_urls);
    if (setup.connections > 0)
        downloader.setThreadNum(setup.connections);
    if (!setup.md5.empty())
        downloader.setHashVerifyPolicy(DOWNLOADER::ALWAYS_VERIFY, DOWNLOADER::MD5, setup.md5);
    downloader.setHttpHeaders({{"User-Agent", kTransferUserAgent}});
    if (!setup.flush_folder)
        downloader.setTargetFolderFlush(false);
    if (setup.connection_cache)
        downloader.setConnectionCache(setup.connection_cache);
}

// ---- Decisions ----

bool IsSwitchCode(const TransferRule& rule, int code) {
    return Holds(rule.switch_codes, code);
}

// Base seconds plus one second for every kTransferMinRate bytes: a size of 2.5 times that rate
// adds 2, because integer division drops the part-second. A negative size counts as 0, and the sum
// is capped at INT32_MAX.
int TransferTimeLimitSeconds(std::int64_t size) {
    const std::int64_t seconds =
        kTransferTimeBaseSeconds + std::max<std::int64_t>(size, 0) / kTransferMinRate;
    return static_cast<int>(std::min<std::int64_t>(seconds, INT32_MAX));
}

// The wait depends on the number of the attempt about to run: attempt 1 or lower waits 0 ms, 2
// waits 500, 3 waits 1500, and every later one waits 3000.
std::chrono::milliseconds PauseBefore(int attempt) {
    if (attempt <= 1)
        return std::chrono::milliseconds(0);
    if (attempt == 2)
        return std::chrono::milliseconds(500);
    if (attempt == 3)
        return std::chrono::milliseconds(1500);
    return std::chrono::milliseconds(3000);
}

// The checks run in order: success, then a final code (given up at once, even on the first
// attempt), then switch codes, which may end the download as offline before the attempt count is
// looked at.
AttemptVerdict DecideAttemptEnd(const TransferRule& rule, const AttemptEnd& end) {
    AttemptVerdict verdict;
    if (end.code == 0) {
        verdict.step = AttemptStep::kDone;
        return verdict;
    }
    if (Holds(rule.final_codes, end.code)) {
        verdict.step = AttemptStep::kGiveUp;
        return verdict;
    }
    // With attempts at 3, the third failure is the last; with attempts at 0 or 1, the first
    // failure is already the last.
    const bool last = end.attempt >= rule.attempts;
    verdict.fresh = Holds(rule.fresh_codes, end.code);
    // A switch code with the network down ends as offline only where the rule says so. Otherwise
    // the host moves on while the network is up, and after the last attempt only when
    // switch_after_last allows it.
    if (IsSwitchCode(rule, end.code)) {
        if (!end.network_up && rule.offline_ends) {
            verdict.step = AttemptStep::kOffline;
            return verdict;
        }
        verdict.next_host = end.network_up && (!last || rule.switch_after_last);
    }
    verdict.step = last ? AttemptStep::kGiveUp : AttemptStep::kRetry;
    // The pause is for the next attempt: when attempt 1 fails under a rule that pauses, the wait
    // is PauseBefore(2), which is 500 ms.
    if (verdict.step == AttemptStep::kRetry && rule.pauses)
        verdict.pause = PauseBefore(end.attempt + 1);
    return verdict;
}

namespace TransferRules {

// Three attempts; a slice failure moves to another host, also after the last attempt; a cancel
// gives up at once; a lost network ends as offline; retries pause.
TransferRule Manifest() {
    TransferRule rule;
    rule.attempts = 3;
    rule.switch_codes = {DOWNLOADER::SLICE_DOWNLOAD_FAILED};
    rule.final_codes = {DOWNLOADER::CANCELED};
    rule.offline_ends = true;
    rule.switch_after_last = true;
    rule.pauses = true;
    return rule;
}

// The same as Manifest, except that the host is not moved after the last attempt.
TransferRule FileList() {
    TransferRule rule = Manifest();
    rule.switch_after_last = false;
    return rule;
}

// The caller sets the attempt count; an unknown error also drops the resume files; there is no
// offline end and no pause.
TransferRule UpgradeItem(int retry_times) {
    TransferRule rule;
    rule.attempts = retry_times;
    rule.switch_codes = {DOWNLOADER::FETCH_FILE_INFO_FAILED, DOWNLOADER::SLICE_DOWNLOAD_FAILED};
    rule.fresh_codes = {DOWNLOADER::UNKNOWN_ERROR};
    rule.offline_ends = false;
    rule.switch_after_last = true;
    rule.pauses = false;
    return rule;
}

// A single attempt with no host switch; a hash failure also drops the resume files.
TransferRule NetMgrDownload() {
    TransferRule rule;
    rule.attempts = 1;
    rule.fresh_codes = {DOWNLOADER::HASH_VERIFY_NOT_PASS, DOWNLOADER::CALCULATE_HASH_FAILED};
    return rule;
}

TransferRule Installer() {
    TransferRule rule;
    rule.attempts = 3;
    rule.switch_codes = {DOWNLOADER::SLICE_DOWNLOAD_FAILED, DOWNLOADER::FETCH_FILE_INFO_FAILED};
    rule.offline_ends = true;
    rule.switch_after_last = true;
    rule.pauses = false;
    return rule;
}

TransferRule ResConfig() {
    TransferRule rule;
    rule.attempts = 3;
    rule.switch_codes = {DOWNLOADER::SLICE_DOWNLOAD_FAILED};
    rule.offline_ends = true;
    rule.switch_after_last = true;  // the domain's choice moves the policy address
    rule.pauses = false;
    return rule;
}

}  // namespace TransferRules

// ---- Loops ----

LoopEnd RunAttemptLoop(const AttemptLoop& loop, const std::string& url) {
    // Each attempt runs on current, is logged, checked and judged, and the loop returns once the
    // verdict is not retry, the caller has stopped, or the pause is refused; end holds the URL
    // last tried, its code and the attempt count.
    LoopEnd end;
    std::string current = url;
    for (int attempt = 1;; ++attempt) {
        end.last_url = current;
        end.code = loop.attempt(current);
        end.attempts = attempt;
        if (loop.log_end)
            loop.log_end(current, attempt, end.code);
        else
            TransferLog(loop.tag, timber::Info, "download %s finish.url: %s, retry_count: %d, %s: %d",
                        loop.what, current.c_str(), attempt, loop.code_word, end.code);
        // A success that the caller finds unusable turns into kTransferUnusable, which then goes
        // through the rule like any other failure.
        if (end.code == 0 && loop.usable && !loop.usable())
            end.code = kTransferUnusable;
        // A failure after the caller has stopped gives up without asking the rule, so no host
        // switch, resume-file removal or pause follows.
        if (end.code != 0 && loop.stopped && loop.stopped()) {
            end.step = AttemptStep::kGiveUp;
            end.stopped = true;
            return end;
        }
        // The network is assumed to be up and is asked about only for a switch code, the one case
        // in which DecideAttemptEnd reads it.
        AttemptEnd attempt_end{end.code, attempt, true};
        if (IsSwitchCode(loop.rule, end.code) && loop.network_up)
            attempt_end.network_up = loop.network_up();
        const AttemptVerdict verdict = DecideAttemptEnd(loop.rule, attempt_end);
        if (verdict.step == AttemptStep::kOffline)
            TransferLog(loop.tag, timber::Error, "%s", loop.offline_line);
        if (verdict.fresh && loop.remove_resume_files)
            loop.remove_resume_files();
        // current may move even on the last attempt, but end.last_url keeps the URL that was
        // actually tried.
        if (verdict.next_host && loop.next_host)
            current = loop.next_host(current, attempt);
        if (verdict.step != AttemptStep::kRetry) {
            end.step = verdict.step;
            return end;
        }
        // A pause callback that returns false ends the loop as a cancel; without a pause callback,
        // the next attempt starts at once.
        if (loop.pause && !loop.pause(verdict.pause)) {
            end.step = AttemptStep::kGiveUp;
            end.code = DOWNLOADER::CANCELED;
            return end;
        }
    }
}

// ---- Samples ----

std::int64_t SampleSpeed(std::int64_t gain, std::int64_t elapsed_ms) {
    // Bytes per second, worked out unsigned once the sign checks pass: 5,000 bytes in 250 ms give
    // 5000*1000/250 = 20,000. A negative gain or a time that is not positive gives 0.
    if (gain < 0 || elapsed_ms <= 0)
        return 0;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(gain) * 1000u /
                                     static_cast<std::uint64_t>(elapsed_ms));
}

void RateSampler::Restart(std::int64_t now_ms, std::int64_t done) {
    last_ms_ = now_ms;
    last_done_ = done;
}

// Gives nothing until interval_ms_ has passed since the last sample, unless forced; a sample that
// is taken moves the baseline, so each sample covers only its own span.
std::optional<RateSampler::Sample> RateSampler::Take(std::int64_t now_ms, std::int64_t done, bool force) {
    const std::int64_t elapsed = now_ms - last_ms_;
    if (!force && elapsed < interval_ms_)
        return std::nullopt;
    Sample sample{elapsed, SampleSpeed(done - last_done_, elapsed)};
    last_ms_ = now_ms;
    last_done_ = done;
    return sample;
}

void SlowHostWatch::Restart(std::int64_t now_ms, std::int64_t done) {
    sampler_.Restart(now_ms, done);
    slow_ms_ = 0;
}

// Slowness builds up across samples: each sample below threshold_kib KiB/s adds its span, and any
// faster sample resets it. With a threshold of 100 and a duration of 10, samples of 4 s each at 50
// KiB/s reach 12,000 ms on the third, which is over 10,000; exactly 10,000 would not count.
bool SlowHostWatch::Sample(const SlowHostRule& rule, std::int64_t now_ms, std::int64_t done) {
    const std::optional<RateSampler::Sample> sample = sampler_.Take(now_ms, done);
    if (!sample)
        return false;
    if (sample->rate < rule.threshold_kib * 1024)
        slow_ms_ += sample->elapsed_ms;
    else
        slow_ms_ = 0;
    return slow_ms_ > rule.duration_s * 1000;
}

}  // namespace GAMELAUNCHER
