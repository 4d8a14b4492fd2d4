#include "upgraders/game_upgrade_repair.h"

#include <utility>
#include <vector>

#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "pulib/files.h"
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

void PublishProgress(int percent) {
    report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(percent));
}

}  // namespace

CGameUpgradeRepair::CGameUpgradeRepair(CGameUpgradeMgr* mgr) : IGameUpgrade(mgr) {}

CGameUpgradeRepair::~CGameUpgradeRepair() = default;

bool CGameUpgradeRepair::Start(const UpgradePackInfo& info, int& upgrade_method) {
    FUNC_TRACE();
    if (!AcceptPack(info, upgrade_method, "repair"))
        return false;
    BeginRun(kUpdateTypeRepair);
    return true;
}

void CGameUpgradeRepair::InitTrack() {
    MakeTracks<UpdateTracks>(pack_info_.extract_download_url, pack_info_.pack_size);
}

bool CGameUpgradeRepair::CheckGameFiles(const std::wstring& ver_dat) {
    // Hashing may report from several threads in file order; only a higher figure is posted.
    int shown = -1;
    return CGameVerOperator::GetInstance().AssignOperationList(
        ver_dat, [&shown](std::int64_t total, std::int64_t done) {
            if (total <= 0)
                return;
            const int percent =
                static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total) * 0.5 + 10);
            if (percent > shown) {
                shown = percent;
                PublishProgress(percent);
            }
        });
}

int CGameUpgradeRepair::FetchPublishedVerDat(const std::wstring& ver_dat, std::string& url) {
    const std::shared_ptr<UpgradeEndpoints> endpoints = GetUpgradeEndpoints();
    url = endpoints->SelectDownloadUrl(pack_info_.extract_download_url + "ver.dat", 0, false);
    GAMELAUNCHER::DownloadItem item;
    item.url = url;
    item.path = PULIB::WideToUtf8(ver_dat);
    item.domains = endpoints->GetDomainList();
    // The list names every file the repair trusts: its certificates are checked like every download's.
    if (report::OptionsRef options = report::Options())
        item.ca_path = options->GetCaFile();
    // The download writes beside the target and renames it into place only when it is whole.
    return endpoints->Download(item);
}

void CGameUpgradeRepair::Start() {
    FUNC_TRACE();
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    const std::wstring ver_dat = CUpgradeSandbox::GetGameVerDatPath();

    if (!PULIB::IsFile(ver_dat.c_str()) || !CheckGameFiles(ver_dat)) {
        std::string url;
        const int code = FetchPublishedVerDat(ver_dat, url);
        PublishProgress(10);
        if (code != 0 || !CheckGameFiles(ver_dat)) {
            TLOGE("download ver.dat failed,url = %s, code = %d.", url.c_str(), code);
            SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
            SetIdle(true);
            ReportResultTrack(code, "[Repair]:download ver.dat failed", false);
            ShowNoticeBox(GetUpgradeTexts()->GetText(L"HINT"),
                          DownloadFailureText(code, kRepairHintFileList));
            return;
        }
    }

    if (files.GetDiffFiles().empty()) {
        TLOGI("%s", "no repair required");
        if (!SaveVersionOfPatch())
            return;
        Clear();
        report::RestorePreviousStatus();
        SetIdle(true);
        return;
    }

    MarkRecordedDownloads([](std::size_t i, std::size_t n) {
        const double share = static_cast<double>(i + 1) * 100.0 / static_cast<double>(n) / 3.0;
        return static_cast<int>(share + 70);
    });

    if (files.IsExistDiffFile()) {
        report::Publish(kStepDownload);
        return;
    }
    process.SetDownloadSize(0);
    report::Publish(kStepInstall);
}

void CGameUpgradeRepair::Download() {
    FUNC_TRACE();
    DownloadIntoDst<CGameUpgradeRepair>();
}

void CGameUpgradeRepair::OnDownloadItemResult(const GAMELAUNCHER::DownloadItem& item,
                                              CDownloadItemResult result) {
    FUNC_TRACE();
    if (const int code = TakeItemResult(item, std::move(result), false); code != 0)
        OnDownloadResult(code, "[Repair]->game download failed");
}

void CGameUpgradeRepair::OnDownloadResult(int code, const std::string& message) {
    FUNC_TRACE();
    EndDownload(code, message, kRepairHintDownload, false);
}

void CGameUpgradeRepair::Install() {
    FUNC_TRACE();
    ApplyFetchedFiles<CGameUpgradeRepair>();
}

void CGameUpgradeRepair::OnInstallResult(int code, const std::string& message) {
    FUNC_TRACE();
    ReportResultTrack(code, message, false);
    if (code == 0) {
        PostVersionAndCleanup();
        return;
    }
    AskRetry<CGameUpgradeRepair>(code, kRepairHintCopy);
}

void CGameUpgradeRepair::OnRetryAnswer(int answer) {
    FUNC_TRACE();
    if ((answer & GAMELAUNCHER::kMsgBoxAnswerOk) != 0) {
        mgr_->Recover();
        return;
    }
    // The records and the lists are the worker's: the sandbox goes there, then the full package starts.
    PostStep([this] {
        Clear();
        mgr_->ForceUpgradeGame();
    });
}

void CGameUpgradeRepair::Cleanup() {
    FUNC_TRACE();
    EnterStage(kUpgradeStageCleanup);
    OnDownloadProgress(1, 1);
    if (!SaveVersionOfPatch())
        return;
    SetUpgradeStatus(GAMELAUNCHER::GAME_INSTALL_SUCC);
    SetIdle(true);
    Clear();
    NotifyOperationFinished();
}

bool CGameUpgradeRepair::SaveVersionOfPatch() {
    // The fall-back saved this version before the repair began, but when that save failed it kept only
    // the upgrade's record, which this run's end would remove: the version is saved again here (the same
    // values), so the record goes only once it is on disk and otherwise stays for the next start.
    if (upgrade_method_ != kRepairAfterPatchMethod)
        return true;
    SaveTargetVersion();
    if (VersionSaved())
        return true;
    // The upgrade the repair finishes has not succeeded: it ends like a failed copy, the record and the
    // sandbox kept.
    AskRetry<CGameUpgradeRepair>(kVersionNotSaved, kRepairHintCopy);
    return false;
}

void CGameUpgradeRepair::Clear() {
    FUNC_TRACE();
    pause_track_.reset();
    continue_track_.reset();
    result_track_.reset();
    CGameVerOperator::GetInstance().Reset();
    RemoveProcessRecord();
    if (!GetUpgradeStores()->IsUat())
        CUpgradeSandbox::DeInit();
}

}  // namespace um
