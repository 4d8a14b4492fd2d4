/*
 * Runs HTTP requests and file downloads for the launcher, all through one State that every queued
 * task holds by shared_ptr. get and Post read their timeout under the state mutex and run the
 * request on the thread pool, with Post trying up to four times until it gets a 200 answer. Every
 * download goes through DownloadWith, which registers its downloader in the running set, waits for
 * the run to end and then removes it. Connection caches come from, and go back to, a small idle
 * list so later downloads can reuse open connections. get, Post, DownloadList, DownloadAsync and
 * DownloadAndWait do nothing when no pool is set or the pool is gone, so Init must come first.
 * StopAll marks the state stopping, stops every running downloader and drops the idle caches, and
 * Init clears the stopping mark again.
 */
#include "app/net_mgr.h"

#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "app/transfer_policy.h"
#include "downloader/downloader.h"
#include "httpmgr/rest_client.h"
#include "pulib/strings.h"
#include "taskqueue/progress_node.h"
#include "timber/timber.h"
#include "tqn/utils/thread_pool.h"

namespace GAMELAUNCHER {
namespace {

// Post sends its request up to this many times and stops at the first 200 answer. Each try gets
// the full timeout, so with the default 30 seconds a failing post can take up to 120 seconds.
constexpr int kPostTries = 4;
// Passed to every downloader as file_info_tries in its setup.
constexpr int kFileInfoTries = 3;
// Connection caches kept for the next downloads; more are made while more downloads run at once.
constexpr std::size_t kIdleCaches = 4;

// Removes path + suffix; a file that is not there, or cannot go, is no concern of the caller.
void RemoveQuietly(const std::string& path, const char* suffix) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path + suffix), ignored);
}

}  // namespace

// Held by shared_ptr both in NetMgr and in each task queued on the pool, so a task that runs late
// still finds its mutex, client and sets.
struct NetMgr::State {
    mutable std::mutex mutex;  // guards everything below
    // Held weakly, so NetMgr never keeps the pool alive; once the owner drops the pool, LockPool
    // returns null and new requests are dropped.
    std::weak_ptr<tqn::utils::ThreadPool> pool;
    // Downloaders that are between registration and the end of their run, kept so that StopAll can
    // reach them.
    std::set<std::shared_ptr<DOWNLOADER::Downloader>> running;
    // Set by StopAll and cleared by Init. While it is set, no new download registers and caches
    // that are given back are dropped.
    bool stopping = false;
    // Both timeouts are read when a task starts to run, so a SetTimeoutsForTesting call made
    // before that takes effect.
    int get_timeout_seconds = 10;
    int post_timeout_seconds = 30;
    const httpmgr::RestClient rest;  // safe on several threads at once
    // Caches no download uses now, with the connections the last ones left open.
    std::vector<std::shared_ptr<DOWNLOADER::ConnectionCache>> idle_caches;

    // A cache for one download or one list, used by nobody else until it is given back.
    std::shared_ptr<DOWNLOADER::ConnectionCache> TakeCache() {
        {
            std::lock_guard lock(mutex);
            if (!idle_caches.empty()) {
                auto cache = std::move(idle_caches.back());
                idle_caches.pop_back();
                return cache;
            }
        }
        // No cache is idle, so a fresh one is made; GiveBack adds it to the idle list if there is
        // room.
        return std::make_shared<DOWNLOADER::ConnectionCache>();
    }
    // Keeps the cache for the next download; after StopAll it closes its connections instead.
    void GiveBack(std::shared_ptr<DOWNLOADER::ConnectionCache> cache) {
        std::lock_guard lock(mutex);
        // Once four caches are kept, a further cache given back is dropped like one given back
        // after StopAll.
        if (!stopping && idle_caches.size() < kIdleCaches)
            idle_caches.push_back(std::move(cache));
    }
};

NetMgr& NetMgr::GetInstance() {
    // A function-local static, built on the first call; queued tasks hold their own reference to
    // the state, not to this object.
    static NetMgr instance;
    return instance;
}

NetMgr::NetMgr() : state_(std::make_shared<State>()) {}

NetMgr::~NetMgr() = default;

void NetMgr::Init(const std::shared_ptr<tqn::utils::ThreadPool>& pool) {
    std::lock_guard lock(state_->mutex);
    state_->pool = pool;
    // Clearing the mark lets downloads run again after a StopAll.
    state_->stopping = false;
}

std::shared_ptr<tqn::utils::ThreadPool> NetMgr::LockPool() const {
    std::lock_guard lock(state_->mutex);
    // Null when Init was never called or the pool has since been destroyed.
    return state_->pool.lock();
}

void NetMgr::SetTimeoutsForTesting(int get_seconds, int post_seconds) {
    std::lock_guard lock(state_->mutex);
    state_->get_timeout_seconds = get_seconds;
    state_->post_timeout_seconds = post_seconds;
}

