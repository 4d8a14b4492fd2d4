#pragma once
// um::CGameUpgradeRepair: the repair upgrader (update type 11, for a manifest entry that allows difference
// updates). It checks every file of the installed game against the game's file list (ver.dat in the game
// folder) by MD5, downloads the damaged and missing files from the entry's extracted-files address
// (extract_download_url + the record's path) into the sandbox's "dst" folder and copies them into the game
// folder. The installed version is not changed; only the repair that follows a binary patch's fall-back
// (kRepairAfterPatchMethod) saves the target version again at its end, whether it repaired files or found
// nothing to repair: the fall-back saved it already, but when that save failed the upgrade's record must
// outlive this run until the version is on disk. When this save does not reach the disk either, the run
// ends as a failure, never as a success.
//
// Steps (driven by IGameUpgrade; each step posts the next one as a step message):
//   Start(info, method)  false (logged "game version code is illegal.") for a version code not above 0;
//                        else the process record is opened (CUpgradeProcessMgr::Begin, type 11, stage
//                        "GameUpgradeStart"; a valid record is kept) and "GameUpgradeStart" posted
//   InitTrack            start, pause, continue and result records of the update event, whatever the
//                        method; the start record goes to the hub at once
//   Start()              the check: CGameVerOperator::AssignOperationList on the game's ver.dat, with
//                        "GameUpgradeProgress" from 10 to 60 as files are hashed. A missing or unreadable
//                        list is first replaced by the published one (extract_download_url + "ver.dat",
//                        host chosen by the endpoints, fetched through UpgradeEndpoints::Download with the
//                        options' CA bundle, no hash), then "GameUpgradeProgress" 10; a failed fetch or an
//                        unreadable fetched list: status 18, idle, the result record reported ("[Repair]:
//                        download ver.dat failed") and a box titled "HINT" with hint 2002401.
//                        Nothing differs: "no repair required", the version saved after a patch's
//                        fall-back (SaveVersionOfPatch; not on disk: the run ends there as a failed
//                        copy), Clear, the status before the check comes back, idle. Otherwise the resume
//                        scan: each recorded download whose file still has its md5 marks its entries done,
//                        "GameUpgradeProgress" trunc((i + 1) * 100 / n / 3
//                        + 70) after each and 100 at the end; then "GameUpgradeDownload" while an entry is
//                        not done, else the download size 0 and "GameUpgradeInstall".
//   Download             a multi-downloader with the options' speed limit, the stores' upgrade_thread_num
//                        workers and 3 attempts per item, over the entries not done, into the sandbox's
//                        "dst" folder (also the process's temp_directory_)
//   OnDownloadItemResult a code other than 0 and 10034 is logged and ends the download as
//                        OnDownloadResult(code, "[Repair]->game download failed")
//   OnDownloadResult     0: "GameUpgradeInstall"; else status 18, idle, the result record reported and a box
//                        titled "HINT" with hint 2002201
//   Install              CGameVerOperator::DoIncrement copies the fetched files into the game folder
//   OnInstallResult      the result record reported with the code; 0: the game version posted and
//                        "GameUpgradeCleanup"; else idle, status 18 and the two-choice box (hint 2002403,
//                        "RETRY" / "DOWNLOAD_PACKAGE") answered through OnRetryAnswer
//   OnRetryAnswer        OK: the manager's Recover; otherwise Clear and the manager's ForceUpgradeGame
//   Cleanup              stage Cleanup, progress full, the version saved after a patch's fall-back (not on
//                        disk: the run ends there as a failed copy), status 13, idle, Clear, the options'
//                        on_operation_finished
//   Clear                the track records dropped unreported, the operator's lists emptied, the process
//                        record removed (once the version saved here is on disk; kept when that save
//                        failed) and the sandbox deleted (kept in the "uat" environment)
// Merge does nothing; this upgrader never posts "GameUpgradeMerge".
//
// A run killed in the middle is resumed by the manager's Recover, which starts a new repair upgrader: its
// check runs again, and files fetched before (the process's downloaded_file_) that still match count as done
// and are not fetched again.
//
// Threads: Start(info, method) on the manager's worker; InitTrack and Start() inside the publication of
// "GameUpgradeStart" (the worker); Download, Install and Cleanup as steps on the worker; the download
// receivers on the multi-downloader's threads (they only log and queue work on the worker); OnRetryAnswer on
// the thread that answers the box (it queues its work on the worker). Always held by a shared pointer.

#include <cstdint>
#include <memory>
#include <string>

#include "upgrade/download_item_result.h"
#include "upgraders/game_upgrade.h"

namespace GAMELAUNCHER {
struct DownloadItem;
}

namespace um {

class CMultiDownloader;

// Hint codes of the repair upgrader's failures.
inline constexpr char kRepairHintFileList[] = "2002401";
inline constexpr char kRepairHintDownload[] = "2002201";
inline constexpr char kRepairHintCopy[] = "2002403";

// The upgrade method of the repair that follows a binary patch's fall-back: it finishes that upgrade.
inline constexpr int kRepairAfterPatchMethod = 9;

class CGameUpgradeRepair : public IGameUpgrade {
public:
    explicit CGameUpgradeRepair(CGameUpgradeMgr* mgr);
    ~CGameUpgradeRepair() override;

    bool Start(const UpgradePackInfo& info, int& upgrade_method) override;
    void Start() override;
    void InitTrack() override;
    void Download() override;
    void Install() override;
    void Merge() override {}
    void Cleanup() override;

    void OnDownloadItemResult(const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result);
    void OnDownloadResult(int code, const std::string& message);
    void OnInstallResult(int code, const std::string& message);
    void OnRetryAnswer(int answer);
    void Clear();

private:
    // Fetches the published file list over the game's; the download's result code.
    int FetchPublishedVerDat(const std::wstring& ver_dat, std::string& url);
    // The check of the game folder against ver_dat, posting its progress; false when the list is unreadable.
    bool CheckGameFiles(const std::wstring& ver_dat);
    // After a patch's fall-back: the target version saved again (IGameUpgrade::SaveTargetVersion), which
    // the record's removal in Clear then waits for, and waited for. False when it did not reach the disk:
    // the run has then ended like a failed copy (idle, status 18, the two-choice box with hint 2002403 and
    // code 2003008, kVersionNotSaved) and the caller goes no further. True for any other repair.
    bool SaveVersionOfPatch();
};

}  // namespace um
