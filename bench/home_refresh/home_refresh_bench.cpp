// The home page's refresh, for run.sh.
//
//   home_refresh_bench [RUNS]
//
// One headless main window with the content controller, against the local publisher (TLS) with the SDK
// routes. Two measurements, each against curl (libcurl, one handle) doing the same transfers in turn, with
// an fsync and a sync after each file:
//   - announcements: each run posts 1302 and times until the announcement control has been rebuilt (1297
//     handled): res_config.json fetched, the announcement query posted, seven banners of 200 KiB fetched
//     (each run names new ones). curl fetches res_config.json, posts the same body and fetches the banners.
//   - toolbar and navigation links: res_config.json names a toolbar package of 8 items and a
//     navigation-link package of 2 links, with 28 images of a few KiB between them (16 icons and hover
//     images, 8 menu pictures, 4 link images; each run names new ones, so nothing is cached); each run
//     posts 1302 and times until both controls have been rebuilt (1303 and 1304 handled). curl fetches
//     res_config.json, the two packages and the 28 images.
// Prints one line per run and, per measurement,
//   <name>: ours_median=S curl_median=S ratio=R goal=1.5
// Exit 0 when both ratios meet the goal, 1 when not, 2 when the set-up failed.

#include <cairo.h>
#include <curl/curl.h>
#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/back_door_mgr.h"
#include "app/deployment_endpoints.h"
#include "app/domain_delegate.h"
#include "app/launcher_option.h"
#include "app/net_mgr.h"
#include "downloader/downloader.h"
#include "home/launcher_wnd_ctrl.h"
#include "publisher/server.h"
#include "pulib/md5.h"
#include "pulib/strings.h"
#include "sdkservice/sdk_service.h"
#include "store/launcher_init_mgr.h"
#include "store/store_host.h"
#include "tqn/utils/thread_pool.h"
#include "ui/launcher_wnd.h"
#include "winmsg/loop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBanners = 7;
constexpr std::size_t kBannerBytes = 200 * 1024;

struct BenchInitMgr : CLauncherInitMgr {
    BenchInitMgr() { Parse("{}"); }
};
struct BenchBackDoor : CBackDoorMgr {
    BenchBackDoor() { Parse("{}"); }
};
class BenchStoreHost : public lau::IStoreHost {
public:
    std::string CurrentLanguage() override { return "en"; }
    void SaveLastLangName(const std::string&) override {}
    bool HasUpgradeCtrl() override { return false; }
};

// Counts the rebuilds of the announcement control, the toolbar and the navigation links the window handled.
class BenchWnd : public GAMELAUNCHER::CLauncherWnd {
public:
    using CLauncherWnd::CLauncherWnd;
    int rebuilds = 0;
    int toolbar_rebuilds = 0;
    int link_rebuilds = 0;

protected:
    DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled) override {
        const DuiLib::LRESULT result = CLauncherWnd::HandleCustomMessage(msg, wparam, lparam, handled);
        if (msg == kMsgAnnReady) {
            ++rebuilds;
        } else if (msg == kMsgToolbarReady) {
            ++toolbar_rebuilds;
        } else if (msg == kMsgNavigationLinkReady) {
            ++link_rebuilds;
        }
        return result;
    }
};

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Answer(const std::string& base, int run) {
    std::string items;
    for (int i = 0; i < kBanners; ++i) {
        items += std::string(i ? "," : "") + R"({"img_anchor": {"img_src": ")" + base + "/ann/r" +
                 std::to_string(run) + "_" + std::to_string(i) + R"(.png", "href": ")" + base + "/p" +
                 std::to_string(i) + R"("}})";
    }
    return R"({"scenario": {"ann_type_ids": ["b", "t"]}, "ann_types": {"b": {"ann_tmpl": "at_img_anchor"},
      "t": {"ann_tmpl": "at_text_anchor", "render_metas": [{"lang_code": "en", "stand_for": "News"}]}},
      "announcements": {"b": {"items": [)" +
           items + R"(]}, "t": {"items": [{"text_anchor": {"text": "Patch", "href": "https://h/p"}}]}}})";
}

size_t WriteToFd(char* data, size_t size, size_t count, void* fd) {
    return static_cast<size_t>(::write(*static_cast<int*>(fd), data, size * count));
}
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// One file fetched over easy (its write function set to WriteToFd), then synced, as curl followed by sync.
void FetchSynced(CURL* easy, const std::string& url, const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fd);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_perform(easy);
    ::fsync(fd);
    ::close(fd);
    ::sync();
}

// curl: the configuration, the query and the banners in turn, each file synced.
double CurlRun(const std::string& base, const std::string& policy, const std::string& body, int run,
               const std::string& ca, const fs::path& out) {
    fs::create_directories(out);
    const auto begun = Clock::now();
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(easy, CURLOPT_URL, (base + policy + "res_config.json").c_str());
    curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_URL, (base + sdkservice::kAnnouncementPath).c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFd);
    for (int i = 0; i < kBanners; ++i) {
        const std::string name = "r" + std::to_string(run) + "_" + std::to_string(i) + ".png";
        FetchSynced(easy, base + "/ann/" + name, out / name);
    }
    curl_easy_cleanup(easy);
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

