#include "upgraders/game_upgrade_direct.h"

#include <unistd.h>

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

constexpr int kMaxNameSuffix = 99;

// The folder the game folder moves to when the player's files are kept: "<parent of the game
// folder>/temp/<seconds since 1970>".
std::wstring KeptFolderBase(const std::wstring& game_path, std::int64_t now) {
    return PULIB::GetParentDir(game_path) + L"temp/" + std::to_wstring(now);
}

// path, or the first of "path_1" ... "path_99" with nothing there, so the name recorded before a move is
// the name the move takes.
std::wstring FreeFolderName(const std::wstring& path) {
    for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
        const std::wstring name = suffix == 0 ? path : path + L"_" + std::to_wstring(suffix);
        std::error_code error;
        if (std::filesystem::symlink_status(std::filesystem::path(PULIB::WideToUtf8(name)), error).type() ==
            std::filesystem::file_type::not_found)
            return name;
    }
    return path;
}

// Whether folder has the form of a kept folder of game_path: beside the game folder in its "temp", named
// by the seconds with up to two "_<k>" taken when a name was in use (one when it was chosen, one when it
// was moved).
bool IsKeptFolderName(const std::wstring& game_path, const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path path = fs::path(folder).lexically_normal();
    const fs::path temp = fs::path(PULIB::WideToUtf8(KeptFolderBase(game_path, 0))).parent_path();
    if (!path.is_absolute() || path.parent_path() != temp.lexically_normal())
        return false;
    const std::string name = path.filename().string();
    std::size_t at = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
        ++at;
    if (at == 0)
        return false;
    for (int suffixes = 0; at < name.size(); ++suffixes) {
        std::size_t digits = 0;
        if (suffixes == 2 || name[at++] != '_')
            return false;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 2)
            return false;
    }
    return true;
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
    // A run that only finishes the cleanup of a whole install downloads and installs nothing: the run that
    // did has reported it.
    if (CUpgradeProcessMgr::GetInstance().stage() == kUpgradeStageCleanup)
        return;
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
    // A download whose end was cut once its file was whole under its name, before the record had it, is
    // found by its digest as a recorded one is: it is not fetched again. The folder is the launcher's own
    // work folder, so what stands there under an entry's name is a download of this package or nothing.
    for (const GameFileInfo& entry : entries) {
        std::wstring path;
        if (entry.status || folder.empty() || !PULIB::JoinUntrustedPath(folder, entry.path, path) ||
            !PULIB::IsFile(path.c_str()))
            continue;
        const std::string found = PULIB::WideToUtf8(path);
        if (!files.CheckMd5(found, entry.md5))
            continue;
        TLOGI("a whole download the record did not have yet is taken: %s", found.c_str());
        files.SetDiffFileStatus(entry, true);
        process.AddDownloadedFile(GameFileInfo{found, entry.md5, "", entry.size, true});
    }

    const std::string stage = process.stage();
    if (stage != kUpgradeStageDownload)
        process.SetDownloadSize(0);
    // A record that reached the cleanup stage tells of a whole install (the archive goes only in the
    // cleanup): what is left is the cleanup, with nothing fetched or extracted again.
    if (stage == kUpgradeStageCleanup) {
        report::Publish(kStepCleanup);
        return;
    }
    const bool download =
        stage == kUpgradeStageStart || stage == kUpgradeStageDownload || files.IsExistDiffFile();
    report::Publish(download ? kStepDownload : kStepInstall);
}

