// Speed of the repair check: CGameVerOperator::AssignOperationList hashes every file of a game folder
// against its ver.dat. Compared in one run, over the same files with the page cache warm, with
// "md5sum" in one process and with "find -print0 | xargs -0 -P<cores> -n 64 md5sum" (one md5sum per
// core; -n makes xargs hand out the files in batches, so the processes run side by side).
//
//   repair_check_bench [WORK_FOLDER [MIB [FILES]]]      (default /var/tmp, 2048 MiB, 10,000 files)
//
// The folder holds FILES files of pseudo-random bytes whose sizes vary around MIB / FILES, spread over
// nested folders; every file matches its record, so the check reads all of them. Each of the three runs
// takes the best of three rounds. Prints the throughput of each; goal: the check reaches at least the
// throughput of one md5sum (exit status 0), and aims near the parallel run.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pulib/md5.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_stores.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;
using Clock = std::chrono::steady_clock;

std::string HexOf(const unsigned char digest[16]) {
    char hex[PULIB::kMd5HexBufferSize];
    PULIB::Md5DigestToHex(digest, hex);
    return hex;
}

// Writes the game folder and its ver.dat; the bytes written.
std::int64_t WriteGame(const fs::path& game, std::int64_t total_bytes, int files) {
    nlohmann::json data = nlohmann::json::array();
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<char> buffer;
    std::int64_t written = 0;
    const std::int64_t average = std::max<std::int64_t>(1, total_bytes / files);
    for (int i = 0; i < files; ++i) {
        // Sizes from half to one and a half times the average.
        const std::int64_t size = average / 2 + static_cast<std::int64_t>((i * 7919ull) % (average + 1));
        buffer.resize(static_cast<std::size_t>(size));
        for (std::size_t b = 0; b + 8 <= buffer.size(); b += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(buffer.data() + b, &state, 8);
        }
        char relative[64];
        std::snprintf(relative, sizeof relative, "pack%02d/sub%03d/file_%06d.bin", i % 17, i % 101, i);
        const fs::path path = game / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(size));
        unsigned char digest[16];
        PULIB::Md5Buffer(buffer.data(), static_cast<unsigned>(size), digest);
        std::string listed = relative;
        std::replace(listed.begin(), listed.end(), '/', '\\');
        data.push_back({{"path", listed}, {"md5", HexOf(digest)}, {"size", size}});
        written += size;
    }
    const nlohmann::json list = {{"version", "1.0"}, {"ver_code", "1"}, {"data", data}};
    std::ofstream(game / "ver.dat", std::ios::binary) << list.dump();
    return written;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best time of a shell command over the game folder; negative when it failed.
double TimeShell(const std::string& command) {
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return -1;
        best = std::min(best, Seconds(start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp");
    const std::int64_t mib = argc > 2 ? std::atoll(argv[2]) : 2048;
    const int files = argc > 3 ? std::atoi(argv[3]) : 10000;
    if (mib <= 0 || files <= 0) {
        std::fprintf(stderr, "usage: repair_check_bench [WORK_FOLDER [MIB [FILES]]]\n");
        return 3;
    }
    const fs::path work = base / ("repair_check_bench." + std::to_string(getpid()));
    const fs::path game = work / "games" / "game";
    const std::int64_t bytes = WriteGame(game, mib << 20, files);

    auto stores = std::make_shared<um::FakeUpgradeStores>((work / "app").wstring());
    stores->Edit([&](um::FakeStoreValues& values) { values.game_path = game.wstring(); });
    um::SetUpgradeStores(stores);

    const std::string in_game = "cd '" + game.string() + "' && find . -name '*.bin' -print0 | xargs -0 ";
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Warms the page cache.
    if (TimeShell(in_game + "cat > /dev/null") < 0) {
        std::fprintf(stderr, "reading the folder failed\n");
        fs::remove_all(work);
        return 2;
    }

    double check = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        um::CGameVerOperator op;
        const auto start = Clock::now();
        if (!op.AssignOperationList((game / "ver.dat").wstring(), nullptr) || !op.GetDiffFiles().empty()) {
            std::fprintf(stderr, "the check failed or found differences\n");
            fs::remove_all(work);
            return 2;
        }
        check = std::min(check, Seconds(start));
    }
    const double single = TimeShell(in_game + "md5sum > /dev/null");
    const double parallel = TimeShell(in_game + "-P" + std::to_string(cores) + " -n 64 md5sum > /dev/null");
    um::SetUpgradeStores(nullptr);
    fs::remove_all(work);
    if (single < 0 || parallel < 0) {
        std::fprintf(stderr, "md5sum failed\n");
        return 2;
    }

    const double mb = static_cast<double>(bytes) / (1 << 20);
    std::printf("%d files, %.0f MiB, %u cores, page cache warm, best of %d\n", files, mb, cores, kRounds);
    std::printf("repair check              %8.2f s  %8.1f MiB/s\n", check, mb / check);
    std::printf("md5sum                    %8.2f s  %8.1f MiB/s\n", single, mb / single);
    std::printf("xargs -P%-3u md5sum        %8.2f s  %8.1f MiB/s\n", cores, parallel, mb / parallel);
    const bool met = check <= single;
    std::printf("goal (at least one md5sum's throughput): %s; %.0f %% of the parallel run\n",
                met ? "met" : "MISSED", 100.0 * parallel / check);
    return met ? 0 : 1;
}
