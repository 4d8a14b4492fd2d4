#pragma once
// The transfer policy: the one place that says how a downloader of the launcher or the updater is set up,
// what the end of one download attempt means for the next, how a loop of attempts runs, and how a
// transfer's byte count is sampled into a rate. Every owner of a DOWNLOADER::Downloader goes through it:
// um::CDownloadTask (each item of an upgrade), the two upgrade managers' manifest and file-list loops, the
// home page's resource configuration, the back-door fetches, GAMELAUNCHER::NetMgr and the updater's installer
// download. The owners keep their own codes, their own log lines and their own rule (TransferRules below);
// they no longer decide.
//
// Set-up (SetUpDownloader): the User-Agent kTransferUserAgent, a write cache of kTransferDiskCacheBytes,
// the slice policy, CA bundle, DNS-over-HTTPS resolvers, connections, file-information tries, MD5 and the
// log sink the owner gives. The owner adds what only it knows (a size bound, a time limit, a stop event).
//
// Decisions (DecideAttemptEnd): one pure function of the owner's TransferRule and the end of an attempt
// (code, attempt number, whether the network is up). Its table test covers every owner's rule.
//
// Loops (RunAttemptLoop): attempts on one thread until the decision ends them, logging each attempt's end
// as "download <what> finish.url: %s, retry_count: %d, <code word>: %d" and a host-switch code with the
// network down as "network is not connetion.", both under the owner's file and function (TransferLogTag).
// um::CDownloadTask runs its attempts on a task queue instead and asks DecideAttemptEnd itself.
//
// Threads: everything here is stateless or owned by one caller at a time; RateSampler and SlowHostWatch
// are not locked (their owner guards them).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "timber/timber.h"

