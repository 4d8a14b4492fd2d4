// starfall: the demo game that the demo's publisher hands out as a full package. It reads its level list
// from data/levels.json beside it, says what it found, and runs until it is asked to stop (SIGTERM or
// SIGINT) or until its play time is up: the first argument that is a number of seconds, else the number
// in STARFALL_SECONDS, else 10 seconds when the launcher started it (its "--name=value" options are
// there), else no limit. Exit 0, or 1 when its data is missing.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_stop && (seconds < 0 || std::chrono::steady_clock::now() < end)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("Starfall Frontier: bye\n");
    return 0;
}
