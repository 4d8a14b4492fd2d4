// Save latency of CSettingMgr against a bare durable replace of the same bytes.
//
//   store_bench [WORK_FOLDER]      (default /var/tmp, which is on disk where /tmp may be in memory)
//
// In a fresh program folder below WORK_FOLDER, eight threads call the store's always-saving setter
// SaveToolbarNode, each call timed from entry to return (the change is on disk then). Then eight threads
// time a bare durable replace of the same bytes: write a temp file, fsync it, rename it over the target;
// and eight threads time PULIB::WriteFileAtomically of those bytes, which the store uses and which also
// flushes the folder after the rename (shown for reference). The phases alternate for a few rounds so that
// all see the same disk. Prints the median and the 99th percentile of both and their ratios; the goal is a
// median at most 1.5 times and a 99th percentile at most 3 times the bare replace's. Exit status 0 when both
// are met. The folder is removed at the end.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pulib/atomic_file.h"
#include "pulib/encrypted_file.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 100;
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const std::size_t index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Runs body(thread, call) on kThreads threads, kCallsPerThread times each, and appends every call's time.
template <typename Body>
void TimeThreads(std::vector<double>& latencies, Body body) {
    std::vector<std::vector<double>> per_thread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                const Clock::time_point begun = Clock::now();
                body(t, i);
                per_thread[t].push_back(Micros(Clock::now() - begun));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::vector<double>& times : per_thread)
        latencies.insert(latencies.end(), times.begin(), times.end());
}

bool BareReplace(const std::string& target, const std::string& temp, const PULIB::CByteBuffer& bytes) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data, bytes.size) == static_cast<ssize_t>(bytes.size);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp");
    std::string pattern = (work / "store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a folder in %s\n", work.c_str());
        return 2;
    }
    const fs::path root = pattern;
    ::setenv("VANTOR_PROGRAM_DIR", root.c_str(), 1);

    CSettingMgr& settings = CSettingMgr::GetInstance();
    settings.Init();
    for (int t = 0; t < kThreads; ++t)
        settings.SaveToolbarNode(
            "lang" + std::to_string(t),
            ImageNodeInfo{"https://cdn.example/pack.zip", "0123456789abcdef0123456789abcdef", "/p", "/i"});

    std::vector<double> store_times;
    std::vector<double> bare_times;
    std::vector<double> atomic_times;
    const std::string target = (root / "save/bare.dat").string();
    for (int round = 0; round < kRounds; ++round) {
        TimeThreads(store_times, [&](int t, int i) {
            settings.SaveToolbarNode(
                "lang" + std::to_string(t),
                ImageNodeInfo{"https://cdn.example/pack.zip", std::to_string(round * 1000 + i), "/p", "/i"});
        });
        // The same bytes the store wrote last.
        PULIB::CByteBuffer bytes;
        if (!PULIB::IEncryptedFile::ReadWholeFile(PULIB::Utf8ToWide((root / "save/setting.dat").string()),
                                                  bytes)) {
            std::fprintf(stderr, "cannot read setting.dat\n");
            return 2;
        }
        TimeThreads(bare_times, [&](int t, int) {
            if (!BareReplace(target, target + ".tmp" + std::to_string(t), bytes))
                std::fprintf(stderr, "bare replace failed\n");
        });
        TimeThreads(atomic_times, [&](int, int) {
            if (!PULIB::WriteFileAtomically(target, bytes.data, bytes.size))
                std::fprintf(stderr, "atomic write failed\n");
        });
    }

    const double store_median = Percentile(store_times, 0.5);
    const double store_p99 = Percentile(store_times, 0.99);
    const double bare_median = Percentile(bare_times, 0.5);
    const double bare_p99 = Percentile(bare_times, 0.99);
    const double median_ratio = store_median / bare_median;
    const double p99_ratio = store_p99 / bare_p99;
    std::printf("calls per phase: %d threads x %d calls x %d rounds\n", kThreads, kCallsPerThread, kRounds);
    std::printf("store save      median %9.1f us   p99 %9.1f us\n", store_median, store_p99);
    std::printf("bare replace    median %9.1f us   p99 %9.1f us\n", bare_median, bare_p99);
    std::printf(
        "atomic write    median %9.1f us   p99 %9.1f us   (PULIB::WriteFileAtomically, folder flushed)\n",
        Percentile(atomic_times, 0.5), Percentile(atomic_times, 0.99));
    std::printf("ratio           median %9.2f (goal <= 1.5)   p99 %9.2f (goal <= 3)\n", median_ratio,
                p99_ratio);

    std::error_code error;
    fs::remove_all(root, error);
    return median_ratio <= 1.5 && p99_ratio <= 3.0 ? 0 : 1;
}