void NetMgr::get(const std::string& url, AnswerCallback callback) {
    const auto pool = LockPool();
    if (!pool)
        return;
    // The task captures the state rather than this, plus copies of url and callback, so it needs
    // nothing from the caller after get returns.
    pool->enqueue([state = state_, url, callback = std::move(callback)] {
        int timeout = 0;
        {
            std::lock_guard lock(state->mutex);
            timeout = state->get_timeout_seconds;
        }
        httpmgr::RestAnswer answer;
        try {
            answer = state->rest.Get(url, timeout);
        } catch (const std::exception& e) {
            TLOGE(L"request: %s, err: %s", PULIB::Utf8ToWide(url).c_str(),
                  PULIB::Utf8ToWide(e.what()).c_str());
            // A thrown error becomes code -1 with the message as the body, so the callback still
            // runs exactly once.
            answer = {-1, e.what()};
        }
        // The callback runs on the pool thread, not on the caller's thread.
        if (callback)
            callback(answer.code, answer.body);
    });
}

void NetMgr::Post(const std::string& url, const std::string& body, const std::string& content_type,
                  AnswerCallback callback) {
    const auto pool = LockPool();
    if (!pool)
        return;
    pool->enqueue([state = state_, url, body, content_type, callback = std::move(callback)] {
        int timeout = 0;
        {
            std::lock_guard lock(state->mutex);
            timeout = state->post_timeout_seconds;
        }
        httpmgr::RestAnswer answer;
        for (int attempt = 0; attempt < kPostTries; ++attempt) {
            answer = state->rest.Post(url, content_type, body, timeout);
            if (answer.code == 200)
                break;
        }
        // The callback receives the last answer, whether that was the 200 or the fourth failure.
        if (callback)
            callback(answer.code, answer.body);
    });
}

void NetMgr::Post(const std::string& url, const std::string& body, AnswerCallback callback) {
    // The content type defaults to text/json.
    Post(url, body, "text/json", std::move(callback));
}

std::shared_future<DOWNLOADER::Result> NetMgr::Download(DownloadItem& item, ItemCallback progress,
                                                        ItemCallback finished) {
    FUNC_TRACE();
    // DownloadWith blocks on this thread until the run ends, so the returned future is already
    // ready and the cache goes back only after the run.
    auto cache = state_->TakeCache();
    std::shared_future<DOWNLOADER::Result> result = DownloadWith(state_, item, progress, finished, cache);
    state_->GiveBack(std::move(cache));
    return result;
}

std::shared_future<DOWNLOADER::Result> NetMgr::DownloadWith(
    const std::shared_ptr<State>& state, DownloadItem& item, const ItemCallback& progress,
    const ItemCallback& finished, std::shared_ptr<DOWNLOADER::ConnectionCache> cache) {
    // An item with a size limit stops its run through the stop event once the server announces, or sends,
    // more; the run then ends CANCELED and nothing of it is kept.
    auto too_large = std::make_shared<DOWNLOADER::Event>();
    // Capturing item and finished by reference relies on DownloadWith waiting for the end of the
    // run before it returns; target is a copy of the path, used for the removals.
    const auto on_result = [&item, &finished, too_large, target = item.path](DOWNLOADER::Result result) {
        // A refused item loses its index file, its temp file and the final file, so nothing of an
        // oversized download remains.
        if (too_large->isSetted()) {
            TLOGE("download refused: %s is larger than %lld bytes", item.url.c_str(),
                  static_cast<long long>(item.max_size));
            result = DOWNLOADER::CANCELED;
            RemoveQuietly(target, ".dlindex");
            RemoveQuietly(target, ".tmp");
            RemoveQuietly(target, "");
        }
        // When the NetMgrDownload rules mark this outcome fresh, the .dlindex and .tmp files are
        // removed and the final file stays.
        if (GAMELAUNCHER::DecideAttemptEnd(TransferRules::NetMgrDownload(), {result, 1, true}).fresh) {
            RemoveQuietly(target, ".dlindex");
            RemoveQuietly(target, ".tmp");
        }
        if (result != DOWNLOADER::SUCCESSED) {
            item.progress = 0;
            item.succeeded = false;
            // error_code keeps the downloader's result, which is CANCELED for a refusal.
            item.error_code = result;
        } else {
            item.progress = 100;
            item.succeeded = true;
        }
        if (finished)
            finished(item);
    };
    const auto on_progress = [&item, &progress, too_large](std::int64_t total, std::int64_t downloaded) {
        // With max_size 1000, an announced total of 1500 or 1001 downloaded bytes sets the stop
        // event and skips the progress callback. A max_size of 0 or less means there is no limit.
        if (item.max_size > 0 && (total > item.max_size || downloaded > item.max_size)) {
            too_large->set();
            return;
        }
        // A total of 0 means the size is unknown: the percentage keeps its last value, but the
        // progress callback still runs.
        if (total > 0)
            item.progress = ProgressPercent(downloaded, total);
        if (progress)
            progress(item);
    };

    auto downloader = std::make_shared<DOWNLOADER::Downloader>();
    TransferSetup setup;
    setup.slice_policy = DOWNLOADER::SINGLE_STREAM;
    setup.file_info_tries = kFileInfoTries;
    setup.ca_path = item.ca_path;
    setup.md5 = item.md5;
    setup.log_sink = &DownloadLogOutput;
    // The cache moves into the setup; the caller's own shared_ptr is the one that goes back to the
    // idle list.
    setup.connection_cache = std::move(cache);
    setup.flush_folder = item.flush_folder;
    SetUpDownloader(*downloader, setup);
    if (item.max_size > 0)
        downloader->setStopEvent(too_large.get());

    bool registered = false;
    {
        std::lock_guard lock(state->mutex);
        // The stopping check is the real gate here, since a freshly made downloader is never
        // already in the set.
        if (!state->stopping)
            registered = state->running.insert(downloader).second;
    }
    if (!registered) {
        // Stopped before it began: the same outcome as a stop during the run, without a request.
        std::promise<DOWNLOADER::Result> canceled;
        canceled.set_value(DOWNLOADER::CANCELED);
        // on_result runs on the caller's thread, so finished still fires once with the item marked
        // failed and error_code set to CANCELED.
        on_result(DOWNLOADER::CANCELED);
        return canceled.get_future().share();
    }
    std::shared_future<DOWNLOADER::Result> result =
        downloader->start(item.url, item.path, on_result, on_progress, {});
    bool stop_now = false;
    {
        std::lock_guard lock(state->mutex);
        stop_now = state->stopping;  // StopAll may have come between registering and starting
    }
    if (stop_now)
        downloader->stop();
    // The downloader's destructor would stop the run: wait for its end (finished callback included) first.
    result.wait();
    {
        std::lock_guard lock(state->mutex);
        // The downloader is removed only after the wait, so a StopAll during the run still finds
        // it and stops it.
        state->running.erase(downloader);
    }
    if (too_large->isSetted() && result.get() != DOWNLOADER::CANCELED) {
        // The run may have ended before it saw the stop: the outcome is the refusal all the same.
        std::promise<DOWNLOADER::Result> refused;
        refused.set_value(DOWNLOADER::CANCELED);
        return refused.get_future().share();
    }
    return result;
}

