// The home content refresh, from the resource configuration to the toolbar's and the navigation links'
// rebuild messages, against curl.
//
// Lays out, in a fresh folder below the work folder given as the only argument (default /tmp), a publisher
// root (served over TLS on loopback) with res_config.json naming a toolbar package of 8 items and a
// navigation-link package of 2 links, which name 28 images of a few KiB between them (16 icons and hover
// images, 8 menu pictures, 4 link images), and an empty program folder. Then measures
//   - the refresh as the main window runs it on 1302: DownloadResConfig, then DownloadToolbarInfo and
//     DownloadNavigationLinkInfo on its worker, until both have answered true (1303 and 1304 would be
//     posted); every run starts from an empty cache (no package, no image, no record);
//   - curl fetching the same 31 files one after another into a folder, with a sync after each;
//   - the ratio of the medians (goal <= 1.5).
// Prints the results and whether the goal is met. Everything is removed at the end.

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/back_door_mgr.h"
#include "app/deployment_endpoints.h"
#include "app/domain_delegate.h"
#include "app/launcher_option.h"
#include "app/net_mgr.h"
#include "downloader/downloader.h"
#include "home/launcher_wnd_ctrl.h"
#include "home/res_config_mgr.h"
#include "publisher/server.h"
#include "pulib/md5.h"
#include "store/launcher_init_mgr.h"
#include "store/setting_mgr.h"
#include "store/store_host.h"
#include "tqn/utils/thread_pool.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;

struct BenchInitMgr : CLauncherInitMgr {
    BenchInitMgr() { Parse("{}"); }
};
struct BenchBackDoor : CBackDoorMgr {
    BenchBackDoor() { Parse("{}"); }
};
class BenchHost : public lau::IStoreHost {
public:
    std::string CurrentLanguage() override { return "en"; }
    void SaveLastLangName(const std::string&) override {}
    bool HasUpgradeCtrl() override { return false; }
};

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string Md5Hex(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
    std::fclose(f);
    unsigned char digest[16];
    PULIB::Md5Buffer(bytes.data(), static_cast<unsigned>(bytes.size()), digest);
    std::string text;
    for (unsigned char b : digest) {
        text += "0123456789abcdef"[b >> 4];
        text += "0123456789abcdef"[b & 15];
    }
    return text;
}

