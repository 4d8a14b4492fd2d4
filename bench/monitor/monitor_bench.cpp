// The time of one pass of ProcessMonitor (list the processes, apply the adoption rule, prune) against
// "ps -e -o pid=,ppid=" on the same process table.
//
// Brings the table to about the number of processes given as the only argument (default 2000) with
// sleeping children of this program (each ends with it, and after 120 s at the latest), then lets a
// monitor poll without a pause for 30 passes and times "ps" 15 times with its output thrown away. Prints
// the median of each and their ratio; the goal is a pass in at most 0.25 of the time of "ps". Exit status
// 0 when the goal is met, 1 when not, 2 when the table could not be built.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/process_monitor.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double MedianMs(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::size_t CountProcesses() {
    std::vector<ProcessEntry> entries;
    ProcessMonitor::ScanProcesses(&entries);
    return entries.size() + 1;  // the scan leaves this program out
}

// A child that sleeps until this program ends (or 120 s have passed).
pid_t StartSleeper(pid_t parent) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(0);
        }
        alarm(120);
        for (;;) {
            pause();
        }
    }
    return pid;
}

double TimePsMs() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("ps"), const_cast<char*>("-e"), const_cast<char*>("-o"),
                    const_cast<char*>("pid=,ppid="), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Times passes of a monitor that polls without a pause: the time from the start of one pass to the start
// of the next is one whole pass.
std::vector<double> TimeMonitorPasses(std::uint32_t root, int passes) {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Clock::time_point> starts;
    ProcessMonitor monitor([&](std::vector<ProcessEntry>* entries) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            starts.push_back(Clock::now());
        }
        done.notify_all();
        return ProcessMonitor::ScanProcesses(entries);
    });
    monitor.SetCallback(nullptr, 0);
    monitor.StartMonitor(root, L"/nonexistent/game");
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return starts.size() > static_cast<std::size_t>(passes); });
    }
    monitor.Stop();
    std::vector<double> times;
    for (int i = 1; i <= passes; ++i) {
        times.push_back(std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    if (wanted <= 0 || wanted > 10000) {
        std::fprintf(stderr, "usage: monitor_bench [processes, 1 to 10000]\n");
        return 2;
    }
    const pid_t self = getpid();
    std::vector<pid_t> sleepers;
    const std::size_t before = CountProcesses();
    for (std::size_t n = before; n < static_cast<std::size_t>(wanted); ++n) {
        const pid_t pid = StartSleeper(self);
        if (pid < 0) {
            std::perror("fork");
            break;
        }
        sleepers.push_back(pid);
    }
    const std::size_t table = CountProcesses();
    std::printf("processes: %zu (%zu sleepers started)\n", table, sleepers.size());

    int result = 2;
    if (!sleepers.empty() || table >= static_cast<std::size_t>(wanted)) {
        const std::uint32_t root =
            sleepers.empty() ? static_cast<std::uint32_t>(getppid()) : sleepers.front();
        const double pass = MedianMs(TimeMonitorPasses(root, 30));
        std::vector<double> ps_times;
        for (int i = 0; i < 15; ++i) {
            const double t = TimePsMs();
            if (t >= 0) {
                ps_times.push_back(t);
            }
        }
        if (ps_times.empty()) {
            std::fprintf(stderr, "ps could not be run\n");
        } else {
            const double ps = MedianMs(ps_times);
            const double ratio = pass / ps;
            std::printf(
                "monitor pass: %.3f ms (median of 30)\nps -e -o pid=,ppid=: %.3f ms (median of 15)\n"
                "ratio: %.3f (goal: at most 0.25) %s\n",
                pass, ps, ratio, ratio <= 0.25 ? "met" : "NOT met");
            result = ratio <= 0.25 ? 0 : 1;
        }
    }
    for (pid_t pid : sleepers) {
        kill(pid, SIGKILL);
    }
    for (pid_t pid : sleepers) {
        waitpid(pid, nullptr, 0);
    }
    return result;
}
