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
#include "upgrade/download_task.h"
#include "upgrade/game_data_remain_mgr.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/multi_downloader.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrade/upgrade_stores.h"
#include "upgrade_report.h"
#include "upgrader_download.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/upgrade_texts.h"

namespace um {
namespace {

constexpr int kTypeFull = 0;
constexpr int kRetryTimes = 3;

// The start, pause, continue and result records of one kind of run.
template <class StartT, class PauseT, class ContinueT, class ResultT>
struct TrackKinds {
    using Start = StartT;
    using Pause = PauseT;
    using Continue = ContinueT;
    using Result = ResultT;
};
using InstallTracks = TrackKinds<CTrackGameInstallStart, CTrackGameInstallPause, CTrackGameInstallContinue,
                                 CTrackGameInstallResult>;
using RepairTracks = TrackKinds<CTrackGameRepairStart, CTrackGameRepairPause, CTrackGameRepairContinue,
                                CTrackGameRepairResult>;
using UpdateTracks = TrackKinds<CTrackGameUpdateStart, CTrackGameUpdatePause, CTrackGameUpdateContinue,
                                CTrackGameUpdateResult>;

}  // namespace

CGameUpgradeDirect::CGameUpgradeDirect(CGameUpgradeMgr* mgr) : IGameUpgrade(mgr) {}

// The multi-downloader stops its run when it goes (with this upgrader, unless a step still holds it).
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
    if (info.version_code <= 0) {
        TLOGE("%s", "game version code is illegal.");
        return false;
    }
    TLOGI("%s", "start direct upgrade...");
    pack_info_ = info;
    upgrade_method_ = upgrade_method;
    CUpgradeProcessMgr::GetInstance().Begin(pack_info_, upgrade_method_, kTypeFull, kUpgradeStageStart);
    report::Publish(kStepStart);
    return true;
}

void CGameUpgradeDirect::InitTrack() {
    const std::string session_id = CUpgradeProcessMgr::GetInstance().session_id();
    const auto make = [&]<class Kinds>(Kinds) {
        const auto args = [&]<class Track>(Track*) {
            return std::make_unique<Track>(pack_info_.download_url, pack_info_.version,
                                           pack_info_.version_code, session_id, pack_info_.update_strategy,
                                           upgrade_method_,
                                           CTrackGameUpgrade::PackageSizeMb(pack_info_.pack_size));
        };
        pause_track_ = args(static_cast<typename Kinds::Pause*>(nullptr));
        continue_track_ = args(static_cast<typename Kinds::Continue*>(nullptr));
        result_track_ = args(static_cast<typename Kinds::Result*>(nullptr));
        if (const std::shared_ptr<UpgradeHost> host = GetUpgradeHost())
            host->PostTrack(args(static_cast<typename Kinds::Start*>(nullptr)));
    };
    switch (upgrade_method_) {
        case 1:
            make(InstallTracks{});
            break;
        case 2:
            make(RepairTracks{});
            break;
        case 4:
        case 6:
            make(UpdateTracks{});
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

    const std::vector<GameFileInfo> downloaded = process.downloaded_file();
    const std::size_t n = downloaded.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (files.CheckMd5(downloaded[i].path, downloaded[i].md5))
            files.SetDiffFileStatus(downloaded[i], true);
        const double share = static_cast<double>(i) * 100.0 / static_cast<double>(n);
        report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(static_cast<int>(share * 0.5 + 50)));
    }
    report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(100));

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
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    process.SetStage(kUpgradeStageDownload);

    if (downloader_)
        downloader_->Stop();
    downloader_ = std::make_shared<CMultiDownloader>();
    multi_downloader_ = MakeDownloadControl(downloader_);
    if (report::OptionsRef options = report::Options())
        downloader_->SetDownloadSpeed(options->max_download_speed.load());
    downloader_->SetThreadNum(VolumeCount());
    downloader_->SetRetryTimes(kRetryTimes);

    const std::string folder = PULIB::WideToUtf8(DownloadDir());
    process.SetTempDirectory(folder);
    std::int64_t fetched = 0;
    std::vector<GAMELAUNCHER::DownloadItem> items =
        files.AssignDownloadItemList(PULIB::GetUrlDirectory(pack_info_.download_url), folder, fetched);
    if (result_track_) {
        result_track_->is_pcdn = files.IsUsePcdn();
        MarkDownloadStart();
    }

    StartDownload<CGameUpgradeDirect>(*downloader_, std::move(items), fetched);
}

