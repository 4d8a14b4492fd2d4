// NetMgr and the download-host selection, for run_bench.sh.
//
//   netmgr_bench list BASE_URL COUNT OUT_DIR
//     One NetMgr::DownloadList of BASE_URL/f<i>.bin, i = 0 .. COUNT-1, into OUT_DIR; prints
//       result=FAILED_ITEMS seconds=S
//   netmgr_bench file URL TARGET
//     One NetMgr::Download; prints "result=CODE seconds=S".
//   netmgr_bench select URLS THREADS
//     CDomainDelegate::SelectDownloadUrl (counted, over three domains) of URLS URLs spread over THREADS
//     threads, then PULIB::ReplaceUrlHost alone on the same URLs; prints
//       select_seconds=S replace_seconds=R ratio=S/R

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/domain_delegate.h"
#include "app/net_mgr.h"
#include "downloader/downloader.h"
#include "pulib/url.h"
#include "tqn/utils/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point begun) {
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

int List(const std::string& base, int count, const std::string& out_dir) {
    auto pool = std::make_shared<tqn::utils::ThreadPool>(4);
    GAMELAUNCHER::NetMgr net;
    net.Init(pool);
    std::vector<GAMELAUNCHER::DownloadItem> items(count);
    for (int i = 0; i < count; ++i) {
        items[i].url = base + "/f" + std::to_string(i) + ".bin";
        items[i].path = out_dir + "/f" + std::to_string(i) + ".bin";
    }
    // The completion callback may run on a pool thread, so the count of failed items comes back
    // through this promise, and the get below blocks until the callback has set it.
    std::promise<int> failed;
    const auto begun = Clock::now();
    net.DownloadList(items, {}, {}, [&](const std::vector<GAMELAUNCHER::DownloadItem>& done) {
        int bad = 0;
        // Each item whose succeeded flag is false counts once: if 3 of 10 files fail, it prints
        // result=3 and returns 1.
        for (const auto& item : done)
            bad += item.succeeded ? 0 : 1;
        failed.set_value(bad);
    });
    const int bad = failed.get_future().get();
    std::printf("result=%d seconds=%.3f\n", bad, Since(begun));
    // The pool is stopped only after every item has been reported.
    pool->stop(false);
    return bad == 0 ? 0 : 1;
}

// Unlike List, this mode never calls Init and gives NetMgr no pool; the get blocks until the
// single download ends.
int File(const std::string& url, const std::string& target) {
    GAMELAUNCHER::NetMgr net;
    GAMELAUNCHER::DownloadItem item;
    item.url = url;
    item.path = target;
    const auto begun = Clock::now();
    const DOWNLOADER::Result result = net.Download(item, {}, {}).get();
    std::printf("result=%d seconds=%.3f\n", static_cast<int>(result), Since(begun));
    return result == DOWNLOADER::SUCCESSED ? 0 : 1;
}

// Runs work(i) for i in 0 .. count-1 spread over threads; answers the seconds taken.
template <class Work>
double OnThreads(int count, int threads, Work work) {
    std::vector<std::thread> workers;
    const auto begun = Clock::now();
    for (int t = 0; t < threads; ++t) {
        // Thread t takes the indices t, t+threads, t+2*threads and so on, so each index goes to
        // one thread. For example, with count 10 and 3 threads, thread 0 runs 0, 3, 6 and 9,
        // thread 1 runs 1, 4 and 7, and thread 2 runs 2, 5 and 8. With 0 threads, no work runs.
        workers.emplace_back([&, t] {
            for (int i = t; i < count; i += threads)
                work(i);
        });
    }
    for (auto& worker : workers)
        worker.join();
    return Since(begun);
}

int Select(int count, int threads) {
    // Index i gets host cdn<i % 5>, so five origin hosts are spread evenly over the URLs.
    std::vector<std::string> urls(count);
    for (int i = 0; i < count; ++i)
        urls[i] = "https://cdn" + std::to_string(i % 5) + ".origin.example/game/res/file_" +
                  std::to_string(i) + ".pak?v=3";
    CDomainDelegate& delegate = CDomainDelegate::GetInstance();
    const std::vector<std::string> domains = {"https://static.a.example", "https://static.b.example",
                                              "https://static.c.example"};
    // The three domains must pass CheckDomain before any selection is timed; if they do not, the
    // mode ends with 1.
    if (!delegate.CheckDomain(domains))
        return 1;
    std::vector<std::string> selected(count);
    std::vector<std::string> replaced(count);
    const double select = OnThreads(count, threads, [&](int i) {
        // Each URL is selected with its own index as the count, and each thread writes only the
        // slots it owns.
        selected[i] = delegate.SelectDownloadUrl(urls[i], static_cast<std::uint32_t>(i), true);
    });
    const double replace = OnThreads(count, threads, [&](int i) {
        replaced[i] = PULIB::ReplaceUrlHost(urls[i], domains[static_cast<std::size_t>(i) % domains.size()]);
    });
    // The timing is printed only if every selection equals the plain host replacement by domains[i
    // % 3]. For example, index 4 must end up on static.b.example.
    if (selected != replaced) {
        std::fprintf(stderr, "the selection differs from the plain replacement\n");
        return 1;
    }
    // A ratio above 1 means the selection costs more than the bare host replacement.
    std::printf("select_seconds=%.4f replace_seconds=%.4f ratio=%.2f\n", select, replace, select / replace);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // The downloader is set up once before any mode runs and torn down after it, even when only
    // the usage is printed, and then the exit code is 2.
    DOWNLOADER::Downloader::GlobalInit();
    int code = 2;
    if (mode == "list" && argc == 5) {
        code = List(argv[2], std::atoi(argv[3]), argv[4]);
    } else if (mode == "file" && argc == 4) {
        code = File(argv[2], argv[3]);
    } else if (mode == "select" && argc == 4) {
        code = Select(std::atoi(argv[2]), std::atoi(argv[3]));
    } else {
        std::fprintf(stderr,
                     "usage: netmgr_bench list BASE_URL COUNT OUT_DIR\n"
                     "       netmgr_bench file URL TARGET\n"
                     "       netmgr_bench select URLS THREADS\n");
    }
    DOWNLOADER::Downloader::GlobalUnInit();
    return code;
}
