#pragma once
// um::CGameUpgradeDiff: the file-difference game upgrader (update type 1). The manager's probe has already
// downloaded the new ver.dat into the sandbox and computed the difference (CGameVerOperator::CalcDifference),
// so the upgrader starts with the operator filled: it fetches only the files of the new version that
// differ from the installed ones, one download item per file, into the sandbox's "dst" folder, applies the
// add, replace and remove operations to the game folder (CGameVerOperator::DoIncrement), installs the new
// ver.dat and records the new version.
//
// Steps (driven by IGameUpgrade; each step posts the next one as a step message):
//   Start(info, method)  false (logged "game version code is illegal.") for a version code not above 0;
//                        else the process record is opened (CUpgradeProcessMgr::Begin, type 1, stage
//                        "GameUpgradeStart"; a valid record is kept) and "GameUpgradeStart" posted
//   InitTrack            the "launcher_game_update" start, pause, continue and result records, whatever
//                        the method; the start record goes to the hub at once
//   Start()              the resume scan: each recorded download whose file still has its md5 marks its
//                        diff entry fetched, with "GameUpgradeProgress" trunc((i + 1) * 100 / n / 3 + 60)
//                        after each and 100 at the end; then "GameUpgradeDownload" while an entry is not
//                        fetched, else (download size 0) "GameUpgradeCleanup" for an empty difference and
//                        "GameUpgradeInstall" otherwise. The saved stage is not consulted.
//   Download             a multi-downloader with the options' speed limit, init.dat's upgrade_thread_num
//                        workers and 3 attempts per item, over the entries not fetched: extract_download_url
//                        plus each file's path, into the sandbox's "dst" folder (created and marked first)
//   OnDownloadItemResult a code other than 0 and 10034 (host switched) is logged and ends the download
//                        as OnDownloadResult(code)
//   OnDownloadResult     0: "GameUpgradeInstall"; else status 18, idle, the result record and a box
//                        titled "HINT" with hint 2002201 (OK only)
//   Install              DoIncrement from the "dst" folder onto the game folder
//   OnInstallResult      the result record; 0: game version posted, "GameUpgradeCleanup"; else idle,
//                        status 18 and the retry box (hint 2002103): RETRY resumes through the manager's
//                        Recover, DOWNLOAD_PACKAGE clears the run and starts the full package
//                        (ForceUpgradeGame)
//   Cleanup              stage Cleanup; the new ver.dat installed in the game folder (temporary file and
//                        rename). When that fails the run ends like a failed apply (status 18, idle, the
//                        retry box with hint 2002103 and code 2003203), the version unsaved and the process
//                        record and sandbox kept, so RETRY applies the operations again. Otherwise progress
//                        full and the version saved and waited for: when it does not reach the disk the
//                        run ends the same way with code 2003008 (kVersionNotSaved, whose text says the
//                        settings folder cannot be written); else status 13, idle, Clear, the options'
//                        on_operation_finished
//   Clear                the operator reset, the process record removed and, unless the launcher's
//                        environment is "uat", the sandbox removed
// Merge does nothing; this upgrader never posts "GameUpgradeMerge".
//
// Paths: every file's path comes from the new ver.dat and is joined onto the "dst" folder and the game
// folder only through the operator's checked joins; a refused path gives no download and fails the apply
// (2003201), so nothing outside the sandbox and the game folder is written.
//
// Threads: Start(info, method) on the manager's worker; InitTrack and Start() inside the publication of
// "GameUpgradeStart" (the worker); Download, Install and Cleanup as steps on the worker; the download
// receivers on the multi-downloader's threads (the end of a download is handled as a step on the worker);
// OnInstallResult on the worker inside DoIncrement; OnRetryAnswer on the thread that answers the box.
// Always held by a shared pointer.

#include <memory>
#include <string>

#include "upgrade/download_item_result.h"
#include "upgraders/game_upgrade.h"

namespace GAMELAUNCHER {
struct DownloadItem;
}

namespace um {

class CMultiDownloader;

// Hint codes of the file-difference upgrader's failures.
inline constexpr char kDiffHintDownload[] = "2002201";
inline constexpr char kDiffHintApply[] = "2002103";
// The result code shown when the new ver.dat cannot be installed in the game folder.
inline constexpr int kDiffVerDatCopyFailed = 2003203;

class CGameUpgradeDiff : public IGameUpgrade {
public:
    explicit CGameUpgradeDiff(CGameUpgradeMgr* mgr);
    ~CGameUpgradeDiff() override;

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
    // The retry box's answer: bit 0 set (RETRY) resumes through the manager's Recover; otherwise Clear,
    // then the manager's ForceUpgradeGame. Without a manager only Clear runs (second answer).
    void OnRetryAnswer(int answer);
    // Forgets the difference, the process record and (outside "uat") the sandbox.
    void Clear();
};

}  // namespace um
