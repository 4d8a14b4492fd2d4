#include "upgraders/game_upgrade_diff.h"

#include <utility>
#include <vector>

#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "dst_download.h"
#include "pulib/strings.h"
#include "timber/timber.h"
#include "upgrade/download_task.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/multi_downloader.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrade/upgrade_stores.h"
#include "upgrade_report.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/upgrade_texts.h"

namespace um {
namespace {

constexpr int kTypeDiff = 1;

}  // namespace

CGameUpgradeDiff::CGameUpgradeDiff(CGameUpgradeMgr* mgr) : IGameUpgrade(mgr) {}

// The multi-downloader stops its run when it goes (with this upgrader, unless a step still holds it).
CGameUpgradeDiff::~CGameUpgradeDiff() = default;

bool CGameUpgradeDiff::Start(const UpgradePackInfo& info, int& upgrade_method) {
    FUNC_TRACE();
    if (info.version_code <= 0) {
        TLOGE("%s", "game version code is illegal.");
        return false;
    }
    TLOGI("%s", "start diff upgrade...");
    pack_info_ = info;
    upgrade_method_ = upgrade_method;
    CUpgradeProcessMgr::GetInstance().Begin(pack_info_, upgrade_method_, kTypeDiff, kUpgradeStageStart);
    report::Publish(kStepStart);
    return true;
}

void CGameUpgradeDiff::InitTrack() {
    const std::string session_id = CUpgradeProcessMgr::GetInstance().session_id();
    const auto make = [&]<class Track>(Track*) {
        return std::make_unique<Track>(pack_info_.download_url, pack_info_.version, pack_info_.version_code,
                                       session_id, pack_info_.update_strategy, upgrade_method_,
                                       CTrackGameUpgrade::PackageSizeMb(pack_info_.pack_size));
    };
    pause_track_ = make(static_cast<CTrackGameUpdatePause*>(nullptr));
    continue_track_ = make(static_cast<CTrackGameUpdateContinue*>(nullptr));
    result_track_ = make(static_cast<CTrackGameUpdateResult*>(nullptr));
    if (const std::shared_ptr<UpgradeHost> host = GetUpgradeHost())
        host->PostTrack(make(static_cast<CTrackGameUpdateStart*>(nullptr)));
}

void CGameUpgradeDiff::Start() {
    FUNC_TRACE();
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();

    const std::vector<GameFileInfo> downloaded = process.downloaded_file();
    const std::size_t n = downloaded.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (files.CheckMd5(downloaded[i].path, downloaded[i].md5))
            files.SetDiffFileStatus(downloaded[i], true);
        const double share = static_cast<double>(i + 1) * 100.0 / static_cast<double>(n) / 3.0;
        report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(static_cast<int>(share + 60)));
    }
    report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(100));

    if (files.IsExistDiffFile()) {
        report::Publish(kStepDownload);
        return;
    }
    process.SetDownloadSize(0);
    report::Publish(files.GetDiffFiles().empty() ? kStepCleanup : kStepInstall);
}

void CGameUpgradeDiff::Download() {
    FUNC_TRACE();
    DownloadIntoDst<CGameUpgradeDiff>(downloader_);
}

void CGameUpgradeDiff::OnDownloadItemResult(const GAMELAUNCHER::DownloadItem& item,
                                            CDownloadItemResult result) {
    FUNC_TRACE();
    const int code = result.result;
    if (code == 0 || code == kDownloadHostSwitched)
        return;
    TLOGE("download failed.path = %s,url = %s,code = %d", item.path.c_str(), item.url.c_str(), code);
    OnDownloadResult(code, "[Diff]->game download failed");
}