namespace GAMELAUNCHER {

inline constexpr char kTransferUserAgent[] = "VantorLauncher/1.0 (Window; x86)";
// Bytes of write cache of every download: large enough that a file is written in few system calls.
inline constexpr int kTransferDiskCacheBytes = 1 << 20;

// The file, function and line a transfer's log lines are written under: those of the owner's code that
// the lines belong to (TRANSFER_LOG_TAG in that function).
struct TransferLogTag {
    const char* file = "";
    const char* function = "";
    const char* line = "";
};

// Declares `name`, the TransferLogTag of the enclosing function.
#define TRANSFER_LOG_TAG(name)                                                             \
    static constexpr ::timber::detail::FunctionName name##_function_{__PRETTY_FUNCTION__}; \
    const ::GAMELAUNCHER::TransferLogTag name {                                            \
        TIMBER_FILE_NAME, name##_function_.c_str(), TIMBER_STRINGIFY(__LINE__)             \
    }

// Logs a printf-formatted line at level under tag.
[[gnu::format(printf, 3, 4)]] void TransferLog(const TransferLogTag& tag, int level, const char* format, ...);

// The forwarder of a downloader's lines: "%s" at error level for error lines, else at verbose level.
void ForwardDownloaderLine(const TransferLogTag& tag, const std::string& line, bool error);

// How one downloader is set up. Fields left at their defaults leave the downloader's own.
struct TransferSetup {
    DOWNLOADER::SlicePolicy slice_policy = DOWNLOADER::SINGLE_STREAM;
    std::int64_t slice_value = 1;
    std::string ca_path;  // empty: the downloader's default (the program's bundle or the system)
    std::vector<std::string> doh_urls;  // empty: none
    int connections = 0;                // 0: the downloader's default
    int file_info_tries = 0;            // 0: the downloader's default
    std::string md5;                    // not empty: always verified
    // Shared with the downloads made before and after this one in turn; null: none.
    std::shared_ptr<DOWNLOADER::ConnectionCache> connection_cache;
    bool flush_folder = true;  // false: the caller flushes the target's folder
    // Gets the downloader's lines (error true for its error output); empty: the lines are dropped.
    std::function<void(const std::string& line, bool error)> log_sink;
};

void SetUpDownloader(DOWNLOADER::Downloader& downloader, const TransferSetup& setup);

// Seconds one attempt at a file of `size` bytes may take (DOWNLOADER::Downloader::setTimeLimit): 5 minutes,
// plus the time the size takes at 16 KiB/s (a slow but working link); at most INT32_MAX. A server that
// drips an endless or a crawling body so ends the attempt with 10037 instead of holding it for ever.
inline constexpr std::int64_t kTransferTimeBaseSeconds = 300;
inline constexpr std::int64_t kTransferMinRate = 16 * 1024;
int TransferTimeLimitSeconds(std::int64_t size);

// ---- Decisions ----

enum class AttemptStep {
    kDone,     // the attempt succeeded
    kRetry,    // another attempt follows (after pause, on the next host when next_host)
    kGiveUp,   // no attempt follows: attempts used up, or a code that ends at once
    kOffline,  // a host-switch code while the network is down: no attempt follows
};

struct TransferRule {
    int attempts = 3;               // attempts in all
    std::vector<int> switch_codes;  // ends that move the next attempt to the next host while online
    std::vector<int> final_codes;   // ends after which no attempt follows
    std::vector<int> fresh_codes;   // ends after which "<target>.tmp" and "<target>.dlindex" go
    bool offline_ends = true;       // a switch code while offline ends the loop (else: retry, same host)
    bool switch_after_last = true;  // the host moves after the last attempt too (its choice has effects)
    bool pauses = false;            // attempts after the first wait PauseBefore(attempt)
};

struct AttemptEnd {
    int code = 0;
    int attempt = 1;         // counted from 1
    bool network_up = true;  // asked only for a switch code (IsSwitchCode)
};

struct AttemptVerdict {
    AttemptStep step = AttemptStep::kGiveUp;
    bool next_host = false;              // the next attempt (if any) goes to the next host
    bool fresh = false;                  // delete the resume files first
    std::chrono::milliseconds pause{0};  // before the next attempt
};

AttemptVerdict DecideAttemptEnd(const TransferRule& rule, const AttemptEnd& end);
bool IsSwitchCode(const TransferRule& rule, int code);
// The pause before attempt n: none for the first, 500 ms, 1500 ms, then 3000 ms.
std::chrono::milliseconds PauseBefore(int attempt);

// The rules of the owners.
namespace TransferRules {
// The game manifest (gamepack.json) and the launcher manifest (launcher.json): 3 attempts with pauses;
// 10012 ends at once; 10028 moves to the domain at the attempt's index, also after the third attempt
// (GetDomainAt rebuilds the policy addresses), and ends at once while the network is down.
TransferRule Manifest();
// The game's file list (ver.dat): as Manifest, but the host does not move after the third attempt.
TransferRule FileList();
// An upgrade item (CDownloadTask) with retry_times attempts, counted by its task queue: 10031 or 10028
// with the internet reachable moves to the next domain, also after the last attempt (the finished item
// carries it); offline the URL stays; 10001 deletes the resume files; no pause.
TransferRule UpgradeItem(int retry_times);
// NetMgr's downloads: one attempt; a failed hash check (10029, 10030) deletes the resume files.
TransferRule NetMgrDownload();
// The updater's installer: 3 attempts a pass, no pause; 10028 or 10031 moves to the host at the attempt
// count, and ends the pass at once while the network is down.
TransferRule Installer();
// The home page's resource configuration (res_config.json): 3 attempts, no pause; 10028 moves to the domain
// at the attempt's index, also after the third attempt (GetDomainAt rebuilds the policy addresses), and
// ends at once while the network is down; any other failure, or a file that cannot be used, is tried again
// on the same host.
TransferRule ResConfig();
}  // namespace TransferRules

// ---- Loops ----

struct AttemptLoop {
    TransferRule rule;
    TransferLogTag tag;
    const char* what = "file";       // "download <what> finish..."
    const char* code_word = "code";  // "..., <code word>: %d"
    // Runs one attempt on url and answers its code.
    std::function<int(const std::string& url)> attempt;
    // The URL of the next host after a switch code at attempt (counted from 1).
    std::function<std::string(const std::string& url, int attempt)> next_host;
    // Whether the network is up (asked for switch codes only); empty: up.
    std::function<bool()> network_up;
    // Waits a pause; false when the owner stopped meanwhile (the loop ends with 10012). Empty: no wait.
    std::function<bool(std::chrono::milliseconds)> pause;
    // Asked after each failed attempt; true ends the loop quietly (kGiveUp with stopped set). Empty: never.
    std::function<bool()> stopped;
    // Deletes the resume files (fresh codes); empty: nothing.
    std::function<void()> remove_resume_files;
    // Asked after an attempt that answered 0: whether what it fetched can be used. False makes it a failed
    // attempt with kTransferUnusable, which the rule decides as any other failure. Empty: always usable.
    std::function<bool()> usable;
    // Logs the end of an attempt (its URL, number and code, 0 for an unusable fetch); empty: the line
    // above at info level.
    std::function<void(const std::string& url, int attempt, int code)> log_end;
    // The line of a switch code while the network is down.
    const char* offline_line = "network is not connetion.";
};

// The code of an attempt whose fetch could not be used (AttemptLoop::usable).
inline constexpr int kTransferUnusable = -2;

struct LoopEnd {
    AttemptStep step = AttemptStep::kGiveUp;  // kDone, kGiveUp or kOffline
    int code = 0;                             // the last attempt's (10012 when a pause was stopped)
    int attempts = 0;                         // attempts made
    std::string last_url;                     // the URL of the last attempt made
    bool stopped = false;                     // the owner stopped the loop (AttemptLoop::stopped)
};

LoopEnd RunAttemptLoop(const AttemptLoop& loop, const std::string& url);

// ---- Samples ----

// The rate of one sample in bytes per second: gain * 1000 / elapsed_ms; 0 when the count went down (an
// item restarting from 0) or no time passed.
std::int64_t SampleSpeed(std::int64_t gain, std::int64_t elapsed_ms);

// Samples a transfer's byte count at most once an interval, on a monotonic millisecond count.
class RateSampler {
public:
    struct Sample {
        std::int64_t elapsed_ms = 0;
        std::int64_t rate = 0;  // bytes per second (SampleSpeed)
    };