bool CGameUpgradeDirect::AdoptKeptFolder(const UpgradeProcessRecord& record) {
    if (record.kept_directory_.empty())
        return false;
    const std::wstring game_path = GetUpgradeStores()->GetGamePath();
    // A record is a file on disk: the folder it names is taken up only when it is this install's, beside
    // the game folder, of the kept folder's form and marked by the move for this session.
    const bool named_so = !game_path.empty() && IsKeptFolderName(game_path, record.kept_directory_);
    if (named_so && record.target_version_info_.version_code == pack_info_.version_code &&
        CGameDataRemainMgr::GetInstance().AdoptMovedFolder(PULIB::Utf8ToWide(record.kept_directory_),
                                                           game_path, record.kept_files_, record.session_id_))
        return true;
    std::error_code error;
    if (std::filesystem::symlink_status(record.kept_directory_, error).type() ==
        std::filesystem::file_type::not_found) {
        TLOGI("the kept folder of an earlier run is gone: %s", record.kept_directory_.c_str());
        return false;
    }
    // A drop cut short between the mark and the folder itself leaves it empty: removing an empty folder
    // (never a link) loses nothing.
    if (named_so && ::rmdir(record.kept_directory_.c_str()) == 0) {
        TLOGI("an empty kept folder of an earlier run removed: %s", record.kept_directory_.c_str());
        return false;
    }
    TLOGW(
        "the player's kept files of an earlier install may be in %s: not this install's kept folder, left "
        "as it is",
        record.kept_directory_.c_str());
    return false;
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
    // The kept folder an earlier run of this install may have left, as the record names it.
    const UpgradeProcessRecord record = process.GetRecord();
    EnterStage(kUpgradeStageInstall);
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    const std::wstring game_dir = stores->PathForGameDir();

    CGameDataRemainMgr& remain = CGameDataRemainMgr::GetInstance();
    const std::wstring game_path = stores->GetGamePath();
    // An earlier run of this install moved the game folder aside and ended before the player's files were
    // back: they come back from that folder after this extraction, and the folder is not moved again.
    bool moved = AdoptKeptFolder(record);
    if (!moved && (pack_info_.update_strategy == 1 || upgrade_method_ == 2) && !game_path.empty() &&
        remain.LoadFile(std::wstring())) {
        TLOGI("%s", "move game directory to temp directory.");
        const std::wstring kept =
            FreeFolderName(KeptFolderBase(game_path, tqn::Clock::System().UnixSeconds()));
        std::vector<std::string> files;
        for (const auto& [key, value] : remain.remain_map())
            files.push_back(value);
        // Recorded before the move: a crash right after it still finds the player's files.
        process.SetKeptFolder(PULIB::WideToUtf8(kept), files);
        process.WaitSaved();
        remain.MoveDirectoryAside(game_path, kept, true, process.session_id());
        const std::wstring moved_to = remain.moved_folder();
        moved = !moved_to.empty();
        if (!moved)
            process.SetKeptFolder(std::string(), {});
        else if (std::filesystem::path(PULIB::WideToUtf8(moved_to)).lexically_normal() !=
                 std::filesystem::path(PULIB::WideToUtf8(kept)).lexically_normal())
            process.SetKeptFolder(PULIB::WideToUtf8(moved_to), files);  // the move took the next name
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
        ReportResultTrack(code, "install game failed.", false);
        EndFailedInstall(code);
        return;
    }
    ReportResultTrack(0, std::string(), false);
    PostVersionAndCleanup();
}

void CGameUpgradeDirect::EndFailedInstall(int code) {
    SetIdle(true);
    SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
    const std::wstring hint =
        PULIB::Utf8ToWide(VolumeCount() < 2 ? kDirectHintExtractSingle : kDirectHintExtractVolumes);
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    const auto number = static_cast<std::uint32_t>(code);
    // The box names the reason: an extraction failure is the install state's, an unsaved version its own.
    ShowNoticeBox(texts->GetText(L"DOWNLOAD_PROMPT"),
                  code == kVersionNotSaved
                      ? texts->FormatErrorText(texts->ErrorCodeToErrMsg(code), hint, number, false, true)
                      : texts->FormatHintText(GAMELAUNCHER::GAME_INSTALL_FAILED, hint, number, false, true));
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
    // Success is told only once the version is on disk. When it is not, the rest of the cleanup is left to
    // the next run: the record, at this stage, and the kept folder it names stay.
    if (!VersionSaved()) {
        EndFailedInstall(kVersionNotSaved);
        return;
    }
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
    // only when every kept file is back; then the record forgets it. A run that ended in this step left
    // the folder to the next one, which brings the player's files back from it once more (each a copy
    // over its place, so a copy cut short is made again) before it goes.
    CGameDataRemainMgr& remain = CGameDataRemainMgr::GetInstance();
    if (remain.moved_folder().empty() && AdoptKeptFolder(process.GetRecord()))
        remain.RestoreKeptFiles();
    if (remain.DropMovedFolder())
        process.SetKeptFolder(std::string(), {});
    else
        TLOGW("the player's kept files stay in %s", process.GetRecord().kept_directory_.c_str());
    RemoveProcessRecord();
    CGameVerOperator::GetInstance().Reset();
    GetUpgradeEndpoints()->PcdnDestroy();
    SetIdle(true);
}

}  // namespace um