// A small icon with some detail, different for each index.
void WriteImage(const fs::path& path, int size, int index) {
    fs::create_directories(path.parent_path());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.2 + 0.02 * (index % 30), 0.3, 0.6);
    cairo_paint(cr);
    for (int i = 0; i < 30; ++i) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.1 + 0.02 * ((i + index) % 30));
        cairo_arc(cr, (i * 37 + index * 11) % size, (i * 53 + index * 7) % size, size / 10.0, 0, 6.3);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

// The toolbar (8 items: icon and hover each, two pictures in the menus of four) and navigation-link (2
// links: icon and hover each) packages of one run, with their 28 images, under pub/home/r<run>/. Answers the
// URL paths of every file in the order curl fetches them: the two packages, then the images.
std::vector<std::string> WriteToolbarContent(const fs::path& pub, const std::string& base, int run) {
    const std::string folder = "home/r" + std::to_string(run) + "/";
    std::vector<std::string> images;
    const auto add_image = [&](int size) {
        // The local file is named after the URL's file name: a new name each run, so nothing is present.
        const std::string rel =
            folder + "r" + std::to_string(run) + "_i" + std::to_string(images.size()) + ".png";
        WriteImage(pub / rel, size, static_cast<int>(images.size()) + run);
        images.push_back("/" + rel);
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
    for (int i = 0; i < 2; ++i) {
        links += std::string(i ? "," : "") + R"({"url": "https://h.test/n", "icon": ")" + add_image(80) +
                 R"(", "icon_hover": ")" + add_image(80) + R"("})";
    }
    links += "]}";
    WriteFile(pub / folder / "toolbar.json", toolbar);
    WriteFile(pub / folder / "navigationlink.json", links);
    std::vector<std::string> paths{"/" + folder + "toolbar.json", "/" + folder + "navigationlink.json"};
    paths.insert(paths.end(), images.begin(), images.end());
    return paths;
}

std::string FileMd5(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return PULIB::Md5Hex(bytes);
}