void NetMgr::DownloadList(std::vector<DownloadItem> items, ItemCallback progress, ItemCallback finished,
                          ListCallback all_finished) {
    // An empty list returns at once, and all_finished is not called.
    if (items.empty())
        return;
    const auto pool = LockPool();
    if (!pool)
        return;
    // The items move into the task; progress and finished see each item of this copy, and
    // all_finished gets the whole list with every outcome filled in.
    pool->enqueue([state = state_, items = std::move(items), progress = std::move(progress),
                   finished = std::move(finished), all_finished = std::move(all_finished)]() mutable {
        auto cache = state->TakeCache();
        // Items run one after another on a single pool thread and share one cache; each
        // DownloadWith has already waited, so its future is not kept.
        for (DownloadItem& item : items)
            DownloadWith(state, item, progress, finished, cache);
        state->GiveBack(std::move(cache));
        if (all_finished)
            all_finished(items);
    });
}

void NetMgr::DownloadAsync(DownloadItem item, ItemCallback progress, ItemCallback finished) {
    const auto pool = LockPool();
    if (!pool)
        return;
    pool->enqueue([state = state_, item = std::move(item), progress = std::move(progress),
                   finished = std::move(finished)]() mutable {
        auto cache = state->TakeCache();
        // The item lives inside the task, so the callbacks see this copy and not the caller's.
        DownloadWith(state, item, progress, finished, cache);
        state->GiveBack(std::move(cache));
    });
}

void NetMgr::DownloadAndWait(std::vector<DownloadItem>& items) {
    FUNC_TRACE();
    // Only the existence of a pool is checked; the downloads themselves run here, on the calling
    // thread.
    if (items.empty() || !LockPool())
        return;
    std::vector<std::shared_future<DOWNLOADER::Result>> results;
    results.reserve(items.size());
    auto cache = state_->TakeCache();
    for (DownloadItem& item : items)
        results.push_back(DownloadWith(state_, item, {}, {}, cache));
    for (const auto& result : results)
        result.wait();
    state_->GiveBack(std::move(cache));
}

void NetMgr::StopAll() {
    FUNC_TRACE();
    std::set<std::shared_ptr<DOWNLOADER::Downloader>> running;
    std::vector<std::shared_ptr<DOWNLOADER::ConnectionCache>> idle;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // The set is copied under the lock and the downloaders are stopped outside it, so
        // DownloadWith's own locking is not blocked while they stop.
        running = state_->running;
        idle.swap(state_->idle_caches);  // their connections close here, before libcurl is shut down
    }
    for (const auto& downloader : running)
        downloader->stop();
}

void NetMgr::DownloadLogOutput(const std::string& line, bool error) {
    TRANSFER_LOG_TAG(tag);
    // Used as every downloader's log_sink; each line is forwarded with its error flag as given.
    ForwardDownloaderLine(tag, line, error);
}

}  // namespace GAMELAUNCHER