    explicit RateSampler(std::int64_t interval_ms = 1000) : interval_ms_(interval_ms) {}

    // Starts counting from now with done bytes.
    void Restart(std::int64_t now_ms, std::int64_t done = 0);
    // Moves the start of the current sample to now, keeping the count (a pause does not count).
    void Skip(std::int64_t now_ms) { last_ms_ = now_ms; }
    // A sample when the interval has passed since the last one (or always, with force); the sample then
    // starts again from now and done.
    std::optional<Sample> Take(std::int64_t now_ms, std::int64_t done, bool force = false);

private:
    std::int64_t interval_ms_;
    std::int64_t last_ms_ = 0;
    std::int64_t last_done_ = 0;
};

// The slow-host rule of the resource configuration: a host whose rate stays below threshold_kib KiB/s
// for more than duration_s seconds is left for another one.
struct SlowHostRule {
    std::int64_t threshold_kib = 0;
    std::int64_t duration_s = 0;
};

// Adds up the time a transfer has been continuously slow, sample by sample.
class SlowHostWatch {
public:
    void Restart(std::int64_t now_ms, std::int64_t done = 0);
    void Skip(std::int64_t now_ms) { sampler_.Skip(now_ms); }
    // Takes a sample (at most once a second); true when the slow time now exceeds the rule's duration.
    bool Sample(const SlowHostRule& rule, std::int64_t now_ms, std::int64_t done);
    // Measures the slowness afresh (the host stays).
    void ClearSlow() { slow_ms_ = 0; }
    std::int64_t slow_ms() const { return slow_ms_; }

private:
    RateSampler sampler_;
    std::int64_t slow_ms_ = 0;
};

}  // namespace GAMELAUNCHER
