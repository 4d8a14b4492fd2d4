// upgrade_runner: runs the game upgrade manager once, in a process of its own, so that a test can kill it
// in the middle of an upgrade and start it again (RunnerArgs in upgraders/testing/upgrader_kit.h lists
// the arguments). It runs on the program's own stores (setting.dat and the upgrade process record in the
// program folder given, VANTOR_PROGRAM_DIR), with the game folder and installed version code of its
// arguments written into the settings, and installs the fake endpoints and host of the upgrade tests; "start"
// seeds the manager's target with the pack and calls Start(0), "recover" calls Recover(). Every state change
// is printed as "state <n>", every message box as "box <text>". Exit codes: 0 after state 13, 1 after state
// 18, 2 on the time-out, 3 on bad arguments or a refused entry point. For a test to kill it at a known
// point it stops itself (SIGSTOP, after printing "stopped at ..."): with --stop-at P once the install's
// progress reaches P percent; with --stop-at-bytes B once the extraction has written B bytes (inside the
// file being written); with --stop-at-write K at the K-th file replaced through PULIB::WriteFileAtomically
// or CopyFileAtomically after the install state (12) came, just before its rename (the record, the
// settings, the mark of a moved game folder, each kept file copied back; each such file is printed as
// "replacing <its temporary file>"), with --stop-at-write-of NAME at the first of them that replaces a
// file named NAME; with --stop-at-state S when state S comes, before it is printed.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "downloader/downloader.h"
#include "pulib/atomic_file.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_stores.h"
#include "upgraders/game_upgrade_direct.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/testing/bus_upgrade_host.h"
#include "upgraders/testing/fake_upgrade_texts.h"

namespace {

using Args = std::map<std::string, std::vector<std::string>>;

bool Parse(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name.rfind("--", 0) != 0 || i + 1 >= argc)
            return false;
        args[name.substr(2)].emplace_back(argv[i + 1]);
    }
    return args.count("program") == 1 && args.count("mode") == 1;
}

std::string One(const Args& args, const std::string& name, const std::string& fallback = {}) {
    const auto it = args.find(name);
    return it == args.end() || it->second.empty() ? fallback : it->second.back();
}

std::int64_t Number(const Args& args, const std::string& name, std::int64_t fallback) {
    const std::string text = One(args, name);
    return text.empty() ? fallback : std::strtoll(text.c_str(), nullptr, 10);
}

UpgradePackInfo PackFrom(const Args& args) {
    UpgradePackInfo pack;
    pack.download_url = One(args, "url");
    pack.extract_download_url = One(args, "extract");
    pack.version = One(args, "version");
    pack.version_code = static_cast<std::int32_t>(Number(args, "code", -1));
    pack.pack_md5 = One(args, "md5");
    pack.pack_size = Number(args, "size", 0);
    pack.update_strategy = static_cast<UpdateStrategy>(Number(args, "strategy", kUpdateStrategyForce));
    pack.upgrade_type = static_cast<std::int32_t>(Number(args, "upgrade-type", 0));
    pack.diff_rate = static_cast<std::int32_t>(Number(args, "diff-rate", pack.diff_rate));
    const auto it = args.find("volume");
    if (it != args.end()) {
        for (const std::string& text : it->second) {
            // name:md5:size
            const std::size_t first = text.find(':');
            const std::size_t second = text.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            pack.volumes.push_back({text.substr(0, first), text.substr(first + 1, second - first - 1),
                                    std::strtoll(text.c_str() + second + 1, nullptr, 10)});
        }
    }
    pack.upgrade_type = static_cast<std::int32_t>(Number(args, "upgrade-type", 0));
    const auto patches = args.find("patch");
    if (patches != args.end()) {
        for (const std::string& text : patches->second) {
            // ver_code:md5:size:url (the url last, it holds colons itself)
            const std::size_t first = text.find(':');
            const std::size_t second = text.find(':', first + 1);
            const std::size_t third = text.find(':', second + 1);
            if (first == std::string::npos || second == std::string::npos || third == std::string::npos)
                continue;
            pack.patches.push_back({std::strtoll(text.c_str(), nullptr, 10), text.substr(third + 1),
                                    text.substr(first + 1, second - first - 1),
                                    std::strtoll(text.c_str() + second + 1, nullptr, 10)});
        }
    }
    return pack;
}

void StopHere(const std::string& what) {
    std::printf("stopped at %s\n", what.c_str());
    std::fflush(stdout);
    std::raise(SIGSTOP);
}

// --stop-at-write and --stop-at-write-of: the writes are counted once the install state came
// (counting), down to the stop, or the one of the file named is waited for.
std::atomic<bool> g_counting{false};
std::atomic<int> g_writes_left{-1};
std::string g_stop_file;  // set before the hook is installed

void StopAtWrite(const char* temp_path) {
    if (!g_counting.load())
        return;
    std::printf("replacing %s\n", temp_path);
    std::fflush(stdout);
    const std::string name = std::filesystem::path(temp_path).filename().string();
    if ((g_writes_left.load() > 0 && --g_writes_left == 0) ||
        (!g_stop_file.empty() &&
         (PULIB::IsReplaceTempName(name, g_stop_file) || PULIB::IsCopyTempName(name, g_stop_file))))
        StopHere(std::string("write ") + temp_path);
}

