// The checks of the game upgrade manager: the update check, the silent and repair checks, the probe and
// the downloads they use. Everything here runs on the manager's worker.

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "app/transfer_policy.h"
#include "capped_download.h"
#include "downloader/downloader.h"
#include "manifest_fetch.h"
#include "pulib/network.h"
#include "pulib/strings.h"
#include "pulib/url.h"
#include "timber/timber.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrade/upgrade_stores.h"
#include "upgrade_report.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/upgrade_texts.h"

namespace um {
namespace {

// Gives whole minutes since 1970, so 125 seconds gives 2. CheckUpdateTask uses it as a query so
// that the check URL changes every minute.
std::int64_t MinutesSince1970(const tqn::Clock& clock) {
    return clock.UnixSeconds() / 60;
}

std::string StableInfoPath() {
    return PULIB::WideToUtf8(CUpgradeSandbox::GetSaveDir() + L"/stable_info.json");
}

}  // namespace

void CGameUpgradeMgr::SetIsNetworkConnected(std::function<bool()> is_connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null function puts back the library's connectivity check instead of leaving none to call.
    is_network_connected_ =
        is_connected ? std::move(is_connected) : std::function<bool()>(PULIB::IsNetworkConnected);
}

void CGameUpgradeMgr::SetLauncherCheckWait(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    launcher_check_wait_ = limit;
}

// The function is copied under the lock and called outside it, so a slow check does not hold
// mutex_ while the setters wait.
bool CGameUpgradeMgr::NetworkUp() const {
    std::function<bool()> is_connected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        is_connected = is_network_connected_;
    }
    return is_connected();
}

// ---- Entry points of the checks ----

void CGameUpgradeMgr::CheckUpdate(std::function<void()> callback, const int& mode) {
    FUNC_TRACE();
    // Without options there is nowhere to report, so the check is not even queued.
    if (!report::Options())
        return;
    // mode arrives by reference and the task runs later on the worker, so its value is copied now.
    const int captured_mode = mode;
    PostTask(
        [this, callback = std::move(callback), captured_mode] { CheckUpdateTask(callback, captured_mode); });
}

void CGameUpgradeMgr::CheckUpdateBySilent() {
    FUNC_TRACE();
    PostTask([this] { SilentCheckTask(); });
}

// Both paths write to the manifest's own file path. The back door uses the endpoint URL without
// query or progress; otherwise the URL is policy URL + "gamepack.json" + query.
bool CGameUpgradeMgr::FetchGamePack(bool back_door, const std::string& query,
                                    std::function<void(std::int64_t, std::int64_t)> progress) {
    const std::string path = PULIB::WideToUtf8(GetUpgradeStores()->GameUpgradePack().GetFilePath());
    if (back_door)
        return DownloadFileByBackdoor(GetUpgradeEndpoints()->GetGamePackVersionUrl(), path);
    std::string policy_url;
    if (report::OptionsRef options = report::Options())
        policy_url = options->GetPolicyUrl();
    return DownloadGamePackFile(policy_url + "gamepack.json" + query, path, {}, std::move(progress));
}

void CGameUpgradeMgr::CheckUpdateTask(const std::function<void()>& callback, int mode) {
    report::OptionsRef options = report::Options();
    SetUpgradeStatus(GAMELAUNCHER::GAME_CHECKING_POLICY);
    UpdateProgress(1, 0);
    const bool back_door = BackDoorOn();
    // In back-door mode progress jumps to 10%.
    if (back_door)
        UpdateProgress(100, 10);
    const std::string query = mode != 0 ? "?" + std::to_string(MinutesSince1970(clock_)) : std::string();
    const bool downloaded = FetchGamePack(
        back_door, query, [this](std::int64_t total, std::int64_t done) { UpdateProgress(total, done); });

    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        limit = launcher_check_wait_;
    }
    // This waits up to the configured limit for the launcher's own check; with no options the wait
    // ends at once. A timeout or a stop is only logged and the check goes on.
    if (!WaitFor([&] { return !options || options->launcher_checked.load(); }, limit))
        TLOGW("%s", "launcher check not finished in time or the manager is stopping; going on.");
    UpdateProgress(100, 100);

    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    // The version is applied, and the callback run, only when the file arrived and the manifest
    // initialised.
    if (downloaded && stores->GameUpgradePack().Init(back_door, stores->GetStableVersionCode())) {
        ApplyVersionCheck();
        if (callback)
            callback();
        return;
    }
    // On failure an installed game falls back to the installed status, otherwise check failed. The
    // box carries 1 when the file arrived but did not initialise, and 0 when the download failed.
    SetUpgradeStatus(stores->HasGameVerCode() ? GAMELAUNCHER::GAME_INSTALL_SUCC
                                              : GAMELAUNCHER::GAME_CHECK_FAILED);
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.title = texts->GetText(L"UPDATE_PROMPT");
    info.text = texts->FormatHintText(GAMELAUNCHER::GAME_CHECK_FAILED, L"2002001", downloaded ? 1 : 0,
                                      back_door, true);
    report::ShowBox(info);
}

