// The floor of an animated background: a window of the frames' size that shows the frames
// FOLDER/launcher_bg_frame1.png .. launcher_bg_frameN.png in a loop at FPS frames a second, each decoded by
// the toolkit's decoder (libdeflate for these PNGs) into one kept surface, copied into the SDL window
// surface and presented, nothing else: no window toolkit, no composition, no cache, no second thread. It
// runs until SIGTERM or SIGINT; run.sh measures its CPU and memory.
//
//   launcher_idle_floor FOLDER COUNT FPS
#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "image_decode.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// Copies the decoded frame into the window surface (XRGB, as the launcher presents its painted pixels).
void Present(const DuiLib::TImageInfo& frame, SDL_Surface* target) {
    const unsigned char* pixels = cairo_image_surface_get_data(frame.surface);
    const int stride = cairo_image_surface_get_stride(frame.surface);
    for (int y = 0; y < target->h && y < frame.nY; ++y) {
        std::memcpy(static_cast<unsigned char*>(target->pixels) + std::size_t(y) * target->pitch,
                    pixels + std::size_t(y) * stride, std::size_t(std::min(target->w, frame.nX)) * 4);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: launcher_idle_floor FOLDER COUNT FPS\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    const int fps = std::atoi(argv[3]);
    if (count < 1 || fps < 1) {
        std::fprintf(stderr, "launcher_idle_floor: COUNT and FPS must be at least 1\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    DuiLib::detail::DecodeBuffers buffers;
    std::string error;
    std::unique_ptr<DuiLib::TImageInfo> image =
        DuiLib::detail::LoadImageFile(folder + "/launcher_bg_frame1.png", 0, error, nullptr, &buffers);
    if (!image) {
        std::fprintf(stderr, "launcher_idle_floor: the first frame in %s: %s\n", folder.c_str(),
                     error.c_str());
        return 1;
    }
    const int width = image->nX;
    const int height = image->nY;
    // The window surface as the toolkit has it: plain X11 shared memory, no renderer behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "launcher_idle_floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("launcher_idle_floor", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_BORDERLESS);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface || surface->format->BytesPerPixel != 4) {
        std::fprintf(stderr, "launcher_idle_floor: no 32-bit window surface: %s\n", SDL_GetError());
        return 1;
    }
    const Uint64 period = SDL_GetPerformanceFrequency() / Uint64(fps);
    Uint64 due = SDL_GetPerformanceCounter();
    int frame = 0;
    while (!g_stop) {
        const Uint64 now = SDL_GetPerformanceCounter();
        if (now < due) {
            const int wait_ms = int((due - now) * 1000 / SDL_GetPerformanceFrequency()) + 1;
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, wait_ms) && event.type == SDL_QUIT) {
                break;
            }
            continue;
        }
        due += period;
        frame = frame % count + 1;
        const std::string path = folder + "/launcher_bg_frame" + std::to_string(frame) + ".png";
        image = DuiLib::detail::LoadImageFile(path, 0, error, std::move(image), &buffers);
        if (!image) {
            std::fprintf(stderr, "launcher_idle_floor: frame %d: %s\n", frame, error.c_str());
            return 1;
        }
        Present(*image, surface);
        SDL_UpdateWindowSurface(window);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
