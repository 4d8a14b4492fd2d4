// The checks of the game upgrade manager: the update check, the silent and repair checks, the probe and
// the downloads they use. Everything here runs on the manager's worker.

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "capped_download.h"
#include "downloader/downloader.h"
#include "pulib/atomic_file.h"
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

constexpr int kAttempts = 3;
constexpr int kBackdoorTimeoutSeconds = 5;
constexpr char kUserAgent[] = "VantorLauncher/1.0 (Window; x86)";

std::int64_t MinutesSince1970(const tqn::Clock& clock) {
    return clock.UnixSeconds() / 60;
}

std::string StableInfoPath() {
    return PULIB::WideToUtf8(CUpgradeSandbox::GetSaveDir() + L"/stable_info.json");
}

void RemoveFile(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(path), error);
}

}  // namespace

void CGameUpgradeMgr::SetIsNetworkConnected(std::function<bool()> is_connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    is_network_connected_ =
        is_connected ? std::move(is_connected) : std::function<bool()>(PULIB::IsNetworkConnected);
}

void CGameUpgradeMgr::SetLauncherCheckWait(std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    launcher_check_wait_ = limit;
}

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
    if (!report::Options())
        return;
    const int captured_mode = mode;
    PostTask(
        [this, callback = std::move(callback), captured_mode] { CheckUpdateTask(callback, captured_mode); });
}

void CGameUpgradeMgr::CheckUpdateBySilent() {
    FUNC_TRACE();
    PostTask([this] { SilentCheckTask(); });
}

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
    if (!WaitFor([&] { return !options || options->launcher_checked.load(); }, limit))
        TLOGW("%s", "launcher check not finished in time or the manager is stopping; going on.");
    UpdateProgress(100, 100);

    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    if (downloaded && stores->GameUpgradePack().Init(back_door, stores->GetStableVersionCode())) {
        ApplyVersionCheck();
        if (callback)
            callback();
        return;
    }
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
    if (!FetchGamePack(back_door, std::string(), {}))
        return;
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    if (!stores->GameUpgradePack().Init(back_door, stores->GetStableVersionCode()))
        return;
    report::OptionsRef options = report::Options();
    if (options && options->idle.load())
        ApplyVersionCheck();
}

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
        if (DownloadFile(policy_url + "stable_info.json", stable_path, {}, {}).get() == DOWNLOADER::CANCELED)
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

void CGameUpgradeMgr::StopDownload() {
    std::lock_guard<std::mutex> lock(downloader_mutex_);
    if (downloader_)
        downloader_->stop();
}

std::shared_future<DOWNLOADER::Result> CGameUpgradeMgr::DownloadFile(
    const std::string& url, const std::string& path, std::function<void(DOWNLOADER::Result)> result,
    std::function<void(std::int64_t, std::int64_t)> progress, std::int64_t max_bytes) {
    RemoveFile(path);
    RemoveFile(path + ".dlindex");
    RemoveFile(path + ".tmp");

    auto downloader = std::make_shared<DOWNLOADER::Downloader>();
    downloader->setVerboseOutput([this](const std::string& line) { DownloadLogOutput(line, false); });
    downloader->setErrorOutput([this](const std::string& line) { DownloadLogOutput(line, true); });
    downloader->setSlicePolicy(DOWNLOADER::SINGLE_STREAM, 1);
    downloader->setDiskCacheSize(1024);
    if (report::OptionsRef options = report::Options())
        downloader->setCAPath(options->GetCaFile());
    downloader->setDohUrlList(GetUpgradeEndpoints()->GetDohServers());
    downloader->setHttpHeaders({{"User-Agent", kUserAgent}});

    std::shared_ptr<DOWNLOADER::Downloader> previous;
    std::lock_guard<std::mutex> lock(downloader_mutex_);
    if (stopping_) {
        // Stop has begun: nothing starts, and the caller ends as if the download had been stopped.
        std::promise<DOWNLOADER::Result> canceled;
        canceled.set_value(DOWNLOADER::CANCELED);
        if (result)
            result(DOWNLOADER::CANCELED);
        return canceled.get_future().share();
    }
    previous = std::move(downloader_);
    downloader_ = downloader;
    // Started under the lock, so a Stop either finds this run or has already refused it.
    return StartCappedDownload(downloader_, url, path, std::move(result), std::move(progress), max_bytes);
}

