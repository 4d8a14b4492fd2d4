// The animated home background of the main window, headless at 1340 x 752.
//
// Lays out, in a fresh folder below the work folder given as the only argument (default /tmp), a program
// folder with 10 frames "launcher_bg_frame<N>.png" (a detailed sky, different in each frame) and the
// settings record of an animation at 25 frames per second. Then measures
//   - one frame step of the window: the frame timer's tick (fake clock) sets the next frame, and the window
//     repaints (the frame decoded, the old one freed, the window painted), median of many steps;
//   - decoding the same PNG with cairo and painting it on a 1340 x 752 surface, median of as many runs;
//   - the ratio of the two (goal <= 1.5);
//   - the resident memory after 10 steps and after 1,000 (goal: no growth beyond a frame or two).
// Prints the results and whether each goal is met. Everything is removed at the end.

#include <cairo.h>
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_option.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "ui/launcher_wnd.h"
#include "winmsg/loop.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace DuiLib;

namespace {

constexpr int kWidth = 1340;
constexpr int kHeight = 752;
constexpr int kFrames = 10;
constexpr int kRuns = 200;

void WriteFrame(const fs::path& path, int index) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, kHeight);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.09, 0.07, 0.25);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.20, 0.11, 0.36);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    unsigned seed = 7;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245 + 12345;
        const double x = (seed >> 8) % kWidth;
        seed = seed * 1103515245 + 12345;
        const double y = (seed >> 8) % kHeight;
        cairo_set_source_rgba(cr, 1, 1, 0.9, 0.3 + 0.7 * std::fabs(std::sin(i + index * 0.6)));
        cairo_arc(cr, x, y, 1.2, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.95, 0.5, 0.3);
    cairo_arc(cr, 200 + index * 90, 300, 120, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void Pump() {
    winmsg::Message message;
    while (winmsg::PeekMessage(&message)) {
        winmsg::DispatchMessage(message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work =
        fs::path(argc > 1 ? argv[1] : "/tmp") / ("home_background_bench." + std::to_string(getpid()));
    const fs::path frames = work / "program" / "temp" / "launcher" / "1" / "frames";
    fs::create_directories(frames);
    fs::create_directories(work / "program" / "skin");
    for (int i = 1; i <= kFrames; ++i) {
        WriteFrame(frames / ("launcher_bg_frame" + std::to_string(i) + ".png"), i);
    }
    setenv("VANTOR_PROGRAM_DIR", (work / "program").c_str(), 1);
    std::ofstream(work / "program" / "skin" / "launcher.xml")
        << "<Window size=\"1340,752\"><VerticalLayout name=\"root\"/></Window>";

    auto now = std::make_shared<std::atomic<long long>>(1000);
    winmsg::SetThreadClock([now] { return std::chrono::milliseconds(now->load()); });
    SetDisplayMode(DisplayMode::Headless);
    SetTrayHost(std::make_shared<FakeTrayHost>());  // never the person's session bus
    CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide((work / "program").string()) + L"/");
    CResourceManager::GetInstance()->LoadResource(
        LR"(<Res><Xml id="XML_LAUNCHER" path="skin/launcher.xml"/></Res>)");

    auto options = std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    options->SetLanguage("en");
    CachedResInfo info;
    info.display_mode_ = 1;
    info.frames_ = 25;
    info.frames_count_ = kFrames;
    info.path_ = (frames / "launcher_bg_frame1.png").string();
    CSettingMgr::GetInstance().SaveBgImgInfo("en", info);

    auto wnd = std::make_shared<GAMELAUNCHER::CLauncherWnd>(options, GAMELAUNCHER::LauncherWndHost{});
    wnd->Create(HWND{}, L"", WS_POPUP, 0);
    Pump();
    CCairoPainter painter(wnd->GetPaintManager());
    const auto step = [&] {
        *now += wnd->GetFramePeriod();
        Pump();
        wnd->GetPaintManager().RunLoopTurnWork();
        painter.PaintDirty();
    };
    if (!wnd->IsFrameTimerRunning()) {
        std::fprintf(stderr, "the animation did not start\n");
        return 1;
    }

    for (int i = 0; i < 10; ++i) {
        step();
    }
    const long after10 = ResidentKiB();
    std::vector<double> window_ms;
    for (int i = 10; i < 1000; ++i) {
        const auto t0 = Clock::now();
        step();
        if (i < 10 + kRuns) {
            window_ms.push_back(Ms(Clock::now() - t0));
        }
    }
    const long after1000 = ResidentKiB();

    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    std::vector<double> cairo_ms;
    for (int i = 0; i < kRuns; ++i) {
        const fs::path png = frames / ("launcher_bg_frame" + std::to_string(i % kFrames + 1) + ".png");
        const auto t0 = Clock::now();
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        cairo_t* cr = cairo_create(target);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(image);
        cairo_ms.push_back(Ms(Clock::now() - t0));
    }
    cairo_surface_destroy(target);

    const double w = Median(window_ms);
    const double c = Median(cairo_ms);
    const double frame_kib = kWidth * kHeight * 4 / 1024.0;
    std::printf("frame step in the window   %8.2f ms (median of %d)\n", w, kRuns);
    std::printf("cairo decode and paint     %8.2f ms (median of %d)\n", c, kRuns);
    std::printf("ratio                      %8.2f  goal <= 1.5: %s\n", w / c,
                w / c <= 1.5 ? "met" : "NOT met");
    std::printf("resident after 10 steps    %8ld KiB\n", after10);
    std::printf("resident after 1000 steps  %8ld KiB  growth %ld KiB, goal <= 2 frames (%.0f KiB): %s\n",
                after1000, after1000 - after10, 2 * frame_kib,
                after1000 - after10 <= 2 * frame_kib ? "met" : "NOT met");

    DestroyWindow(wnd->GetHWND());
    Pump();
    wnd.reset();
    SetTrayHost(nullptr);
    CPaintManagerUI::Term();
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