void CGameUpgradeMgr::SilentCheckTask() {
    const bool back_door = BackDoorOn();
    // The silent check gives up quietly at either failure, with no status change or box.
    if (!FetchGamePack(back_door, std::string(), {}))
        return;
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    if (!stores->GameUpgradePack().Init(back_door, stores->GetStableVersionCode()))
        return;
    report::OptionsRef options = report::Options();
    // The result is applied only while idle, so the status of a running upgrade is left alone.
    if (options && options->idle.load())
        ApplyVersionCheck();
}

// Chooses the target pack and status from three cases: a valid process record, an installed
// version, or neither. With a valid record, cross-version policy 1 and CanResume for the forced
// code, the manifest's forced info (installed) or latest info (pre-download) is offered; any other
// valid record resumes its own target. With version 100 installed and 105 offered, the result is
// latest info with a forced or compatible update status.
void CGameUpgradeMgr::ApplyVersionCheck() {
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    IUpgradePack& manifest = stores->GameUpgradePack();
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    const bool installed = stores->HasGameVerCode();
    UpgradePackInfo target;
    int status = GAMELAUNCHER::GAME_PRE_DOWNLOAD;
    if (process.CheckValid()) {
        if (stores->GetCrossVersionPolicy() == 1 && process.CanResume(manifest.force_info().version_code)) {
            if (installed) {
                target = manifest.force_info();
                status = GAMELAUNCHER::GAME_CHECK_UPDATE;
            } else {
                target = manifest.latest_info();
            }
        } else {
            target = process.target_version_info();
            status = GAMELAUNCHER::CONTINUE_DOWNLOADING;
        }
    } else if (installed) {
        const auto code = static_cast<std::int32_t>(stores->GetGameVerCode());
        if (manifest.HasNewVersion(code)) {
            target = manifest.latest_info();
            status = manifest.NeedForceUpdate(code) ? GAMELAUNCHER::GAME_CHECK_UPDATE
                                                    : GAMELAUNCHER::GAME_CHECK_COMPA_UPDATE;
        } else {
            target = manifest.installed_info();
            status = GAMELAUNCHER::GAME_INSTALL_SUCC;
        }
    } else {
        target = manifest.latest_info();
    }
    SetPackInfo(target);
    SetUpgradeStatus(status);
}

// Fetches stable_info.json, reloads the stable info and the manifest, then probes and lets the
// continuation start the upgrader in repair mode or, below, full mode.
void CGameUpgradeMgr::RepairCheckTask(int upgrade_method) {
    const bool back_door = BackDoorOn();
    UpdateProgress(100, 1);
    const std::string stable_path = StableInfoPath();
    if (back_door) {
        DownloadFileByBackdoor(GetUpgradeEndpoints()->GetStableInfoUrl(), stable_path);
    } else {
        std::string policy_url;
        if (report::OptionsRef options = report::Options())
            policy_url = options->GetPolicyUrl();
        // CANCELED is also an over-size answer refused: that goes on as a missing one would; only a Stop
        // ends the check here.
        if (DownloadFile(policy_url + "stable_info.json", stable_path, {}, {}).get() ==
                DOWNLOADER::CANCELED &&
            fetch_->IsStopped())
            return;
    }
    UpdateProgress(100, 5);

    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    stores->InitStableInfo(back_door);
    IUpgradePack& manifest = stores->GameUpgradePack();
    manifest.Init(back_door, stores->GetStableVersionCode());
    const UpgradePackInfo offered = manifest.GetVersionInfo();

    int type = kUpdateTypeRepair;
    bool full_package = false;
    // Method 2 turns the repair into a full upgrade with the offered pack when the installed code
    // differs or no pack is known. For example, installed 100 with 105 offered gives full; 105
    // with 105 and a known pack stays a repair.
    if (upgrade_method == 2 &&
        (stores->GetGameVerCode() != offered.version_code || pack_info().version_code <= 0)) {
        SetPackInfo(offered);
        type = kUpdateTypeFull;
        full_package = true;
    }
    RunProbe(
        [this, type, upgrade_method] {
            SetUpdateType(type);
            StartUpgrader(upgrade_method, true);
        },
        full_package);
}

// ---- Probe ----