bool CGameUpgradeMgr::DownloadGamePackFile(const std::string& url, const std::string& path,
                                           std::function<void(DOWNLOADER::Result)> result,
                                           std::function<void(std::int64_t, std::int64_t)> progress) {
    std::string current = url;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1 && !retry_pause_.Wait(attempt))
            return false;
        const DOWNLOADER::Result code = DownloadFile(current, path, result, progress).get();
        TLOGI("download gamepack file finish.url: %s, retry_count: %d, code: %d", current.c_str(), attempt,
              static_cast<int>(code));
        if (code == DOWNLOADER::SUCCESSED)
            return true;
        if (code == DOWNLOADER::CANCELED)
            return false;
        if (code == DOWNLOADER::SLICE_DOWNLOAD_FAILED) {
            if (!NetworkUp()) {
                TLOGE("%s", "network is not connetion.");
                return false;
            }
            current = PULIB::ReplaceUrlHost(current, GetUpgradeEndpoints()->GetDomainAt(attempt));
        }
        if (attempt >= kAttempts)
            return false;
    }
}

bool CGameUpgradeMgr::DownloadGameVerDatFile() {
    if (!CUpgradeSandbox::Init()) {
        report::RestorePreviousStatus();
        SetIdle(true);
        ShowVerDatHint(kWorkFolderRefused);
        return false;
    }
    const std::shared_ptr<UpgradeEndpoints> endpoints = GetUpgradeEndpoints();
    const std::string base_url = pack_info().extract_download_url + "ver.dat";
    const std::string path = PULIB::WideToUtf8(CUpgradeSandbox::GetVerDatPath());
    std::string url = endpoints->SelectDownloadUrl(base_url, 0, false);
    DOWNLOADER::Result code = DOWNLOADER::SUCCESSED;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1 && !retry_pause_.Wait(attempt)) {
            code = DOWNLOADER::CANCELED;
            break;
        }
        code = DownloadFile(url, path, {}, {}, kMaxFileListBytes).get();
        TLOGI("download game version file finish.url: %s, retry_count: %d, code: %d", url.c_str(), attempt,
              static_cast<int>(code));
        if (code == DOWNLOADER::SUCCESSED)
            return true;
        if (code == DOWNLOADER::CANCELED)
            break;
        if (code == DOWNLOADER::SLICE_DOWNLOAD_FAILED) {
            if (!NetworkUp()) {
                TLOGE("%s", "network is not connetion.");
                break;
            }
            if (attempt < kAttempts)
                url = endpoints->SelectDownloadUrl(base_url, static_cast<std::uint32_t>(attempt), false);
        }
        if (attempt >= kAttempts)
            break;
    }
    report::RestorePreviousStatus();
    SetIdle(true);
    ShowVerDatHint(code);
    return false;
}

bool CGameUpgradeMgr::DownloadFileByBackdoor(const std::string& url, const std::string& path) {
    const EndpointAnswer answer = GetUpgradeEndpoints()->RestGet(url, kBackdoorTimeoutSeconds);
    TLOGI("download file finish. url: %s, result: %d.", url.c_str(), answer.code);
    if (answer.code != 200)
        return false;
    if (answer.body.size() > static_cast<std::size_t>(kMaxManifestBytes)) {
        TLOGE("download refused, larger than %lld bytes: %s", static_cast<long long>(kMaxManifestBytes),
              url.c_str());
        return false;
    }
    // Through a temp file: a failed write leaves the old file whole and is reported.
    if (!PULIB::WriteFileAtomically(path, answer.body.data(), answer.body.size())) {
        TLOGE("write file failed. path: %s.", path.c_str());
        return false;
    }
    return true;
}

void CGameUpgradeMgr::DownloadLogOutput(const std::string& line, bool is_error) {
    if (is_error)
        TLOGE("%s", line.c_str());
    else
        TLOGV("%s", line.c_str());
}

void CGameUpgradeMgr::ShowVerDatHint(int code) {
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.title = texts->GetText(L"HINT");
    info.text = texts->FormatErrorText(texts->DownloadCodeToErrMsg(code), L"2002002",
                                       static_cast<std::uint32_t>(code), BackDoorOn(), true);
    report::ShowBox(info);
}

}  // namespace um
