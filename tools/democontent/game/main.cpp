// starfall: the demo game that the demo's publisher hands out as a full package. It reads its level list
// from data/levels.json beside it, says what it found, and runs until it is asked to stop (SIGTERM or
// SIGINT) or, with a number of seconds as its argument, until that time is up. Exit 0, or 1 when its data
// is missing.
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
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_stop && (seconds < 0 || std::chrono::steady_clock::now() < end)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("Starfall Frontier: bye\n");
    return 0;
}
