#include "upgraders/game_upgrade_diff.h"

#include <utility>
#include <vector>

#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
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
#include "upgrader_steps.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/upgrade_texts.h"

namespace um {
namespace {

constexpr int kTypeDiff = 1;

}  // namespace

CGameUpgradeDiff::CGameUpgradeDiff(CGameUpgradeMgr* mgr) : IGameUpgrade(mgr) {}

CGameUpgradeDiff::~CGameUpgradeDiff() = default;

bool CGameUpgradeDiff::Start(const UpgradePackInfo& info, int& upgrade_method) {
    FUNC_TRACE();
    if (!AcceptPack(info, upgrade_method, "diff"))
        return false;
    BeginRun(kTypeDiff);
    return true;
}

void CGameUpgradeDiff::InitTrack() {
    MakeTracks<UpdateTracks>(pack_info_.download_url, pack_info_.pack_size);
}

void CGameUpgradeDiff::Start() {
    FUNC_TRACE();
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();

    MarkRecordedDownloads([](std::size_t i, std::size_t n) {
        const double share = static_cast<double>(i + 1) * 100.0 / static_cast<double>(n) / 3.0;
        return static_cast<int>(share + 60);
    });

    if (files.IsExistDiffFile()) {
        report::Publish(kStepDownload);
        return;
    }
    process.SetDownloadSize(0);
    report::Publish(files.GetDiffFiles().empty() ? kStepCleanup : kStepInstall);
}

void CGameUpgradeDiff::Download() {
    FUNC_TRACE();
    DownloadIntoDst<CGameUpgradeDiff>();
}

void CGameUpgradeDiff::OnDownloadItemResult(const GAMELAUNCHER::DownloadItem& item,
                                            CDownloadItemResult result) {
    FUNC_TRACE();
    if (const int code = TakeItemResult(item, std::move(result), false); code != 0)
        OnDownloadResult(code, "[Diff]->game download failed");
}

void CGameUpgradeDiff::OnDownloadResult(int code, const std::string& message) {
    FUNC_TRACE();
    EndDownload(code, message, kDiffHintDownload, false);
}

void CGameUpgradeDiff::Install() {
    FUNC_TRACE();
    ApplyFetchedFiles<CGameUpgradeDiff>();
}

void CGameUpgradeDiff::OnInstallResult(int code, const std::string& message) {
    FUNC_TRACE();
    ReportResultTrack(code, message, false);
    if (code != 0) {
        AskRetry<CGameUpgradeDiff>(code, kDiffHintApply);
        return;
    }
    PostVersionAndCleanup();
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
    EnterStage(kUpgradeStageCleanup);
    // The installed list must describe the folder before the version is recorded: a later difference,
    // patch or repair starts from it.
    if (!CGameVerOperator::GetInstance().CopyVerDat()) {
        TLOGE("%s", "copy ver.dat file failed.");
        AskRetry<CGameUpgradeDiff>(kDiffVerDatCopyFailed, kDiffHintApply);
        return;
    }
    OnDownloadProgress(1, 1);
    // The version is recorded before anyone is told the install succeeded: a window that reads it on the
    // news (or a launcher ended right then) must find the new one. One that does not reach the disk ends
    // the run like a failed apply, the record and sandbox kept, so RETRY finishes it.
    SaveTargetVersion();
    if (!VersionSaved()) {
        AskRetry<CGameUpgradeDiff>(kVersionNotSaved, kDiffHintApply);
        return;
    }
    SetUpgradeStatus(GAMELAUNCHER::GAME_INSTALL_SUCC);
    SetIdle(true);
    Clear();
    NotifyOperationFinished();
}

void CGameUpgradeDiff::Clear() {
    FUNC_TRACE();
    CGameVerOperator::GetInstance().Reset();
    RemoveProcessRecord();
    if (!GetUpgradeStores()->IsUat())
        CUpgradeSandbox::DeInit();
}

}  // namespace um
