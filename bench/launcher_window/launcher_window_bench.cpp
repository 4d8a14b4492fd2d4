// launcher_window_bench: exec of the launcher program to the first painted frame of its main window.
//
//   launcher_window_bench [--runs N]
//
// Lays out the demo content (tools/democontent) from this build in a temp folder, serves its publisher root
// over HTTPS on loopback with the SDK routes of its sdk.json (the local services), then starts
// vantorLauncher N times from the program folder. Each run is timed from just before the exec to the moment
// the X server shows the painted window (a mapped top-level window of the skin's size whose pixels are no
// longer all black), read back by polling the screen every 2 ms; the launcher is then ended with SIGTERM.
// Goal: < 1 s (median and worst). Prints the load average beside the times, since the machine is shared.
// Without DISPLAY it runs itself again under "xvfb-run -a".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "democontent/run_generator.h"
#include "publisher/server.h"
#include "sdkservice/sdk_service.h"
#include "xvfb_rerun.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// True once a mapped top-level window of at least 1340x752 shows a pixel other than black on a sparse grid.
bool WindowPainted(Display* dpy) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool painted = false;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) == 0) {
        return false;
    }
    for (unsigned int i = 0; i < count && !painted; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, children[i], &a) == 0 || a.map_state != IsViewable || a.width < 1340 ||
            a.height < 752) {
            continue;
        }
        XImage* image = XGetImage(dpy, children[i], 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            continue;
        }
        for (int y = 8; y < a.height && !painted; y += 16) {
            for (int x = 8; x < a.width && !painted; x += 16) {
                painted = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
            }
        }
        XDestroyImage(image);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return painted;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    bench::RerunUnderXvfbWithoutDisplay(argc, argv);
    const char* display = std::getenv("DISPLAY");
    const fs::path dir = fs::temp_directory_path() / ("launcher_window_bench." + std::to_string(::getpid()));
    const fs::path out = dir / "demo";
    fs::create_directories(out / "publisher");
    publisher::Server server;
    std::string error;
    if (!server.Start({.root = out / "publisher", .tls = true}, &error)) {
        std::fprintf(stderr, "the publisher did not start: %s\n", error.c_str());
        return 2;
    }
    std::string base = server.Url("/");
    base.pop_back();
    sdkservice::ServiceOptions sdk_options;
    if (democontent::RunGenerator(out, base, false) != 0 ||
        !sdkservice::LoadServiceOptions(out / "services/sdk.json", sdk_options, error)) {
        std::fprintf(stderr, "the demo content could not be laid out %s\n", error.c_str());
        fs::remove_all(dir);
        return 2;
    }
    sdkservice::SdkService sdk(sdk_options);
    sdk.Install(server);
    const fs::path program = out / "program";
    fs::copy_file(server.ca_file(), program / "resource/cer/cacert.pem",
                  fs::copy_options::overwrite_existing);
    const std::string exe = (program / "vantorLauncher").string();

    Display* dpy = XOpenDisplay(display);
    if (dpy == nullptr) {
        std::fprintf(stderr, "cannot open display %s\n", display);
        return 2;
    }
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        // A fresh home for each run: every start is a first start of the program folder's user.
        const fs::path home = dir / ("home" + std::to_string(r));
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        const std::vector<std::string> own{
            "VANTOR_PROGRAM_DIR=" + program.string(), "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "VANTOR_REGISTRY_DIR=" + (home / "registry").string(),
            // No session bus: the tray icon stays off the person's desktop.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string()};
        std::vector<std::string> env = own;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(own.begin(), own.end(),
                             [&](const std::string& o) { return o.rfind(name, 0) == 0; })) {
                env.push_back(entry);
            }
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const auto start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            if (std::freopen((dir / "launcher.log").c_str(), "a", stdout) != nullptr) {
                ::dup2(::fileno(stdout), 2);
            }
            char* args[] = {const_cast<char*>(exe.c_str()), nullptr};
            ::execve(exe.c_str(), args, envp.data());
            ::_exit(127);
        }
        bool painted = false;
        while (!painted && Clock::now() - start < std::chrono::seconds(30)) {
            painted = WindowPainted(dpy);
            if (!painted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!painted) {
            std::fprintf(stderr, "run %d: no painted window within 30 s; see %s\n", r,
                         (dir / "launcher.log").c_str());
            XCloseDisplay(dpy);
            return 1;
        }
        times.push_back(ms);
    }
    XCloseDisplay(dpy);
    server.Stop();
    fs::remove_all(dir);
    std::sort(times.begin(), times.end());
    const double worst = times.back();
    std::printf(
        "launcher exec to first painted frame, demo content, local services, %d runs: median %.1f ms, worst "
        "%.1f ms (goal < 1000 ms); load average %s\n",
        runs, times[times.size() / 2], worst, LoadAverage().c_str());
    return worst < 1000.0 ? 0 : 1;
}
