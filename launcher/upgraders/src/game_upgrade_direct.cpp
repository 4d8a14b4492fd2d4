#include "upgraders/game_upgrade_direct.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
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
#include "tqn/clock.h"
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

// path, or the first of "path_1" ... "path_99" with nothing there, so the name recorded before a move is
// the name the move takes.
std::wstring FreeFolderName(const std::wstring& path) {
    for (int suffix = 0; suffix <= 99; ++suffix) {
        const std::wstring name = suffix == 0 ? path : path + L"_" + std::to_wstring(suffix);
        std::error_code error;
        if (std::filesystem::symlink_status(std::filesystem::path(PULIB::WideToUtf8(name)), error).type() ==
            std::filesystem::file_type::not_found)
            return name;
    }
    return path;
}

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
    // The first of "<n>", "<n>-1" ... "<n>-9" that is the launcher's marked work folder or can be made one:
    // a folder of that name the launcher did not make (the server picks n) is never used or deleted. The
    // same name comes out again on a resume.
    const std::wstring base = GetUpgradeStores()->PathForTempVerDir(pack_info_.version_code);
    for (int suffix = 0; suffix <= 9; ++suffix) {
        const std::wstring name = suffix == 0 ? base : base + L"-" + std::to_wstring(suffix);
        if (CUpgradeSandbox::PrepareWorkDir(name))
            return name;
    }
    return std::wstring();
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
    const std::wstring named = volumes < 2 ? stores->PathForGamePackZip(pack_info_.version_code)
                                           : stores->PathForGamePackZipVolume(pack_info_.version_code);
    const std::wstring folder = DownloadDir();
    pack_info_.dest_file_path =
        folder.empty()
            ? named
            : folder + L"/" +
                  PULIB::Utf8ToWide(std::filesystem::path(PULIB::WideToUtf8(named)).filename().string());
    const std::vector<GameFileInfo> entries = files.GetDiffFiles();
    std::wstring archive;
    if (!entries.empty() && !folder.empty() &&
        PULIB::JoinUntrustedPath(folder, entries.front().path, archive))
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
    EnterStage(kUpgradeStageDownload);
    const std::wstring folder = DownloadDir();
    if (folder.empty()) {
        OnDownloadResult(kWorkFolderRefused, std::string());
        return;
    }
    RenewDownloader(VolumeCount());
    DownloadListInto<CGameUpgradeDirect>(PULIB::GetUrlDirectory(pack_info_.download_url), folder, true,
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
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    // Read before the stage changes: whether this same install was cut short in its install step.
    const UpgradeProcessRecord record = process.GetRecord();
    EnterStage(kUpgradeStageInstall);
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    const std::wstring game_dir = stores->PathForGameDir();

    CGameDataRemainMgr& remain = CGameDataRemainMgr::GetInstance();
    const std::wstring game_path = stores->GetGamePath();
    const bool resumed = record.stage_ == kUpgradeStageInstall &&
                         record.target_version_info_.version_code == pack_info_.version_code;
    if (!record.kept_directory_.empty() && !resumed)
        TLOGW("the player's kept files of an earlier install stay in %s", record.kept_directory_.c_str());
    bool moved = false;
    if (resumed && !record.kept_directory_.empty() && !game_path.empty() &&
        remain.AdoptMovedFolder(PULIB::Utf8ToWide(record.kept_directory_), game_path, record.kept_files_)) {
        // An earlier run moved the game folder aside and ended before the player's files were back: they
        // come back from that folder after this extraction, and the folder is not moved again.
        moved = true;
    } else if ((pack_info_.update_strategy == 1 || upgrade_method_ == 2) && !game_path.empty() &&
               remain.LoadFile(std::wstring())) {
        TLOGI("%s", "move game directory to temp directory.");
        const std::int64_t now = tqn::Clock::System().UnixSeconds();
        const std::wstring kept =
            FreeFolderName(PULIB::GetParentDir(game_path) + L"temp/" + std::to_wstring(now));
        std::vector<std::string> files;
        for (const auto& [key, value] : remain.remain_map())
            files.push_back(value);
        // Recorded before the move: a crash right after it still finds the player's files.
        process.SetKeptFolder(PULIB::WideToUtf8(kept), files);
        process.WaitSaved();
        remain.MoveDirectoryAside(game_path, kept, true);
        moved = !remain.moved_folder().empty();
        if (!moved)
            process.SetKeptFolder(std::string(), {});
    }
    if (!moved)
        PostHostTask([] { CGameVerOperator::GetInstance().ClearRemainByDirect(); });

    if (PULIB::GetPathType(game_dir.c_str()) == 0)
        PULIB::CreateDirs(game_dir);
    const int code = ExtractArchive(pack_info_.dest_file_path, game_dir, VolumeCount() > 1);
    // The kept files come back only now, over everything the package wrote, so the player's copy of a file
    // the package also brings wins whatever the timing; after a failed extraction too.
    if (moved)
        remain.RestoreKeptFiles();
    OnInstallResult(code, std::string());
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
    EnterStage(kUpgradeStageCleanup);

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

    // The old game folder moved aside for the kept user data goes only now that the install is whole, and
    // only when every kept file is back; then the record forgets it.
    if (CGameDataRemainMgr::GetInstance().DropMovedFolder())
        process.SetKeptFolder(std::string(), {});
    else
        TLOGW("the player's kept files stay in %s", process.GetRecord().kept_directory_.c_str());
    RemoveProcessRecord();
    CGameVerOperator::GetInstance().Reset();
    GetUpgradeEndpoints()->PcdnDestroy();
    SetIdle(true);
}

}  // namespace um
