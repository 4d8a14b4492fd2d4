// duilib_window_bench: windows of the toolkit on an X server.
//
//   duilib_window_bench [--runs N] [--idle-seconds S] [--xvfb reset|noreset]
//
// 1. Exec to first frame: starts itself N times as a child that builds a 1340x752 skin from local files
//    (background image, 30 labels in Latin and CJK, 20 buttons with state images), shows the window and
//    reports through a pipe when the first frame is on screen. Goal: < 1 s (median and worst). The child
//    is the X server's only client (the parent never connects): with --xvfb the benchmark runs itself again
//    under "xvfb-run -a" on an Xvfb of its own, "reset" as Xvfb starts by default (it resets whenever its
//    last client leaves) or "noreset" (-noreset), so the two can be compared; a run then starts a second
//    after the previous one ended, once the reset its end caused is over.
// 2. Idle: a child shows the same window with a 300000 ms timer pending and runs the loop for S seconds
//    (10 by default). Goals: CPU < 1 % of one core, and no loop turn without a message, an event or a
//    timer (idle wakes = 0).
// Without DISPLAY it runs itself again under "xvfb-run -a".
#include <SDL.h>
#include <SDL_image.h>
#include <duilib/duilib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winmsg/loop.h>
#include <winmsg/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "xvfb_rerun.h"

extern char** environ;

namespace {

using namespace DuiLib;
namespace fs = std::filesystem;

constexpr UINT kQuit = WM_APP + 1;

bool SavePng(const fs::path& path, int w, int h, std::uint32_t argb) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) {
        return false;
    }
    SDL_FillRect(s, nullptr, argb);
    const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
}

// The skin and its images in a fresh folder.
bool WriteSkin(const fs::path& dir) {
    fs::create_directories(dir / "img");
    if (!SavePng(dir / "img/bg.png", 1340, 752, 0xFF203040) ||
        !SavePng(dir / "img/btn.png", 120, 36, 0xFF3070C0) ||
        !SavePng(dir / "img/btn_hot.png", 120, 36, 0xFF4080D0) ||
        !SavePng(dir / "img/btn_pushed.png", 120, 36, 0xFF2060B0)) {
        return false;
    }
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="1340,752" caption="0,0,0,48" sizebox="4,4,4,4">
  <Font id="0" name="DejaVu Sans" size="14" default="true"/>
  <VerticalLayout name="root" bkimage="img/bg.png" bkcolor="#FF203040">
    <HorizontalLayout height="48" bkcolor="#FF101820">
      <Label name="wnd_title" text="Launcher" width="300" textcolor="#FFFFFFFF"/>
      <Control/>
      <Button name="minbtn" width="48" normalimage="img/btn.png" hotimage="img/btn_hot.png"/>
      <Button name="closebtn" width="48" normalimage="img/btn.png" hotimage="img/btn_hot.png"/>
    </HorizontalLayout>
    <HorizontalLayout>
      <VerticalLayout width="400" inset="20,20,20,20" childpadding="4">
)";
    for (int i = 0; i < 30; ++i) {
        xml +=
            "        <Label height=\"18\" textcolor=\"#FFE0E0E0\" text=\"" +
            std::string(i % 2 ? "Announcement line " : "\xe5\x85\xac\xe5\x91\x8a\xe6\xa0\x87\xe9\xa2\x98 ") +
            std::to_string(i) + "\"/>\n";
    }
    xml += R"(      </VerticalLayout>
      <VerticalLayout inset="20,20,20,20" childpadding="8">
)";
    for (int row = 0; row < 4; ++row) {
        xml += "        <HorizontalLayout height=\"36\" childpadding=\"8\">\n";
        for (int col = 0; col < 5; ++col) {
            xml += "          <Button width=\"120\" text=\"Button " + std::to_string(row * 5 + col) +
                   "\" normalimage=\"img/btn.png\" hotimage=\"img/btn_hot.png\" "
                   "pushedimage=\"img/btn_pushed.png\"/>\n";
        }
        xml += "        </HorizontalLayout>\n";
    }
    xml += R"(      </VerticalLayout>
    </HorizontalLayout>
    <HorizontalLayout height="64" bkcolor="#FF101820">
      <Control/>
      <Button name="btn_play" width="220" text="PLAY" normalimage="img/btn.png" hotimage="img/btn_hot.png"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>
)";
    std::ofstream(dir / "main.xml") << xml;
    return true;
}

