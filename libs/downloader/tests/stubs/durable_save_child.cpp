// The downloading side of the kill-during-a-durable-save test, as a program of its own: the test process
// runs the publisher's threads, and a child forked from it could inherit a lock one of them held.
// Usage: durable_save_child <url> <target> <step> <signal fd>. Downloads <url> to <target>, pauses at the
// first progress (a pause saves the index durably), writes one byte to <signal fd> when the save reaches
// <step> and then waits to be killed. Ends with 3 when the step was never reached.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "downloader/downloader.h"
#include "slice_manager.h"

namespace {

int g_kill_step = 0;
int g_signal_fd = -1;

void StopAtStep(int step) {
    if (step == g_kill_step) {
        const char byte = 1;
        (void)!write(g_signal_fd, &byte, 1);
        for (;;) {
            pause();  // the test ends this process here
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace DOWNLOADER;
    if (argc != 5) {
        std::fprintf(stderr, "usage: durable_save_child <url> <target> <step> <signal fd>\n");
        return 2;
    }
    g_kill_step = std::atoi(argv[3]);
    g_signal_fd = std::atoi(argv[4]);
    Downloader::GlobalInit();
    SliceManager::SetDurableSaveHookForTesting(&StopAtStep);
    Downloader d;
    d.setThreadNum(4);
    d.setSlicePolicy(FIXED_SLICE_COUNT, 4);
    d.setVerboseOutput([](const std::string&) {});
    d.setErrorOutput([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    std::atomic<bool> paused{false};
    auto run = d.start(argv[1], argv[2], {},
                       [&](int64_t, int64_t done) {
                           if (done > 0 && !paused.exchange(true)) {
                               d.pause();
                           }
                       },
                       {});
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "the download neither paused nor ended in 60 s\n");
    } else {
        std::fprintf(stderr, "the download ended with %d before step %d\n", static_cast<int>(run.get()),
                     g_kill_step);
    }
    return 3;
}