// A small icon with some detail, different for each index.
void WriteImage(const fs::path& path, int size, int index) {
    fs::create_directories(path.parent_path());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.2 + 0.02 * index, 0.3, 0.6);
    cairo_paint(cr);
    for (int i = 0; i < 30; ++i) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.1 + 0.02 * ((i + index) % 30));
        cairo_arc(cr, (i * 37 + index * 11) % size, (i * 53 + index * 7) % size, size / 10.0, 0, 6.3);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work =
        fs::path(argc > 1 ? argv[1] : "/tmp") / ("home_refresh_bench." + std::to_string(::getpid()));
    const fs::path root = work / "publisher";
    const fs::path program = work / "program";
    fs::create_directories(program / "save");
    ::setenv("VANTOR_PROGRAM_DIR", program.c_str(), 1);
    DOWNLOADER::Downloader::GlobalInit();
    lau::SetStoreHost(std::make_shared<BenchHost>());

    publisher::Server server;
    std::string error;
    if (!server.Start({.root = root, .tls = true}, &error)) {
        std::fprintf(stderr, "the publisher did not start: %s\n", error.c_str());
        return 2;
    }
    std::string base = server.Url("/");
    base.pop_back();

    // The content: 8 toolbar items (icon and hover each, two pictures in the menus of four), 2 links.
    std::vector<std::string> paths;  // every file of one refresh, in the order curl fetches them
    int image = 0;
    const auto add_image = [&](int size) {
        const std::string rel = "home/img/i" + std::to_string(image) + ".png";
        WriteImage(root / rel, size, image++);
        paths.push_back("/" + rel);
        return base + "/" + rel;
    };
    std::string toolbar = R"({"toolbar": [)";
    for (int i = 0; i < 8; ++i) {
        toolbar += std::string(i ? "," : "") + R"({"url": "https://h.test/)" + std::to_string(i) +
                   R"(", "icon": ")" + add_image(50) + R"(", "icon_hover": ")" + add_image(50) + "\"";
        if (i < 4) {
            toolbar += R"(, "sub_menu_flag": 1, "sub_menu": [{"type": 1, "url": ")" + add_image(200) +
                       R"("}, {"type": 1, "url": ")" + add_image(200) +
                       R"("}, {"type": 0, "name": "Link", "url": "https://h.test/l"}])";
        }
        toolbar += "}";
    }
    toolbar += "]}";
    std::string links = R"({"navigationlink": [)";
    for (int i = 0; i < 2; ++i)
        links += std::string(i ? "," : "") + R"({"url": "https://h.test/n", "icon": ")" + add_image(80) +
                 R"(", "icon_hover": ")" + add_image(80) + R"("})";
    links += "]}";
    WriteText(root / "home/toolbar.json", toolbar);
    WriteText(root / "home/navigationlink.json", links);

    auto options = std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    options->SetLanguage("en");
    options->SetCaFile(server.ca_file());
    BenchInitMgr init;
    BenchBackDoor back_door;
    GAMELAUNCHER::DeploymentEndpoints endpoints = GAMELAUNCHER::DefaultDeploymentEndpoints();
    endpoints.domains = {};
    endpoints.domains.global.push_back(base);
    CDomainDelegate domains(init, endpoints, back_door);
    domains.SetLauncherOption(options);
    domains.Init();
    const std::string policy = options->GetPolicyUrl().substr(base.size());
    WriteText(root / (policy.substr(1) + "res_config.json"),
              R"({"toolbars": {"en": {"download_url": ")" + base + R"(/home/toolbar.json", "md5": ")" +
                  Md5Hex(root / "home/toolbar.json") +
                  R"("}}, "navigationlinks": {"en": {"download_url": ")" + base +
                  R"(/home/navigationlink.json", "md5": ")" + Md5Hex(root / "home/navigationlink.json") +
                  R"("}}})");
    paths.insert(paths.begin(),
                 {policy + "res_config.json", "/home/toolbar.json", "/home/navigationlink.json"});

    auto pool = std::make_shared<tqn::utils::ThreadPool>(4);
    GAMELAUNCHER::NetMgr net;
    net.Init(pool);
    lau::LauncherWndCtrl::Services services;
    services.post_task = [pool](std::function<void()> task) {
        pool->enqueue(std::move(task));
        return true;
    };
    services.options = options;
    services.net = &net;
    services.domains = &domains;
    auto ctrl = std::make_shared<lau::LauncherWndCtrl>(std::move(services));

    std::vector<double> refresh;
    bool all_ok = true;
    for (int run = 0; run < kRuns; ++run) {
        fs::remove_all(program / "temp");
        fs::remove_all(program / "save" / "toolbar");
        fs::remove_all(program / "save" / "navigationlink");
        CSettingMgr::GetInstance().RemoveToolbarNode("en");
        CSettingMgr::GetInstance().RemoveNavigationLinkNode("en");
        std::mutex mutex;
        std::condition_variable cv;
        int answered = 0;
        bool ok = true;
        const auto answer = [&](bool result) {
            std::lock_guard lock(mutex);
            ok = ok && result;
            ++answered;
            cv.notify_all();
        };
        const auto start = Clock::now();
        ctrl->DownloadResConfig([&](bool config_ok) {
            if (!config_ok) {
                answer(false);
                answer(false);
                return;
            }
            ctrl->DownloadToolbarInfo(answer);
            ctrl->DownloadNavigationLinkInfo(answer);
        });
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered == 2; }))
            ok = false;
        refresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        all_ok = all_ok && ok;
    }

    std::vector<double> curl;
    const fs::path curl_dir = work / "curl";
    for (int run = 0; run < kRuns; ++run) {
        fs::remove_all(curl_dir);
        fs::create_directories(curl_dir);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string command = "curl -sf --cacert '" + server.ca_file() + "' -o '" +
                                        (curl_dir / std::to_string(i)).string() + "' '" + base + paths[i] +
                                        "' && sync";
            if (std::system(command.c_str()) != 0)
                all_ok = false;
        }
        curl.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    const double ours = Median(refresh);
    const double theirs = Median(curl);
    const double ratio = ours / theirs;
    std::printf("home refresh (1302 to 1303 and 1304), %zu files: median %.1f ms over %d runs\n",
                paths.size(), ours, kRuns);
    std::printf("curl, the same files in turn with a sync after each: median %.1f ms\n", theirs);
    std::printf("ratio %.2f (goal <= 1.5): %s\n", ratio, ratio <= 1.5 ? "met" : "NOT met");
    if (!all_ok)
        std::printf("some refresh or curl run failed\n");
    net.StopAll();
    pool->stop(false);
    server.Stop();
    lau::SetStoreHost(nullptr);
    fs::remove_all(work);
    return all_ok ? 0 : 1;
}
