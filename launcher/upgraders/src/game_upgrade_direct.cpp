#include "upgraders/game_upgrade_direct.h"

#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/url.h"
#include "timber/timber.h"
#include "upgrade/game_data_remain_mgr.h"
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

constexpr int kTypeFull = 0;

}  // namespace

CGameUpgradeDirect::CGameUpgradeDirect(CGameUpgradeMgr* mgr) : IArchiveGameUpgrade(mgr) {}

CGameUpgradeDirect::~CGameUpgradeDirect() = default;

std::wstring CGameUpgradeDirect::dest_file_path() const {
    return pack_info_.dest_file_path;
}

int CGameUpgradeDirect::VolumeCount() const {
    return CGameVerOperator::GetInstance().GetParallelCount();
}

std::wstring CGameUpgradeDirect::DownloadDir() const {
    return GetUpgradeStores()->PathForTempVerDir(pack_info_.version_code);
}

bool CGameUpgradeDirect::Start(const UpgradePackInfo& info, int& upgrade_method) {
    FUNC_TRACE();
    if (!AcceptPack(info, upgrade_method, "direct"))
        return false;
    BeginRun(kTypeFull);
    return true;
}

void CGameUpgradeDirect::InitTrack() {
    const std::string& url = pack_info_.download_url;
    switch (upgrade_method_) {
        case 1:
            MakeTracks<InstallTracks>(url, pack_info_.pack_size);
            break;
        case 2:
            MakeTracks<RepairTracks>(url, pack_info_.pack_size);
            break;
        case 4:
        case 6:
            MakeTracks<UpdateTracks>(url, pack_info_.pack_size);
            break;
        default:
            break;
    }
}

void CGameUpgradeDirect::Start() {
    FUNC_TRACE();
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    files.AssignDiffFileListByDirect(pack_info_);

    MarkRecordedDownloads([](std::size_t i, std::size_t n) {
        const double share = static_cast<double>(i) * 100.0 / static_cast<double>(n);
        return static_cast<int>(share * 0.5 + 50);
    });

    // The archive is the file the download writes: the single entry or the first volume.
    const int volumes = VolumeCount();
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    pack_info_.dest_file_path = volumes < 2 ? stores->PathForGamePackZip(pack_info_.version_code)
                                            : stores->PathForGamePackZipVolume(pack_info_.version_code);
    const std::vector<GameFileInfo> entries = files.GetDiffFiles();
    std::wstring archive;
    if (!entries.empty() &&
        PULIB::JoinUntrustedPath(DownloadDir(), PULIB::Utf8ToWide(entries.front().path), archive))
        pack_info_.dest_file_path = archive;

    const std::string stage = process.stage();
    if (stage != kUpgradeStageDownload)
        process.SetDownloadSize(0);
    const bool download =
        stage == kUpgradeStageStart || stage == kUpgradeStageDownload || files.IsExistDiffFile();
    report::Publish(download ? kStepDownload : kStepInstall);
}

void CGameUpgradeDirect::Download() {
    FUNC_TRACE();
    CUpgradeProcessMgr::GetInstance().SetStage(kUpgradeStageDownload);
    RenewDownloader(VolumeCount());
    DownloadListInto<CGameUpgradeDirect>(PULIB::GetUrlDirectory(pack_info_.download_url), DownloadDir(), true,
                                         false);
}

void CGameUpgradeDirect::OnDownloadItemResult(const GAMELAUNCHER::DownloadItem& item,
                                              CDownloadItemResult result) {
    FUNC_TRACE();
    if (const int code = TakeItemResult(item, std::move(result), true); code != 0)
        OnDownloadResult(code, std::string());
}

void CGameUpgradeDirect::OnDownloadResult(int code, const std::string& /*message*/) {
    FUNC_TRACE();
    EndDownload(code, "download game failed.",
                VolumeCount() < 2 ? kDirectHintDownloadSingle : kDirectHintDownloadVolumes, true);
}

void CGameUpgradeDirect::Install() {
    FUNC_TRACE();
    CUpgradeProcessMgr::GetInstance().SetStage(kUpgradeStageInstall);
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    const std::wstring game_dir = stores->PathForGameDir();

    bool moved = false;
    if (pack_info_.update_strategy == 1 || upgrade_method_ == 2) {
        CGameDataRemainMgr& remain = CGameDataRemainMgr::GetInstance();
        const std::wstring game_path = stores->GetGamePath();
        if (!game_path.empty() && remain.LoadFile(std::wstring())) {
            TLOGI("%s", "move game directory to temp directory.");
            const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
            const std::wstring kept = PULIB::GetParentDir(game_path) + L"temp/" + std::to_wstring(now);
            remain.MoveDirectory(game_path, kept);
            moved = true;
        }
    }
    if (!moved)
        PostHostTask([] { CGameVerOperator::GetInstance().ClearRemainByDirect(); });

    if (PULIB::GetPathType(game_dir.c_str()) == 0)
        PULIB::CreateDirs(game_dir);
    OnInstallResult(ExtractArchive(pack_info_.dest_file_path, game_dir, VolumeCount() > 1), std::string());
}

void CGameUpgradeDirect::OnInstallResult(int code, const std::string& /*message*/) {
    FUNC_TRACE();
    if (code != 0) {
        TLOGE("Extract file failed.dest_file_path: %s.",
              PULIB::WideToAnsi(pack_info_.dest_file_path).c_str());
        SetIdle(true);
        SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
        ReportResultTrack(code, "install game failed.", false);
        const std::wstring hint =
            PULIB::Utf8ToWide(VolumeCount() < 2 ? kDirectHintExtractSingle : kDirectHintExtractVolumes);
        const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
        ShowNoticeBox(texts->GetText(L"DOWNLOAD_PROMPT"),
                      texts->FormatHintText(GAMELAUNCHER::GAME_INSTALL_FAILED, hint,
                                            static_cast<std::uint32_t>(code), false, true));
        return;
    }
    ReportResultTrack(0, std::string(), false);
    PostVersionAndCleanup();
}

void CGameUpgradeDirect::Cleanup() {
    FUNC_TRACE();
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    process.SetStage(kUpgradeStageCleanup);

    // The work folder goes only through the work-folder rule; any other folder keeps everything but the
    // archive.
    PULIB::RemoveFile(pack_info_.dest_file_path.c_str());
    const std::wstring folder = PULIB::GetDirPart(pack_info_.dest_file_path);
    if (CUpgradeSandbox::IsRemovableWorkDir(folder))
        CUpgradeSandbox::RemoveWorkDir(folder);
    else
        TLOGW("download folder is not a work folder, kept: %s", PULIB::WideToUtf8(folder).c_str());

    SaveTargetVersion();
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    SetUpgradeStatus(GAMELAUNCHER::GAME_INSTALL_SUCC);
    NotifyOperationFinished();

    const std::wstring launcher_gid = stores->PathForLauncherGidFile();
    const std::wstring game_gid = stores->PathForGameGidFile();
    if (PULIB::GetPathType(launcher_gid.c_str()) != 0 && PULIB::GetPathType(game_gid.c_str()) == 0) {
        PULIB::CreateDirs(PULIB::GetDirPart(game_gid));
        PULIB::CopyFileByBlocks(launcher_gid, game_gid);
    }

    process.Remove();
    CGameVerOperator::GetInstance().Reset();
    GetUpgradeEndpoints()->PcdnDestroy();
    // The old game folder moved aside for the kept user data goes only now that the install is whole.
    CGameDataRemainMgr::GetInstance().DropMovedFolder();
    SetIdle(true);
}

}  // namespace um