void CGameUpgradeDiff::OnDownloadResult(int code, const std::string& message) {
    FUNC_TRACE();
    // The result record and the box are handled on the worker, like every step.
    PostStep([this, code, message] {
        std::int64_t downloaded = 0;
        if (report::OptionsRef options = report::Options())
            downloaded = options->downloaded.load();
        FinishDownloadStats(downloaded - CUpgradeProcessMgr::GetInstance().download_size());
        if (code == 0) {
            report::Publish(kStepInstall);
            return;
        }
        SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
        SetIdle(true);
        ReportResultTrack(code, message, false);
        const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
        GAMELAUNCHER::tagMsgBoxInfo info;
        info.type = 0;
        info.title = texts->GetText(L"HINT");
        info.text =
            texts->FormatErrorText(texts->DownloadCodeToErrMsg(code), PULIB::Utf8ToWide(kDiffHintDownload),
                                   static_cast<std::uint32_t>(code), GetUpgradeEndpoints()->IsGameOn(), true);
        info.style = 1;
        report::ShowBox(info);
    });
}

void CGameUpgradeDiff::Install() {
    FUNC_TRACE();
    CUpgradeProcessMgr::GetInstance().SetStage(kUpgradeStageInstall);
    CGameVerOperator::GetInstance().DoIncrement(
        [this](std::int64_t total, std::int64_t done) { UpdateProgress(total, done); },
        [this](int code, const std::string& text) { OnInstallResult(code, text); });
}

void CGameUpgradeDiff::OnInstallResult(int code, const std::string& message) {
    FUNC_TRACE();
    ReportResultTrack(code, message, false);
    if (code != 0) {
        ShowRetryBox(code);
        return;
    }
    if (const std::shared_ptr<UpgradeHost> host = GetUpgradeHost())
        host->PostGameVersion(pack_info_.version, pack_info_.version_code);
    report::Publish(kStepCleanup);
}

void CGameUpgradeDiff::ShowRetryBox(int code) {
    SetIdle(true);
    SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.type = 1;
    info.title = texts->GetText(L"HINT");
    info.text =
        texts->FormatErrorText(texts->ErrorCodeToErrMsg(code), PULIB::Utf8ToWide(kDiffHintApply),
                               static_cast<std::uint32_t>(code), GetUpgradeEndpoints()->IsGameOn(), true);
    info.ok_text = texts->GetText(L"RETRY");
    info.cancel_text = texts->GetText(L"DOWNLOAD_PACKAGE");
    info.style = 3;
    const std::weak_ptr<IGameUpgrade> weak = weak_from_this();
    info.callback = [weak](const int answer) {
        if (const auto upgrader = std::static_pointer_cast<CGameUpgradeDiff>(weak.lock()))
            upgrader->OnRetryAnswer(answer);
    };
    report::ShowBox(info);
}

void CGameUpgradeDiff::OnRetryAnswer(int answer) {
    FUNC_TRACE();
    if ((answer & 1) != 0) {
        if (mgr_)
            mgr_->Recover();
        return;
    }
    Clear();
    if (mgr_)
        mgr_->ForceUpgradeGame();
}

void CGameUpgradeDiff::Cleanup() {
    FUNC_TRACE();
    CUpgradeProcessMgr::GetInstance().SetStage(kUpgradeStageCleanup);
    // The installed list must describe the folder before the version is recorded: a later difference,
    // patch or repair starts from it.
    if (!CGameVerOperator::GetInstance().CopyVerDat()) {
        TLOGE("%s", "copy ver.dat file failed.");
        ShowRetryBox(kDiffVerDatCopyFailed);
        return;
    }
    OnDownloadProgress(1, 1);
    SetUpgradeStatus(GAMELAUNCHER::GAME_INSTALL_SUCC);
    SetIdle(true);
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    stores->SaveGameInfo(stores->PathForGameDir(), PULIB::Utf8ToWide(pack_info_.version),
                         pack_info_.version_code);
    Clear();
    if (report::OptionsRef options = report::Options()) {
        if (options->on_operation_finished)
            options->on_operation_finished();
    }
}

void CGameUpgradeDiff::Clear() {
    FUNC_TRACE();
    CGameVerOperator::GetInstance().Reset();
    CUpgradeProcessMgr::GetInstance().Remove();
    if (!GetUpgradeStores()->IsUat())
        CUpgradeSandbox::DeInit();
}

}  // namespace um
