// starfall: the demo game that the demo's publisher hands out as a full package. It reads its level list
// from data/levels.json beside it, says what it found, and runs until it is asked to stop (SIGTERM or
// SIGINT, or its window is closed) or until its play time is up: the first argument that is a number of
// seconds, else the number in STARFALL_SECONDS, else 10 seconds when the launcher started it (its
// "--name=value" options are there), else no limit.
//
// With a display it opens a window of its own (SDL2, painted with cairo): the game's title, a star field
// drawn from data/starfield.pak, the number of sectors and the seconds left, so that play is visible.
// Without a display (or with STARFALL_NO_WINDOW set) it runs in the terminal only. Exit 0, or 1 when its data
// is missing.
#include <SDL.h>
#include <cairo.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

constexpr int kWidth = 800;
constexpr int kHeight = 450;

struct Star {
    double x, y, size, light;
};

// The star field: positions and brightness taken from the game's own art file, so a damaged install shows.
std::vector<Star> StarsFrom(const std::filesystem::path& art) {
    std::vector<Star> stars;
    std::ifstream in(art, std::ios::binary);
    unsigned char bytes[4];
    while (stars.size() < 240 && in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        stars.push_back({bytes[0] / 255.0 * kWidth, bytes[1] / 255.0 * kHeight, 0.5 + bytes[2] / 110.0,
                         0.35 + bytes[3] / 400.0});
    }
    return stars;
}

void Paint(cairo_t* cr, const std::vector<Star>& stars, std::size_t sectors, long seconds_left, double t) {
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, kHeight);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.03, 0.02, 0.10);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.10, 0.05, 0.22);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);

    for (const Star& s : stars) {
        const double twinkle = 0.75 + 0.25 * std::sin(t * 2.0 + s.x);
        cairo_set_source_rgba(cr, 1, 1, 0.9, s.light * twinkle);
        cairo_arc(cr, std::fmod(s.x + t * 6.0 * s.size, kWidth), s.y, s.size, 0, 2 * M_PI);
        cairo_fill(cr);
    }

    // The planet.
    cairo_pattern_t* planet = cairo_pattern_create_radial(590, 300, 10, 620, 330, 130);
    cairo_pattern_add_color_stop_rgb(planet, 0, 0.98, 0.72, 0.24);
    cairo_pattern_add_color_stop_rgb(planet, 1, 0.45, 0.12, 0.30);
    cairo_set_source(cr, planet);
    cairo_arc(cr, 620, 330, 120, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(planet);

    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr, 0.96, 0.72, 0.24);
    cairo_set_font_size(cr, 44);
    cairo_move_to(cr, 40, 90);
    cairo_show_text(cr, "Starfall Frontier");

    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.98);
    cairo_set_font_size(cr, 22);
    cairo_move_to(cr, 42, 130);
    cairo_show_text(cr, (std::to_string(sectors) + " sectors ready").c_str());
    cairo_move_to(cr, 42, 400);
    const std::string left = seconds_left < 0 ? std::string("playing until stopped")
                                              : std::to_string(seconds_left) + " seconds left";
    cairo_show_text(cr, left.c_str());
}

// The window while the game plays; none when there is no display to open it on.
class GameWindow {
public:
    GameWindow() {
        if (std::getenv("STARFALL_NO_WINDOW") != nullptr)
            return;
        // The window surface is painted in software: no GL context (a virtual X server may never answer one).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            return;
        window_ = SDL_CreateWindow("Starfall Frontier", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   kWidth, kHeight, SDL_WINDOW_SHOWN);
        if (window_ == nullptr) {
            std::fprintf(stderr, "starfall: no window: %s\n", SDL_GetError());
            SDL_Quit();
            return;
        }
        // Shown and raised explicitly: without a window manager the creation flag alone may leave it
        // unmapped.
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    }
    ~GameWindow() {
        if (surface_ != nullptr)
            cairo_surface_destroy(surface_);
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
            SDL_Quit();
        }
    }
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    bool open() const { return window_ != nullptr; }

    // Paints a frame; false once the player closed the window.
    bool Frame(const std::vector<Star>& stars, std::size_t sectors, long seconds_left, double t) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                return false;
        }
        cairo_t* cr = cairo_create(surface_);
        Paint(cr, stars, sectors, seconds_left, t);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
        SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(
            cairo_image_surface_get_data(surface_), kWidth, kHeight, 32,
            cairo_image_surface_get_stride(surface_), SDL_PIXELFORMAT_ARGB8888);
        if (SDL_Surface* screen = SDL_GetWindowSurface(window_); frame != nullptr && screen != nullptr) {
            SDL_BlitSurface(frame, nullptr, screen, nullptr);
            SDL_UpdateWindowSurface(window_);
        }
        SDL_FreeSurface(frame);
        return true;
    }

private:
    SDL_Window* window_ = nullptr;
    cairo_surface_t* surface_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::ifstream levels(self.parent_path() / "data" / "levels.json");
    if (!levels) {
        std::fprintf(stderr, "starfall: data/levels.json is missing; repair the game in the launcher\n");
        return 1;
    }
    std::stringstream text;
    text << levels.rdbuf();
    std::size_t count = 0;
    for (std::size_t at = text.str().find("\"id\""); at != std::string::npos;
         at = text.str().find("\"id\"", at + 1)) {
        ++count;
    }
    std::printf("Starfall Frontier: %zu sectors ready\n", count);
    std::fflush(stdout);

    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    long seconds = -1;
    bool from_launcher = false;
    for (int i = 1; i < argc && seconds < 0; ++i) {
        char* end = nullptr;
        const long value = std::strtol(argv[i], &end, 10);
        if (end != argv[i] && *end == 0 && value >= 0) {
            seconds = value;
        }
        from_launcher = from_launcher || std::string(argv[i]).rfind("--", 0) == 0;
    }
    if (const char* env = std::getenv("STARFALL_SECONDS"); seconds < 0 && env && *env) {
        seconds = std::strtol(env, nullptr, 10);
    }
    if (seconds < 0 && from_launcher) {
        seconds = 10;
    }
    std::printf("Starfall Frontier: playing %s\n", seconds < 0 ? "until stopped" : "for a while");
    std::fflush(stdout);

    GameWindow window;
    const std::vector<Star> stars =
        window.open() ? StarsFrom(self.parent_path() / "data" / "starfield.pak") : std::vector<Star>();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (!g_stop && (seconds < 0 || std::chrono::steady_clock::now() < end)) {
        if (window.open()) {
            const auto now = std::chrono::steady_clock::now();
            const long left =
                seconds < 0 ? -1
                            : static_cast<long>(std::ceil(std::chrono::duration<double>(end - now).count()));
            if (!window.Frame(stars, count, left, std::chrono::duration<double>(now - start).count()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::printf("Starfall Frontier: bye\n");
    return 0;
}