// curl: the files in turn, each written to a file of its own and synced.
double CurlFetchAll(const std::string& base, const std::vector<std::string>& paths, const std::string& ca,
                    const fs::path& out) {
    fs::create_directories(out);
    const auto begun = Clock::now();
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFd);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        FetchSynced(easy, base + paths[i], out / std::to_string(i));
    }
    curl_easy_cleanup(easy);
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path dir = fs::temp_directory_path() / ("home_refresh_bench." + std::to_string(::getpid()));
    const fs::path program = dir / "program";
    fs::create_directories(program / "resource/cer");
    fs::create_directories(dir / "pub");
    ::setenv("VANTOR_PROGRAM_DIR", program.c_str(), 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    DOWNLOADER::Downloader::GlobalInit();

    publisher::Server server;
    std::string error;
    if (!server.Start({.root = dir / "pub", .tls = true}, &error)) {
        std::fprintf(stderr, "the publisher did not start: %s\n", error.c_str());
        return 2;
    }
    std::string base = server.Url("/");
    base.pop_back();
    fs::copy_file(server.ca_file(), program / "resource/cer/cacert.pem",
                  fs::copy_options::overwrite_existing);
    std::mt19937 random(7);
    for (int run = 0; run <= runs; ++run) {
        for (int i = 0; i < kBanners; ++i) {
            std::string bytes(kBannerBytes, '\0');
            for (char& c : bytes) {
                c = static_cast<char>(random());
            }
            WriteFile(dir / "pub/ann" / ("r" + std::to_string(run) + "_" + std::to_string(i) + ".png"),
                      bytes);
        }
    }

    lau::SetStoreHost(std::make_shared<BenchStoreHost>());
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
    WriteFile(dir / "pub" / (policy.substr(1) + "res_config.json"),
              R"({"announcement": {"host": ")" + base +
                  R"(", "anchor_id": "home", "scenario_identity": "launcher", "carousel_display": 1}})");
    sdkservice::SdkService sdk({.announcement = {.status = 200, .body = Answer(base, 0)}});
    sdk.Install(server);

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

    DuiLib::SetDisplayMode(DuiLib::DisplayMode::Headless);
    DuiLib::SetTrayHost(std::make_shared<DuiLib::FakeTrayHost>());
    DuiLib::CPaintManagerUI::SetResourcePath(L"" VANTOR_RESOURCE_DIR L"/");
    DuiLib::CResourceManager::GetInstance()->LoadResource(L"res.xml");
    GAMELAUNCHER::LauncherWndHost host;
    host.home_page = std::make_shared<lau::LauncherWndCtrl>(std::move(services));
    auto wnd = std::make_shared<BenchWnd>(options, host);
    if (wnd->Create(DuiLib::HWND{}, L"", DuiLib::WS_POPUP, 0) == DuiLib::HWND{}) {
        std::fprintf(stderr, "the window was not made\n");
        return 2;
    }
    // Handles messages until the window counted `count` rebuilds; false after 60 s.
    const auto wait_for = [&](int count) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (wnd->rebuilds < count && Clock::now() < deadline) {
            winmsg::MsgWaitForFds({}, 5);
            winmsg::Message message;
            while (winmsg::PeekMessage(&message)) {
                winmsg::DispatchMessage(message);
            }
        }
        return wnd->rebuilds >= count;
    };
    if (!wait_for(1)) {
        std::fprintf(stderr, "the first announcements never showed\n");
        return 2;
    }

    std::vector<double> ours, theirs;
    for (int run = 1; run <= runs; ++run) {
        const std::string answer = Answer(base, run);
        sdk.SetAnnouncement({.status = 200, .body = answer});
        const auto begun = Clock::now();
        wnd->PostMessage(GAMELAUNCHER::CLauncherWnd::kMsgRefreshHome);
        if (!wait_for(run + 1)) {
            std::fprintf(stderr, "run %d: the control was not rebuilt\n", run);
            return 2;
        }
        ours.push_back(std::chrono::duration<double>(Clock::now() - begun).count());
        const std::vector<std::string> bodies = sdk.AnnouncementBodies();
        theirs.push_back(CurlRun(base, policy, bodies.back(), run, server.ca_file(), dir / "curl"));
        std::printf("run=%d ours=%.3f curl=%.3f\n", run, ours.back(), theirs.back());
    }
    const double ann_ratio = Median(ours) / Median(theirs);
    std::printf("announcements: ours_median=%.3f curl_median=%.3f ratio=%.2f goal=1.5\n", Median(ours),
                Median(theirs), ann_ratio);

    // The toolbar and the navigation links: a configuration without announcements, each run naming new
    // packages and images.
    const auto wait_for_links = [&](int count) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while ((wnd->toolbar_rebuilds < count || wnd->link_rebuilds < count) && Clock::now() < deadline) {
            winmsg::MsgWaitForFds({}, 5);
            winmsg::Message message;
            while (winmsg::PeekMessage(&message)) {
                winmsg::DispatchMessage(message);
            }
        }
        return wnd->toolbar_rebuilds >= count && wnd->link_rebuilds >= count;
    };
    const fs::path config = dir / "pub" / (policy.substr(1) + "res_config.json");
    std::vector<double> ours_links, theirs_links;
    for (int run = 1; run <= runs; ++run) {
        std::vector<std::string> paths = WriteToolbarContent(dir / "pub", base, run);
        WriteFile(config, R"({"toolbars": {"en": {"download_url": ")" + base + paths[0] + R"(", "md5": ")" +
                              FileMd5(dir / "pub" / paths[0].substr(1)) +
                              R"("}}, "navigationlinks": {"en": {"download_url": ")" + base + paths[1] +
                              R"(", "md5": ")" + FileMd5(dir / "pub" / paths[1].substr(1)) + R"("}}})");
        paths.insert(paths.begin(), policy + "res_config.json");
        const int toolbars = wnd->toolbar_rebuilds;
        const auto begun = Clock::now();
        wnd->PostMessage(GAMELAUNCHER::CLauncherWnd::kMsgRefreshHome);
        if (!wait_for_links(toolbars + 1)) {
            std::fprintf(stderr, "run %d: the toolbar and the links were not rebuilt\n", run);
            return 2;
        }
        ours_links.push_back(std::chrono::duration<double>(Clock::now() - begun).count());
        // Every image of the run was fetched (a name met before would have been taken from the disk).
        const std::string prefix = "r" + std::to_string(run) + "_i";
        std::size_t fetched = 0;
        for (const auto& entry : fs::recursive_directory_iterator(program / "temp/launcher")) {
            fetched += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
        }
        if (fetched != paths.size() - 3) {
            std::fprintf(stderr, "run %d: %zu of %zu images fetched\n", run, fetched, paths.size() - 3);
            return 2;
        }
        theirs_links.push_back(
            CurlFetchAll(base, paths, server.ca_file(), dir / "curl_links" / std::to_string(run)));
        std::printf("toolbar run=%d ours=%.3f curl=%.3f\n", run, ours_links.back(), theirs_links.back());
    }
    const double links_ratio = Median(ours_links) / Median(theirs_links);

    DuiLib::DestroyWindow(wnd->GetHWND());
    pool->stop(false);
    server.Stop();
    fs::remove_all(dir);
    std::printf("announcements: ours_median=%.3f curl_median=%.3f ratio=%.2f goal=1.5\n", Median(ours),
                Median(theirs), ann_ratio);
    std::printf("toolbar and links: ours_median=%.3f curl_median=%.3f ratio=%.2f goal=1.5\n",
                Median(ours_links), Median(theirs_links), links_ratio);
    return ann_ratio <= 1.5 && links_ratio <= 1.5 ? 0 : 1;
}
