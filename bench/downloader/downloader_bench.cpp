// One download with the downloader, for run_bench.sh.
//
//   downloader_bench fetch URL TARGET SLICES [KILL_PERCENT]
//     Downloads URL to TARGET in SLICES slices over as many connections, with the default disk cache
//     (20 MiB) and no expected hash (the size is checked). Prints one line
//       result=CODE seconds=S bytes=N peak_rss_kib=K
//     With KILL_PERCENT the process kills itself with SIGKILL once that share of the file has been written to
//     the temporary file (TARGET.tmp, watched every millisecond by its allocated blocks, which grow as the
//     sparse file is written), after printing "killed downloaded=N" (the bytes written so far).
//   downloader_bench kept TARGET
//     Prints "kept=N": the bytes that the resume index beside TARGET records as already in the file.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "downloader/downloader.h"
#include "resume_index.h"

namespace {

int Fetch(const std::string& url, const std::string& target, int slices, int kill_percent) {
    DOWNLOADER::Downloader::GlobalInit();
    DOWNLOADER::Downloader d;
    d.setVerboseOutput([](const std::string&) {});
    d.setErrorOutput([](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); });
    d.setThreadNum(slices);
    d.setSlicePolicy(DOWNLOADER::FIXED_SLICE_COUNT, slices);
    std::jthread killer;
    if (kill_percent > 0) {
        const std::string temp = target + ".tmp";
        killer = std::jthread([temp, kill_percent](std::stop_token stop) {
            while (!stop.stop_requested()) {
                struct stat info {};
                if (stat(temp.c_str(), &info) == 0 && info.st_size > 0) {
                    const long long written = static_cast<long long>(info.st_blocks) * 512;
                    if (written * 100 >= static_cast<long long>(info.st_size) * kill_percent) {
                        printf("killed downloaded=%lld\n", written);
                        fflush(stdout);
                        kill(getpid(), SIGKILL);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    const auto begun = std::chrono::steady_clock::now();
    const DOWNLOADER::Result result = d.start(url, target, {}, {}, {}).get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    FILE* file = fopen(target.c_str(), "rb");
    long long bytes = -1;
    if (file != nullptr) {
        fseeko(file, 0, SEEK_END);
        bytes = static_cast<long long>(ftello(file));
        fclose(file);
    }
    printf("result=%d seconds=%.3f bytes=%lld peak_rss_kib=%ld\n", static_cast<int>(result), seconds, bytes,
           usage.ru_maxrss);
    DOWNLOADER::Downloader::GlobalUnInit();
    return result == DOWNLOADER::SUCCESSED ? 0 : 1;
}

int Kept(const std::string& target) {
    std::string bytes;
    DOWNLOADER::ResumeIndex index;
    std::string error;
    if (!DOWNLOADER::ReadResumeIndexFile(target + ".dlindex", bytes) ||
        DOWNLOADER::DecodeResumeIndex(bytes, index, error) != DOWNLOADER::IndexDecodeResult::kOk) {
        fprintf(stderr, "no readable resume index beside %s %s\n", target.c_str(), error.c_str());
        return 1;
    }
    long long kept = 0;
    for (const auto& slice : index.slices) {
        kept += slice.capacity;
    }
    printf("kept=%lld\n", kept);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fetch" && (argc == 5 || argc == 6)) {
        return Fetch(argv[2], argv[3], atoi(argv[4]), argc == 6 ? atoi(argv[5]) : 0);
    }
    if (mode == "kept" && argc == 3) {
        return Kept(argv[2]);
    }
    fprintf(stderr,
            "usage: downloader_bench fetch URL TARGET SLICES [KILL_PERCENT]\n"
            "       downloader_bench kept TARGET\n");
    return 2;
}
