// starfall_assets: writes the demo game's sector files, so that the demo package is large enough for its
// download and install to show (tens of MiB in several files). Built and run at build time; the bytes are
// the same on every build (a fixed generator and seed) and do not compress, as real game assets would not.
//
//   starfall_assets OUT_DIR   ->   OUT_DIR/sector-1.pak ... sector-N.pak
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 4;
constexpr std::size_t kFileBytes = std::size_t{6} << 20;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: starfall_assets OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code error;
    std::filesystem::create_directories(out, error);
    std::uint64_t state = 0x5EC7042F1A2B3C4DULL;
    std::vector<std::uint64_t> block(1 << 16);
    for (int i = 1; i <= kFiles; ++i) {
        const std::filesystem::path path = out / ("sector-" + std::to_string(i) + ".pak");
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        for (std::size_t written = 0; written < kFileBytes; written += block.size() * sizeof(block[0])) {
            for (std::uint64_t& word : block) {
                // xorshift64*
                state ^= state >> 12;
                state ^= state << 25;
                state ^= state >> 27;
                word = state * 0x2545F4914F6CDD1DULL;
            }
            file.write(reinterpret_cast<const char*>(block.data()),
                       static_cast<std::streamsize>(block.size() * sizeof(block[0])));
        }
        if (!file) {
            std::fprintf(stderr, "starfall_assets: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
