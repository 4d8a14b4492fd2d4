#include "upgraders/game_upgrade_patch.h"

#include <utility>
#include <vector>

#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/url.h"
#include "timber/timber.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/multi_downloader.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrade/upgrade_stores.h"
#include "upgrade_report.h"
#include "upgrader_steps.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/game_upgrade_repair.h"
#include "upgraders/upgrade_texts.h"

namespace um {
namespace {

constexpr int kTypePatch = 2;

}  // namespace

CGameUpgradePatch::CGameUpgradePatch(CGameUpgradeMgr* mgr) : IArchiveGameUpgrade(mgr) {}

CGameUpgradePatch::~CGameUpgradePatch() = default;

std::wstring CGameUpgradePatch::PatchDir() const {
    return CUpgradeSandbox::GetPatchDir();
}

bool CGameUpgradePatch::Start(const UpgradePackInfo& info, int& upgrade_method) {
    FUNC_TRACE();
    if (!AcceptPack(info, upgrade_method, "patch"))
        return false;
    // Exactly one patch: the first one published for the installed version.
    const std::int64_t installed = GetUpgradeStores()->GetGameVerCode();
    patch_info_ = PackPatchInfo{};
    for (const PackPatchInfo& patch : pack_info_.patches) {
        if (patch.ver_code == installed) {
            patch_info_ = patch;
            break;
        }
    }
    BeginRun(kTypePatch);
    return true;
}

void CGameUpgradePatch::InitTrack() {
    FUNC_TRACE();
    MakeTracks<UpdateTracks>(patch_info_.url, patch_info_.size);
}

void CGameUpgradePatch::Start() {
    FUNC_TRACE();
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    files.AssignDiffFileListByPatch(patch_info_, pack_info_.pcdn_push);
    MarkRecordedDownloads({});
    const std::wstring name = PULIB::Utf8ToWide(PULIB::GetUrlFileName(patch_info_.url));
    pack_info_.dest_file_path = name.empty() ? std::wstring() : PatchDir() + L"/" + name;

    const std::string stage = process.stage();
    if (stage == kUpgradeStageStart || stage == kUpgradeStageDownload || files.IsExistDiffFile()) {
        // Only a complete archive is here under its own name; a partial one lives beside its resume files.
        // The one deleted is fetched again, so its entry is no longer done.
        if (!pack_info_.dest_file_path.empty() && PULIB::IsFile(pack_info_.dest_file_path.c_str())) {
            PULIB::RemoveFile(pack_info_.dest_file_path.c_str());
            GameFileInfo archive;
            archive.md5 = patch_info_.md5;
            files.SetDiffFileStatus(archive, false);
        }
        report::Publish(kStepDownload);
        return;
    }
    process.SetDownloadSize(0);
    report::Publish(kStepInstall);
}

void CGameUpgradePatch::Download() {
    FUNC_TRACE();
    EnterStage(kUpgradeStageDownload);
    if (pack_info_.dest_file_path.empty()) {
        TLOGE("patch url has no usable file name: %s", patch_info_.url.c_str());
        OnDownloadResult(-1, std::string());
        return;
    }
    RenewDownloader(1);
    // The downloader would create the folder unmarked; a marked sandbox can be removed afterwards. One the
    // launcher did not make is never written through.
    if (!CUpgradeSandbox::Init()) {
        OnDownloadResult(kWorkFolderRefused, std::string());
        return;
    }
    DownloadListInto<CGameUpgradePatch>(PULIB::GetUrlDirectory(patch_info_.url), PatchDir(), true, false);
}

void CGameUpgradePatch::OnDownloadItemResult(const GAMELAUNCHER::DownloadItem& item,
                                             CDownloadItemResult result) {
    FUNC_TRACE();
    if (const int code = TakeItemResult(item, std::move(result), true); code != 0)
        OnDownloadResult(code, std::string());
}

void CGameUpgradePatch::OnDownloadResult(int code, const std::string& /*message*/) {
    FUNC_TRACE();
    EndDownload(code, "download patch failed.", kPatchHintDownload, true);
}

void CGameUpgradePatch::Install() {
    FUNC_TRACE();
    EnterStage(kUpgradeStageInstall);
    PostHostTask([] { CGameVerOperator::GetInstance().ClearRemainByDirect(); });

    const bool volumes = CGameVerOperator::GetInstance().GetParallelCount() > 1;
    OnInstallResult(ExtractArchive(pack_info_.dest_file_path, GetUpgradeStores()->GetGamePath(), volumes),
                    std::string());
}

void CGameUpgradePatch::OnInstallResult(int code, const std::string& /*message*/) {
    FUNC_TRACE();
    if (code == 0) {
        report::Publish(kStepMerge);
        return;
    }
    SetIdle(true);
    TLOGE("Extract file failed,zip_path = %s", PULIB::WideToAnsi(pack_info_.dest_file_path).c_str());
    SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
    ReportResultTrack(code, "install patch failed.", false);
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    ShowNoticeBox(
        texts->GetText(L"HINT"),
        texts->FormatHintText(GAMELAUNCHER::GAME_INSTALL_FAILED, PULIB::Utf8ToWide(kPatchHintExtract),
                              static_cast<std::uint32_t>(code), false, true));
}

void CGameUpgradePatch::Merge() {
    FUNC_TRACE();
    EnterStage(kUpgradeStageMerge);
    HDiffLoadResult loaded = HDiffLoadResult::kMissing;
    if (!hdiff_.Init(std::wstring(), &loaded)) {
        if (loaded == HDiffLoadResult::kMissing) {
            TLOGI("%s", "no hdiff.dat: nothing to patch.");
            report::Publish(kStepCleanup);
            return;
        }
        // A broken list must not pass for an upgrade with nothing to patch.
        OnMergeResult(kMergeNotReady, "hdiff.dat is not valid.");
        return;
    }
    SetUpgradeStatus(GAMELAUNCHER::GAME_RESOURCES_PREPARING);
    SetIdle(false);
    CGameVerOperator::GetInstance().DoMergeBySingle(
        hdiff_.files(),
        [this](std::int64_t total, std::int64_t done) {
            OnFileName(std::wstring(), static_cast<std::uint64_t>(total), static_cast<std::uint64_t>(done));
        },
        [this](int code, const std::string& text) { OnMergeResult(code, text); });
}

void CGameUpgradePatch::OnMergeResult(int code, const std::string& message) {
    FUNC_TRACE();
    if (code == 0) {
        report::Publish(kStepCleanup);
        return;
    }
    SetIdle(true);
    TLOGE("merge file failed.code = %d,msg = %s", code, message.c_str());
    SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
    ReportResultTrack(code, "merge patch failed.", false);  // VersionSaved reported an unsaved version
    if (code == kMergeGameFileMissing || code == kMergeHashFailed) {
        OnAcceptMergeFailed(GAMELAUNCHER::kMsgBoxAnswerCancel, true);
        return;
    }
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.type = 0;
    info.title = texts->GetText(L"HINT");
    // An unsaved version is offered the same retry and full package, with its own reason.
    info.text = texts->FormatErrorText(
        code == kVersionNotSaved ? texts->ErrorCodeToErrMsg(code) : std::wstring(L"MERGE_FILES_ERROR_1"),
        PULIB::Utf8ToWide(kPatchHintMerge), static_cast<std::uint32_t>(code), false, true);
    info.style = 3;
    info.ok_text = texts->GetText(L"RETRY");
    info.cancel_text = texts->GetText(L"DOWNLOAD_PACKAGE");
    // The answer comes on the user-interface thread; the upgrade state belongs to the worker.
    const std::weak_ptr<IGameUpgrade> weak = weak_from_this();
    info.callback = [weak](const int answer) {
        if (const auto upgrader = std::static_pointer_cast<CGameUpgradePatch>(weak.lock()))
            upgrader->PostStep([upgrader, answer] { upgrader->OnAcceptMergeFailed(answer, false); });
    };
    report::ShowBox(info);
}

void CGameUpgradePatch::OnAcceptMergeFailed(int answer, bool fall_back_now) {
    if (!fall_back_now && answer == GAMELAUNCHER::kMsgBoxAnswerOk) {
        mgr_->Recover();
        return;
    }
    if (!pack_info_.extract_download_url.empty()) {
        // Without the new list a repair would check the folder against the old version's files.
        if (CGameVerOperator::GetInstance().CopyVerDat()) {
            SaveTargetVersion();
            // The record goes once that version is on disk; when the save failed it stays, and the repair
            // runs under it and saves the version again at its end.
            Clear();
            mgr_->RepairGame(kRepairAfterPatchMethod);
            return;
        }
        TLOGE("%s", "copy ver.dat file failed.");
    }
    Clear();
    mgr_->ForceUpgradeGame();
}

void CGameUpgradePatch::Cleanup() {
    FUNC_TRACE();
    EnterStage(kUpgradeStageCleanup);
    if (!CGameVerOperator::GetInstance().CopyVerDat()) {
        // The version must not be recorded over a folder whose file list is still the old one.
        TLOGE("%s", "copy ver.dat file failed.");
        OnMergeResult(kMergeCopyFailed, "copy ver.dat file failed.");
        return;
    }
    // The version is recorded before anyone is told the install succeeded (see the difference update);
    // one that does not reach the disk ends the run like a failed merge, the record and archive kept.
    SaveTargetVersion();
    if (!VersionSaved()) {
        OnMergeResult(kVersionNotSaved, "save game version failed.");
        return;
    }
    SetUpgradeStatus(GAMELAUNCHER::GAME_INSTALL_SUCC);
    SetIdle(true);
    Clear();
    NotifyOperationFinished();
    GetUpgradeEndpoints()->PcdnDestroy();
    ReportResultTrack(0, std::string(), false);
}

void CGameUpgradePatch::Clear() {
    const std::wstring folder = PULIB::GetDirPart(pack_info_.dest_file_path);
    if (!pack_info_.dest_file_path.empty() && CUpgradeSandbox::IsRemovableWorkDir(folder))
        CUpgradeSandbox::RemoveWorkDir(folder);
    else if (!pack_info_.dest_file_path.empty())
        TLOGW("patch folder is not a work folder, kept: %s", PULIB::WideToUtf8(folder).c_str());
    RemoveProcessRecord();
    CGameVerOperator::GetInstance().Reset();
    hdiff_.Clear();
}

}  // namespace um
