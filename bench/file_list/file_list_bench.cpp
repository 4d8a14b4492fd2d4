// Cost of planning a file-difference upgrade: CGameVerOperator::CalcDifference on an installed and a new
// ver.dat, then AssignDownloadItemList over its diff list, for 10,000 and for 100,000 files.
//
//   file_list_bench [WORK_FOLDER]      (default /var/tmp)
//
// Each list pair is synthetic: files spread over nested folders with "\" separated paths; in the new list
// 10 % of the files have another md5 and 1 % moved to another folder. The two sizes alternate for a few
// rounds, each timing both calls together (the lists are written once, outside the timing), and the best
// round of each size counts. Goal: the 100,000-file run takes at most 12 times the 10,000-file run (the
// cost grows linearly). Prints both times and their ratio; exit status 0 when the goal is met. Download
// domains come from a stand-in with two hosts, so every item is re-hosted as in the launcher.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/download_item.h"
#include "pulib/md5.h"
#include "pulib/url.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/upgrade_endpoints.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 7;
constexpr double kGoalRatio = 12.0;

using Clock = std::chrono::steady_clock;

// Two download hosts; everything else answers as before start-up.
class BenchEndpoints : public um::UpgradeEndpoints {
public:
    std::vector<std::string> GetDomainList() override { return domains_; }
    std::string GetDomainAt(std::uint32_t index) override { return domains_[index % domains_.size()]; }
    std::string SelectDownloadUrl(const std::string& url, std::uint32_t index, bool) override {
        return PULIB::ReplaceUrlHost(url, domains_[index % domains_.size()]);
    }

private:
    std::vector<std::string> domains_ = {"https://cdn-a.example", "https://cdn-b.example"};
};

std::string PathOf(int i, const char* top) {
    char path[96];
    std::snprintf(path, sizeof path, "%s\\pack%02d\\sub%03d\\file_%07d.dat", top, i % 37, i % 211, i);
    return path;
}

void WriteList(const fs::path& file, const nlohmann::json& data) {
    const nlohmann::json list = {{"version", "1.0"}, {"ver_code", "1"}, {"data", data}};
    std::ofstream(file, std::ios::binary) << list.dump();
}

// Writes old.dat and new.dat for count files below folder.
void WritePair(const fs::path& folder, int count) {
    nlohmann::json olds = nlohmann::json::array();
    nlohmann::json news = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const std::string path = PathOf(i, "data");
        const std::string md5 = PULIB::Md5Hex(path);
        const std::int64_t size = 1000 + i % 5000;
        olds.push_back({{"path", path}, {"md5", md5}, {"size", size}});
        if (i % 100 == 7)  // 1 % moved
            news.push_back({{"path", PathOf(i, "moved")}, {"md5", md5}, {"size", size}});
        else if (i % 10 == 3)  // 10 % changed
            news.push_back({{"path", path}, {"md5", PULIB::Md5Hex(path + "v2")}, {"size", size + 1}});
        else
            news.push_back({{"path", path}, {"md5", md5}, {"size", size}});
    }
    fs::create_directories(folder);
    WriteList(folder / "old.dat", olds);
    WriteList(folder / "new.dat", news);
}

// One planning pass; the items it made, or -1 when a step failed.
long Plan(const fs::path& folder, double& ms) {
    um::CGameVerOperator op;
    float fraction = 0;
    std::int64_t fetched = 0;
    const auto start = Clock::now();
    if (!op.CalcDifference((folder / "old.dat").wstring(), (folder / "new.dat").wstring(), 1LL << 34,
                           &fraction, false))
        return -1;
    const auto items =
        op.AssignDownloadItemList("https://cdn.example/game/130/", (folder / "dl").string(), fetched);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return static_cast<long>(items.size());
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp");
    const fs::path work = base / ("file_list_bench." + std::to_string(getpid()));
    um::SetUpgradeEndpoints(std::make_shared<BenchEndpoints>());
    const int sizes[] = {10000, 100000};
    for (int size : sizes)
        WritePair(work / std::to_string(size), size);

    double best[2] = {1e300, 1e300};
    long items[2] = {0, 0};
    for (int round = 0; round < kRounds; ++round) {
        for (int s = 0; s < 2; ++s) {
            double ms = 0;
            items[s] = Plan(work / std::to_string(sizes[s]), ms);
            if (items[s] < 0) {
                std::fprintf(stderr, "planning %d files failed\n", sizes[s]);
                fs::remove_all(work);
                return 2;
            }
            best[s] = std::min(best[s], ms);
        }
    }
    fs::remove_all(work);
    um::SetUpgradeEndpoints(nullptr);

    const double ratio = best[1] / best[0];
    std::printf("files %6d: %9.1f ms (%ld download items)\n", sizes[0], best[0], items[0]);
    std::printf("files %6d: %9.1f ms (%ld download items)\n", sizes[1], best[1], items[1]);
    std::printf("ratio %.2f (goal at most %.0f): %s\n", ratio, kGoalRatio,
                ratio <= kGoalRatio ? "met" : "MISSED");
    return ratio <= kGoalRatio ? 0 : 1;
}