// The full-package upgrader, stopping once its extraction has written bytes.
class StoppingDirect : public um::CGameUpgradeDirect {
public:
    StoppingDirect(um::CGameUpgradeMgr* mgr, std::uint64_t bytes) : CGameUpgradeDirect(mgr), bytes_(bytes) {}
    bool OnProgress(std::uint64_t total_size, std::uint64_t bytes_done) override {
        if (bytes_done >= bytes_ && !stopped_.exchange(true))
            StopHere("bytes " + std::to_string(bytes_done));
        return CGameUpgradeDirect::OnProgress(total_size, bytes_done);
    }

private:
    const std::uint64_t bytes_;
    std::atomic<bool> stopped_{false};
};

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!Parse(argc, argv, args)) {
        std::fprintf(stderr, "usage: upgrade_runner --mode start|recover --program DIR [--game DIR] ...\n");
        return 3;
    }
    DOWNLOADER::Downloader::GlobalInit();
    const std::string program = One(args, "program");
    ::setenv("VANTOR_PROGRAM_DIR", program.c_str(), 1);

    auto host = std::make_shared<um::BusUpgradeHost>();
    auto endpoints = std::make_shared<um::FakeUpgradeEndpoints>();
    const std::string game = One(args, "game");
    const std::int64_t installed = Number(args, "installed", -1);
    // The production stores (no stores installed) over this program folder.
    CSettingMgr& settings = CSettingMgr::GetInstance();
    settings.Init();
    if (!game.empty())
        settings.SaveGamePath(PULIB::Utf8ToWide(game));
    settings.SaveGameVerCode(installed);
    const auto domains = args.find("domain");
    const bool parallel = Number(args, "parallel", 1) != 0;
    endpoints->Edit([&](um::FakeEndpointValues& values) {
        values.domains = domains == args.end() ? std::vector<std::string>() : domains->second;
        values.parallel = parallel;
    });
    um::SetUpgradeHost(host);
    um::SetUpgradeStores(nullptr);
    um::SetUpgradeEndpoints(endpoints);
    um::SetUpgradeTexts(std::make_shared<um::FakeUpgradeTexts>());

    auto outcome = std::make_shared<std::promise<int>>();
    auto once = std::make_shared<std::once_flag>();
    GAMELAUNCHER::tagLauncherOption& options = host->Options();
    options.SetCaFile(One(args, "ca"));
    options.launcher_checked = true;
    const std::int64_t stop_at = Number(args, "stop-at", -1);
    auto installing = std::make_shared<std::atomic<bool>>(false);
    if (stop_at >= 0) {
        options.on_progress = [stop_at, installing](const std::wstring&, int percent) {
            static std::atomic<bool> stopped{false};
            if (installing->load() && percent >= stop_at && !stopped.exchange(true)) {
                std::printf("stopped at %d\n", percent);
                std::fflush(stdout);
                std::raise(SIGSTOP);
            }
        };
    }
    const std::int64_t stop_state = Number(args, "stop-at-state", -1);
    g_writes_left = static_cast<int>(Number(args, "stop-at-write", -1));
    g_stop_file = One(args, "stop-at-write-of");
    if (g_writes_left.load() > 0 || !g_stop_file.empty())
        PULIB::SetAtomicWriteHookForTesting(&StopAtWrite);
    options.on_state_changed = [outcome, once, installing, stop_state](GAMELAUNCHER::emLauncherState state) {
        installing->store(state == GAMELAUNCHER::GAME_INSTALLING);
        if (state == GAMELAUNCHER::GAME_INSTALLING)
            g_counting = true;
        if (state == stop_state)
            StopHere("state " + std::to_string(state));
        std::printf("state %d\n", static_cast<int>(state));
        std::fflush(stdout);
        if (state == GAMELAUNCHER::GAME_INSTALL_SUCC || state == GAMELAUNCHER::CONTINUE_DOWNLOADING)
            std::call_once(*once,
                           [&] { outcome->set_value(state == GAMELAUNCHER::GAME_INSTALL_SUCC ? 0 : 1); });
    };
    options.on_msg_box = [](const GAMELAUNCHER::tagMsgBoxInfo& info) {
        std::printf("box %s\n", PULIB::WideToUtf8(info.text).c_str());
        std::fflush(stdout);
    };

    auto mgr = std::make_shared<um::CGameUpgradeMgr>();
    if (const std::int64_t bytes = Number(args, "stop-at-bytes", -1); bytes >= 0) {
        mgr->SetUpgraderMaker([bytes](um::GameUpgraderKind kind,
                                      um::CGameUpgradeMgr& owner) -> std::shared_ptr<um::IGameUpgrade> {
            if (kind == um::GameUpgraderKind::kDirect)
                return std::make_shared<StoppingDirect>(&owner, static_cast<std::uint64_t>(bytes));
            return um::MakeGameUpgrader(kind, owner);
        });
    }
    host->bus().Subscribe(mgr);
    bool started = false;
    if (One(args, "mode") == "start") {
        // The target as the update check would leave it.
        mgr->SetPackInfo(PackFrom(args));
        mgr->SetUpdateType(um::kUpdateTypeFull);
        started = mgr->Start(0);
    } else {
        // As the launcher's start-up: the saved process is read first.
        if (!CUpgradeProcessMgr::GetInstance().CheckValid())
            std::printf("no saved upgrade process\n");
        started = mgr->Recover();
    }
    int code = 3;
    if (started) {
        std::future<int> result = outcome->get_future();
        const auto limit = std::chrono::seconds(Number(args, "timeout", 60));
        code = result.wait_for(limit) == std::future_status::ready ? result.get() : 2;
    }
    // Stop lets the step in flight (the cleanup after state 13) run to its end.
    mgr->Stop();
    um::SetUpgradeTexts(nullptr);
    um::SetUpgradeEndpoints(nullptr);
    um::SetUpgradeHost(nullptr);
    std::printf("exit %d\n", code);
    return code;
}
