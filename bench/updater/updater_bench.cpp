// updater_bench URL TARGET SIZE MD5: downloads URL to TARGET with the downloader set up as the updater window
// sets it up for the installer (ConfigureInstallerDownload: one connection, MD5 verified, exact size) and
// prints "result=<code> seconds=<wall seconds>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "downloader/downloader.h"
#include "updater/update_wnd.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: updater_bench URL TARGET SIZE MD5\n");
        return 2;
    }
    DOWNLOADER::Downloader::GlobalInit();
    UpdateWndConfig config;
    config.pack_size = std::atoll(argv[3]);
    config.pack_md5 = argv[4];
    DOWNLOADER::Downloader downloader;
    ConfigureInstallerDownload(downloader, config);
    const auto start = std::chrono::steady_clock::now();
    const int result = downloader.start(argv[1], argv[2], nullptr, nullptr, nullptr).get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("result=%d seconds=%.3f\n", result, seconds);
    DOWNLOADER::Downloader::GlobalUnInit();
    return result == 0 ? 0 : 1;
}