class BenchWindow : public WindowImplBase {
public:
    std::wstring_view GetWindowClassName() const override { return L"BenchWnd"; }
    CDuiString GetSkinFile() override { return L"main.xml"; }

protected:
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        if (msg == kQuit) {
            winmsg::PostQuitMessage(0);
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }
};

// CLOCK_MONOTONIC in milliseconds, the same clock in parent and child.
double MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The process's CPU time (all threads) in milliseconds.
double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Where a first-frame child spent its time: the monotonic clock (ms) at each phase's end, the parent's
// at posix_spawn, and the process's CPU time at each phase's end (less dependent on the machine's load).
struct Phases {
    double start = 0;
    double main = 0, display = 0, created = 0, frame = 0;
    double cpu_main = 0, cpu_display = 0, cpu_created = 0, cpu_frame = 0;
};

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Builds and shows the window, then either reports its first frame through `fd` and ends, or runs the
// idle measurement.
int RunChild(const std::string& mode, const fs::path& dir, int fd, int idle_seconds, double spawned) {
    Phases phases;
    phases.start = spawned;
    phases.main = MonotonicMs();
    phases.cpu_main = ProcessCpuMs();
    CPaintManagerUI::SetResourcePath(dir.wstring());
    if (IsHeadless()) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    phases.display = MonotonicMs();
    phases.cpu_display = ProcessCpuMs();
    BenchWindow w;
    if (w.Create(HWND{}, L"bench", WS_POPUP | WS_VISIBLE, 0) == HWND{}) {
        return 3;
    }
    w.CenterWindow();
    phases.created = MonotonicMs();
    phases.cpu_created = ProcessCpuMs();
    std::thread watcher;
    const HWND wnd = w.GetHWND();
    if (mode == "first-frame") {
        watcher = std::thread([&w, &phases, wnd, fd] {
            // Every 2 ms: finer polling costs the window's thread CPU time on a 2-core machine.
            while (w.GetPresentedFrames() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            phases.frame = MonotonicMs();
            phases.cpu_frame = ProcessCpuMs();
            (void)!::write(fd, &phases, sizeof phases);
            winmsg::PostMessage(wnd, kQuit, 0, 0);
        });
        CPaintManagerUI::MessageLoop();
        watcher.join();
        CPaintManagerUI::Term();
        return 0;
    }
    winmsg::SetTimer(wnd, 1, std::chrono::milliseconds(300000));
    LoopStats before{};
    double cpu_before = 0;
    std::atomic<bool> measuring{false};
    watcher = std::thread([&, wnd, idle_seconds] {
        while (w.GetPresentedFrames() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Let the first frame's aftermath (exposure, focus) settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        winmsg::PostMessage(wnd, WM_APP + 2, 0, 0);  // the loop samples its counters on this post
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        winmsg::PostMessage(wnd, kQuit, 0, 0);
    });
    auto start_sampler = [&] {
        before = GetLoopStats();
        cpu_before = CpuSeconds();
        measuring = true;
    };
    // Subclass the window: the start post samples the counters on the UI thread.
    winmsg::SetTargetProc(
        wnd,
        [&, old = winmsg::SetTargetProc(wnd, {})](HWND h, winmsg::MsgId id, WPARAM a, LPARAM b) -> LRESULT {
            if (id == WM_APP + 2) {
                start_sampler();
                return 0;
            }
            return old ? old(h, id, a, b) : winmsg::DefTargetProc(h, id, a, b);
        });
    CPaintManagerUI::MessageLoop();
    const LoopStats after = GetLoopStats();
    const double cpu = CpuSeconds() - cpu_before;
    watcher.join();
    CPaintManagerUI::Term();
    const double share = cpu / idle_seconds * 100.0;
    std::printf(
        "idle %d s with a 300000 ms timer: CPU %.3f s (%.3f %% of one core, goal < 1 %%), loop turns %llu, "
        "idle wakes %llu (goal 0)\n",
        idle_seconds, cpu, share, static_cast<unsigned long long>(after.turns - before.turns),
        static_cast<unsigned long long>(after.idle_wakes - before.idle_wakes));
    return share < 1.0 && after.idle_wakes == before.idle_wakes ? 0 : 1;
}

// With --xvfb: runs this benchmark again under "xvfb-run -a" on a server of its own, started with -noreset
// or without; returns once it runs there (the variable marks the second run).
void RerunUnderOwnXvfb(int argc, char** argv, const std::string& mode) {
    constexpr const char kMark[] = "DUILIB_WINDOW_BENCH_OWN_XVFB";
    if (std::getenv(kMark) != nullptr) {
        return;
    }
    ::setenv(kMark, "1", 1);
    std::string server = "-screen 0 1920x1080x24";
    if (mode == "noreset") {
        server += " -noreset";
    }
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            server.data()};
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::fprintf(stderr, "no xvfb-run (Debian package xvfb)\n");
    std::exit(2);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--child") {
        const int fd = argc >= 5 ? std::atoi(argv[4]) : -1;
        const int idle = argc >= 6 ? std::atoi(argv[5]) : 10;
        const double spawned = argc >= 7 ? std::atof(argv[6]) : 0;
        return RunChild(argv[2], argv[3], fd, idle, spawned);
    }
    int runs = 5;
    int idle_seconds = 10;
    std::string xvfb;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (a == "--idle-seconds") {
            idle_seconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (a == "--xvfb") {
            xvfb = argv[i + 1];
        }
    }
    if (!xvfb.empty() && xvfb != "reset" && xvfb != "noreset") {
        std::fprintf(stderr, "--xvfb takes reset or noreset\n");
        return 2;
    }
    if (!xvfb.empty()) {
        RerunUnderOwnXvfb(argc, argv, xvfb);
        std::printf("X server: an Xvfb of its own, %s\n",
                    xvfb == "reset" ? "resetting when its last client leaves" : "-noreset");
    }
    bench::RerunUnderXvfbWithoutDisplay(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("duilib_window_bench." + std::to_string(::getpid()));
    if (!WriteSkin(dir)) {
        std::fprintf(stderr, "cannot write the skin to %s\n", dir.c_str());
        return 2;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<double> times;
    std::vector<std::pair<double, Phases>> runs_seen;
    for (int r = 0; r < runs; ++r) {
        if (r > 0 && !xvfb.empty()) {
            // The previous child was the server's last client: a resetting server resets now.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            return 2;
        }
        const std::string fd_text = std::to_string(fds[1]);
        const double spawned = MonotonicMs();
        const std::string spawned_text = std::to_string(spawned);
        const char* args[] = {self.c_str(),    "--child", "first-frame",        dir.c_str(),
                              fd_text.c_str(), "0",       spawned_text.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
            return 2;
        }
        ::close(fds[1]);
        Phases phases;
        const bool got = ::read(fds[0], &phases, sizeof phases) == static_cast<ssize_t>(sizeof phases);
        const double ms = MonotonicMs() - spawned;
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!got) {
            std::fprintf(stderr, "run %d: no frame\n", r);
            return 1;
        }
        times.push_back(ms);
        runs_seen.emplace_back(ms, phases);
    }
    const double worst = *std::max_element(times.begin(), times.end());
    std::printf(
        "exec to first frame, 1340x752 skin, %d runs: median %.1f ms, worst %.1f ms (goal < 1000 ms)\n", runs,
        Median(times), worst);
    std::sort(runs_seen.begin(), runs_seen.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const Phases& p = runs_seen[runs_seen.size() / 2].second;
    std::printf(
        "  median run: exec to main %.1f ms, display %.1f ms, window and skin %.1f ms, first frame %.1f ms\n",
        p.main - p.start, p.display - p.main, p.created - p.display, p.frame - p.created);
    std::printf(
        "  its CPU time: to main %.1f ms, display %.1f ms, window and skin %.1f ms, first frame %.1f ms\n",
        p.cpu_main, p.cpu_display - p.cpu_main, p.cpu_created - p.cpu_display, p.cpu_frame - p.cpu_created);
    const std::string idle_text = std::to_string(idle_seconds);
    const char* idle_args[] = {self.c_str(), "--child",         "idle", dir.c_str(),
                               "-1",         idle_text.c_str(), nullptr};
    pid_t pid = 0;
    int idle_status = 1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(idle_args), environ) == 0) {
        ::waitpid(pid, &idle_status, 0);
    }
    fs::remove_all(dir);
    const bool idle_ok = WIFEXITED(idle_status) && WEXITSTATUS(idle_status) == 0;
    return worst < 1000.0 && idle_ok ? 0 : 1;
}