void CGameUpgradeDirect::OnDownloadItemResult(const GAMELAUNCHER::DownloadItem& /*item*/,
                                              CDownloadItemResult result) {
    FUNC_TRACE();
    const int code = result.result;
    // The result record is the worker's; the item reports come from the pool.
    PostStep([this, result = std::move(result)] {
        if (result_track_)
            result_track_->item_info_list.push_back(result);
    });
    if (code != 0 && code != kDownloadHostSwitched)
        OnDownloadResult(code, std::string());
}

void CGameUpgradeDirect::OnDownloadResult(int code, const std::string& /*message*/) {
    FUNC_TRACE();
    // The result record and the box are handled on the worker, after the item reports queued before.
    PostStep([this, code] {
        std::int64_t downloaded = 0;
        std::int64_t total = 0;
        if (report::OptionsRef options = report::Options()) {
            downloaded = options->downloaded.load();
            total = options->total.load();
        }
        FinishDownloadStats(downloaded - CUpgradeProcessMgr::GetInstance().download_size());
        if (code == 0) {
            OnDownloadProgress(total, total);
            SetUpgradeStatus(GAMELAUNCHER::GAME_DOWNLOAD_SUCC);
            report::Publish(kStepInstall);
            return;
        }
        SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
        SetIdle(true);
        ReportResultTrack(code, "download game failed.", false);
        const std::wstring hint =
            PULIB::Utf8ToWide(VolumeCount() < 2 ? kDirectHintDownloadSingle : kDirectHintDownloadVolumes);
        const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
        const bool back_door = GetUpgradeEndpoints()->IsGameOn();
        ShowFailureBox(texts->GetText(L"HINT"),
                       texts->FormatErrorText(texts->DownloadCodeToErrMsg(code), hint,
                                              static_cast<std::uint32_t>(code), back_door, true));
    });
}

void CGameUpgradeDirect::ShowFailureBox(const std::wstring& title, const std::wstring& text) {
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.type = 0;
    info.title = title;
    info.text = text;
    info.style = 1;
    report::ShowBox(info);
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

    PULIB::C7zUtils extractor;
    const std::shared_ptr<IGameUpgrade> self = shared_from_this();
    extractor.SetObserver(std::shared_ptr<PULIB::I7zObserver>(self, static_cast<PULIB::I7zObserver*>(this)));
    if (PULIB::GetPathType(game_dir.c_str()) == 0)
        PULIB::CreateDirs(game_dir);
    const int result =
        extractor.Extract(pack_info_.dest_file_path, game_dir, VolumeCount() > 1, std::wstring());
    OnInstallResult(result, std::string());
}

bool CGameUpgradeDirect::OnProgress(std::uint64_t /*total_size*/, std::uint64_t /*bytes_done*/) {
    return true;
}

void CGameUpgradeDirect::OnFileName(const std::wstring& /*item_path*/, std::uint64_t item_count,
                                    std::uint64_t files_done) {
    UpdateProgress(static_cast<std::int64_t>(item_count),
                   files_done == 0 ? 0 : static_cast<std::int64_t>(files_done - 1));
}

void CGameUpgradeDirect::OnRatio(std::uint64_t /*input_size*/, std::uint64_t /*output_size*/) {}

void CGameUpgradeDirect::OnException(const std::wstring& message, std::uint32_t native_code,
                                     std::uint32_t result_code) {
    TLOGE("Extract file failed,nativeCode: %lu, lresultCode: %lu, msg: %s.",
          static_cast<unsigned long>(native_code), static_cast<unsigned long>(result_code),
          PULIB::WideToUtf8(message).c_str());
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
        ShowFailureBox(texts->GetText(L"DOWNLOAD_PROMPT"),
                       texts->FormatHintText(GAMELAUNCHER::GAME_INSTALL_FAILED, hint,
                                             static_cast<std::uint32_t>(code), false, true));
        return;
    }
    ReportResultTrack(0, std::string(), false);
    if (const std::shared_ptr<UpgradeHost> host = GetUpgradeHost())
        host->PostGameVersion(pack_info_.version, pack_info_.version_code);
    report::Publish(kStepCleanup);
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

    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    stores->SaveGameInfo(stores->PathForGameDir(), PULIB::Utf8ToWide(pack_info_.version),
                         pack_info_.version_code);
    SetUpgradeStatus(GAMELAUNCHER::GAME_INSTALL_SUCC);
    if (report::OptionsRef options = report::Options()) {
        if (options->on_operation_finished)
            options->on_operation_finished();
    }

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
