#pragma once
// GAMELAUNCHER::NetMgr: small network services for the launcher's windows and upgraders: a GET and a POST
// whose answer comes back through a callback, and downloads of DownloadItem records through
// DOWNLOADER::Downloader, one item or a list.
//
// Requests go through httpmgr::RestClient (certificates and host names verified; the program's CA bundle,
// else the system store):
//   get   one GET, whole transfer at most 10 seconds; the callback gets the status and body, or libcurl's
//         error number and text for a failed transfer (-1 and the text for an exception inside the task,
//         which is logged as "request: %s, err: %s");
//   Post  up to 4 POSTs of the body with "Content-Type" set (3-argument form: "text/json"), 30 seconds each,
//         ending at the first status 200; the callback gets the last status and body. Nothing is logged.
//
// Downloads (Download and everything built on it): a downloader of their own, set up by the transfer
// policy (app/transfer_policy.h: its User-Agent and write cache) with single-stream slicing, three
// file-information tries, the item's CA bundle when it has one, an MD5 check when the item has an MD5, and
// the downloader's log lines through DownloadLogOutput; no DNS-over-HTTPS resolvers. The outcome is written
// into the item: success: progress 100, succeeded true (error_code untouched); failure: progress 0, succeeded
// false, error_code the DOWNLOADER::Result. After a failed hash check (10029 or 10030;
// TransferRules::NetMgrDownload) the item's path + ".tmp" and path + ".dlindex" are removed, so the next try
// starts from nothing. A progress report with a total above 0 sets progress to downloaded * 100 / total. An
// item with a max_size above 0 is stopped as soon as the announced size or the bytes received pass it: it
// fails with CANCELED, "download refused: %s is larger than %lld bytes" is logged, and its target,
// ".tmp" and ".dlindex" are removed.
// Callbacks are optional (empty ones are skipped); the finished callback runs once per download.
//
// Queued operations (get, Post, DownloadList, DownloadAsync) run on the worker pool given to Init, own
// copies of their arguments, and are dropped silently (no callback, no log) when Init never ran or the pool
// no longer exists; a stopped pool refuses them with its own log line. Download blocks its caller until the
// transfer has ended; DownloadAndWait downloads the caller's items one after another on the caller's thread.
// The items of one DownloadList never download in parallel; its list callback gets the items with their
// outcomes after the last one. Each download hands its open connection on to the next through a
// DOWNLOADER::ConnectionCache: a list (and DownloadAndWait) holds one cache for all its items, a single
// download one for its run, taken from the caches the finished ones gave back (at most 4 are kept), so
// files fetched in turn from one host cost one handshake, not one each, and downloads at the same time
// never share one. StopAll closes the kept connections.
//
// Shutdown: StopAll stops every running download (it ends with CANCELED, its finished callback called once)
// and makes every later download end at once with CANCELED until the next Init, so a list still queued
// does not hold the exit. The application calls StopAll before it stops the worker pool.
//
// Threads: every operation may run on any thread. Answer callbacks run on the pool worker that ran the
// task; download progress and finished callbacks on the downloader's threads. Tasks share the object's
// state, so an instance may go away while its tasks still run. The pool reference is weak: NetMgr never
// keeps the pool alive.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/download_item.h"
#include "app/transfer_policy.h"
#include "downloader/result.h"

namespace tqn::utils {
class ThreadPool;
}

namespace GAMELAUNCHER {

class NetMgr {
public:
    using AnswerCallback = std::function<void(std::int32_t status, const std::string& body)>;
    // The item being downloaded: the task's own copy for queued downloads, else the caller's item.
    using ItemCallback = std::function<void(const DownloadItem& item)>;
    using ListCallback = std::function<void(const std::vector<DownloadItem>& items)>;

    inline static const char* const kUserAgent = kTransferUserAgent;

    // The process-wide instance, built on first use with no pool.
    static NetMgr& GetInstance();

    // An instance of its own (tests).
    NetMgr();
    ~NetMgr();
    NetMgr(const NetMgr&) = delete;
    NetMgr& operator=(const NetMgr&) = delete;

    // Replaces the pool reference and ends a StopAll.
    void Init(const std::shared_ptr<tqn::utils::ThreadPool>& pool);

    void get(const std::string& url, AnswerCallback callback);
    void Post(const std::string& url, const std::string& body, const std::string& content_type,
              AnswerCallback callback);
    void Post(const std::string& url, const std::string& body, AnswerCallback callback);

    // Downloads item (which must live until the call returns) and returns the ready future of its result.
    std::shared_future<DOWNLOADER::Result> Download(DownloadItem& item, ItemCallback progress,
                                                    ItemCallback finished);
    // Queues one task that downloads copies of the items in order; an empty list queues nothing.
    void DownloadList(std::vector<DownloadItem> items, ItemCallback progress, ItemCallback finished,
                      ListCallback all_finished);
    void DownloadAsync(DownloadItem item, ItemCallback progress, ItemCallback finished);
    // Downloads the caller's items on this thread, in order, without callbacks; nothing happens for an empty
    // list or without a pool.
    void DownloadAndWait(std::vector<DownloadItem>& items);

    // See Shutdown above.
    void StopAll();

    // The downloaders' log sink: the line at error level when error is set, else at verbose level.
    static void DownloadLogOutput(const std::string& line, bool error);

    // Whole-transfer limits of get (10 s) and of each POST try (30 s).
    void SetTimeoutsForTesting(int get_seconds, int post_seconds);

private:
    struct State;
    std::shared_ptr<tqn::utils::ThreadPool> LockPool() const;
    static std::shared_future<DOWNLOADER::Result> DownloadWith(
        const std::shared_ptr<State>& state, DownloadItem& item, const ItemCallback& progress,
        const ItemCallback& finished, std::shared_ptr<DOWNLOADER::ConnectionCache> cache = {});

    std::shared_ptr<State> state_;
};

}  // namespace GAMELAUNCHER