void CGameUpgradeMgr::Probe(std::function<void()> continuation, bool full_package) {
    FUNC_TRACE();
    // The update type starts as full. A failed ver.dat download ends the probe here without the
    // continuation; DownloadGameVerDatFile has already shown the hint.
    SetUpdateType(kUpdateTypeFull);
    if (!DownloadGameVerDatFile())
        return;
    report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(7));
    const UpgradePackInfo info = pack_info();
    float fraction = 0.0f;
    const bool ok = CGameVerOperator::GetInstance().CalcDifference(CUpgradeSandbox::GetGameVerDatPath(),
                                                                   CUpgradeSandbox::GetVerDatPath(),
                                                                   info.pack_size, &fraction, full_package);
    report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(10));
    TLOGI("diffFraction = %f", static_cast<double>(fraction));

    // Type 1 picks diff only when the calculation succeeded and the fraction lies in (0,
    // diff_rate]: 0.12 with a rate of 0.3 gives diff, while 0 or 0.4 stays full. Type 2 picks
    // patch when a patch starts from the installed code and has a URL.
    if (info.upgrade_type == 1) {
        const double d = fraction;
        if (ok && d > 0 && d <= info.diff_rate)
            SetUpdateType(kUpdateTypeDiff);
    } else if (info.upgrade_type == 2) {
        const std::int64_t installed = GetUpgradeStores()->GetGameVerCode();
        for (const PackPatchInfo& patch : info.patches) {
            if (patch.ver_code == installed && !patch.url.empty()) {
                SetUpdateType(kUpdateTypePatch);
                break;
            }
        }
    }
    if (continuation)
        continuation();
}

// ---- Downloads ----

std::shared_future<DOWNLOADER::Result> CGameUpgradeMgr::DownloadFile(
    const std::string& url, const std::string& path, std::function<void(DOWNLOADER::Result)> result,
    std::function<void(std::int64_t, std::int64_t)> progress, std::int64_t max_bytes) {
    std::string ca_path;
    if (report::OptionsRef options = report::Options())
        ca_path = options->GetCaFile();
    // The CA file from the options and max_bytes go to fetch_, and the downloader's log lines come
    // back through DownloadLogOutput.
    return fetch_->Download(url, path, std::move(result), std::move(progress), max_bytes, ca_path,
                            [this](const std::string& line, bool error) { DownloadLogOutput(line, error); });
}

bool CGameUpgradeMgr::DownloadGamePackFile(const std::string& url, const std::string& path,
                                           std::function<void(DOWNLOADER::Result)> result,
                                           std::function<void(std::int64_t, std::int64_t)> progress) {
    TRANSFER_LOG_TAG(tag);
    return fetch_->FetchManifest(
        tag, "gamepack file", url,
        [&](const std::string& current) {
            // Each attempt blocks on get(), and its Result becomes the int code that FetchManifest
            // judges.
            return static_cast<int>(DownloadFile(current, path, result, progress).get());
        },
        [this] { return NetworkUp(); });
}

bool CGameUpgradeMgr::DownloadGameVerDatFile() {
    // The work folder must be set up before ver.dat is written. If that is refused, the previous
    // status is restored, the manager goes idle and the hint shows kWorkFolderRefused.
    if (!CUpgradeSandbox::Init()) {
        report::RestorePreviousStatus();
        SetIdle(true);
        ShowVerDatHint(kWorkFolderRefused);
        return false;
    }
    const std::shared_ptr<UpgradeEndpoints> endpoints = GetUpgradeEndpoints();
    const std::string base_url = pack_info().extract_download_url + "ver.dat";
    const std::string path = PULIB::WideToUtf8(CUpgradeSandbox::GetVerDatPath());
    TRANSFER_LOG_TAG(tag);
    // Attempts go through the hosts SelectDownloadUrl gives for each attempt number, under the
    // file-list rules, and each is capped at kMaxFileListBytes.
    const GAMELAUNCHER::LoopEnd end = fetch_->Fetch(
        tag, GAMELAUNCHER::TransferRules::FileList(), "game version file",
        endpoints->SelectDownloadUrl(base_url, 0, false),
        [&](const std::string& current) {
            return static_cast<int>(DownloadFile(current, path, {}, {}, kMaxFileListBytes).get());
        },
        [&](const std::string&, int attempt) {
            return endpoints->SelectDownloadUrl(base_url, static_cast<std::uint32_t>(attempt), false);
        },
        [this] { return NetworkUp(); });
    // Only kDone counts as success. Any other end restores the status and shows the hint with the
    // end's code.
    if (end.step == GAMELAUNCHER::AttemptStep::kDone)
        return true;
    report::RestorePreviousStatus();
    SetIdle(true);
    ShowVerDatHint(end.code);
    return false;
}

bool CGameUpgradeMgr::DownloadFileByBackdoor(const std::string& url, const std::string& path) {
    TRANSFER_LOG_TAG(tag);
    return fetch_->Backdoor(tag, url, path);
}

void CGameUpgradeMgr::DownloadLogOutput(const std::string& line, bool is_error) {
    TRANSFER_LOG_TAG(tag);
    GAMELAUNCHER::ForwardDownloaderLine(tag, line, is_error);
}

void CGameUpgradeMgr::ShowVerDatHint(int code) {
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.title = texts->GetText(L"HINT");
    // The box has the same shape as the check-failure box, but the text key and the code come from
    // the download result.
    info.text = texts->FormatErrorText(texts->DownloadCodeToErrMsg(code), L"2002002",
                                       static_cast<std::uint32_t>(code), BackDoorOn(), true);
    report::ShowBox(info);
}

}  // namespace um
