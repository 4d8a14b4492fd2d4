#pragma once
// um::CGameUpgradeDirect: the full-package game upgrader (update type 0). It downloads the whole game
// package, one archive or a set of volumes, into "<parent of the game folder>/temp/<version_code>"
// (UpgradeStores::PathForTempVerDir; a marked work folder, CUpgradeSandbox::PrepareWorkDir, or the next
// name "<version_code>-1" ... when a folder the launcher did not make is there), extracts it over the game
// folder, records the new version in the settings and removes its work files. The manager makes it for a
// first installation, for an update that is neither a file-difference nor a binary-patch update, for a repair
// the manifest entry does not allow as a difference, and for ForceUpgradeGame, the fall-back of the other
// upgraders.
//
// Steps (driven by IGameUpgrade; each step posts the next one as a step message):
//   Start(info, method)  false (logged "game version code is illegal.") for a version code not above 0;
//                        else the process record is opened (CUpgradeProcessMgr::Begin, type 0, stage
//                        "GameUpgradeStart"; a valid record is kept as it is) and "GameUpgradeStart" posted
//   InitTrack            start, pause, continue and result records by method: 1 install, 2 repair, 4 and
//                        6 update, any other none; the start record goes to the hub at once. None for a
//                        saved stage Cleanup (the run that installed reported it)
//   Start()              the download list (CGameVerOperator::AssignDiffFileListByDirect); the resume scan:
//                        each recorded download whose file still has its md5 marks its entry done, with
//                        "GameUpgradeProgress" trunc(i * 100 / n * 0.5 + 50) after each and 100 at the end;
//                        the archive path; an entry not done whose file stands whole in the work folder (its
//                        md5 checked; a download cut after its end's rename, before the record had it) is
//                        marked done and recorded; then "GameUpgradeCleanup" for the saved stage Cleanup (the
//                        install is whole: nothing is fetched or extracted again), "GameUpgradeDownload"
//                        for the saved stages Start and Download or while an entry is not done, else
//                        "GameUpgradeInstall". The process's download size goes back to 0 unless the
//                        saved stage is Download.
//   Download             a multi-downloader with the options' speed limit, one worker per volume, 3
//                        attempts per item, over the entries not done
//   OnDownloadItemResult every item result goes into the result record; a code other than 0 and 10034
//                        ends the download as OnDownloadResult(code)
//   OnDownloadResult     0: progress full, status 11, "GameUpgradeInstall"; else status 18, idle, the
//                        result record ("download game failed.") and a box titled "HINT" with hint
//                        2002101 (one archive) or 2002102 (volumes)
//   Install              with update_strategy 1 or method 2 and a readable keep list (Uninstall.json) the
//                        old game folder moves to "<parent of the game folder>/temp/<unix seconds>" with
//                        the restore of the kept files held (CGameDataRemainMgr::MoveDirectoryAside,
//                        copy_back, marked with the process's session id); that folder and the keep list
//                        go into the process record before the move (SetKeptFolder). When the record names
//                        such a folder of this same install (AdoptKeptFolder: its form, beside the game
//                        folder, marked for this session), that folder is taken up again instead
//                        (AdoptMovedFolder) and nothing moves; any other folder it names is left alone;
//                        otherwise the files the new package drops are deleted in the background
//                        (ClearRemainByDirect). Then the archive is extracted over the game folder (created
//                        when missing), and only once the extraction has ended, whatever its result, the
//                        kept files move back on this thread (RestoreKeptFiles), replacing the package's
//                        copies: the player's files always win
//   OnInstallResult      0: result record reported, game version posted, "GameUpgradeCleanup"; else status
//                        18, idle, the result record ("install game failed.") and a box titled
//                        "DOWNLOAD_PROMPT" with the install-failed text and hint 2002103 or 2002104
//   Cleanup              stage Cleanup; the archive and its work folder deleted (the folder only through
//                        CUpgradeSandbox::RemoveWorkDir); version saved and waited for: when it
//                        does not reach the disk the run ends there as a failed install (status 18,
//                        idle, the result record if still held, the "DOWNLOAD_PROMPT" box with the text
//                        of kVersionNotSaved and hint 2002103 or 2002104), the record and the kept folder
//                        left for the next run; else status 13; the options' on_operation_finished; the
//                        launcher's gid file copied to the game side when that has none; the moved-aside old
//                        game folder dropped and, when it could be, forgotten by the record (a run recovered
//                        in this step first takes the record's folder up again as Install does and copies the
//                        kept files back once more); process record removed once the version is on disk, kept
//                        when its save failed; download list reset; P2P closed; idle
// Merge does nothing; this upgrader never posts "GameUpgradeMerge".
//
// The archive is the file the download writes: the single entry, or the first volume (its neighbours
// are read after it as one split archive), in the work folder. A failed extraction leaves the archive,
// the partly extracted game folder (with the kept files moved back into it) and the moved-aside old
// folder, so a resumption extracts again. The
// extractor refuses entries that would land outside the game folder; such a package fails as status 18.
//
// Threads: Start(info, method) on the manager's worker; InitTrack and Start() inside the publication of
// "GameUpgradeStart" (the worker); Download, Install and Cleanup as steps on the worker; the download
// receivers on the multi-downloader's threads (they only record and post); the observer inside Extract on
// the worker. Always held by a shared pointer (the extractor holds it weakly as its observer).

#include <cstdint>
#include <memory>
#include <string>

#include "upgrade/download_item_result.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgraders/archive_game_upgrade.h"

namespace GAMELAUNCHER {
struct DownloadItem;
}

namespace um {

class CMultiDownloader;

// Hint codes of the full-package upgrader's failures.
inline constexpr char kDirectHintDownloadSingle[] = "2002101";
inline constexpr char kDirectHintDownloadVolumes[] = "2002102";
inline constexpr char kDirectHintExtractSingle[] = "2002103";
inline constexpr char kDirectHintExtractVolumes[] = "2002104";

class CGameUpgradeDirect : public IArchiveGameUpgrade {
public:
    explicit CGameUpgradeDirect(CGameUpgradeMgr* mgr);
    ~CGameUpgradeDirect() override;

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

    // The archive the run extracts (set by Start()).
    std::wstring dest_file_path() const;

private:
    // Takes up the folder the record says an earlier run of this install moved the game folder to
    // (CGameDataRemainMgr::AdoptMovedFolder), when it is that: "<parent of the game folder>/temp/<seconds>"
    // (with "_<k>"), a real folder marked for the record's session, for the record's target version. Any
    // other folder is left as it is (logged). True when taken up.
    bool AdoptKeptFolder(const UpgradeProcessRecord& record);
    // The end of a run that failed after its download (an extraction code, or kVersionNotSaved): idle,
    // status 18 and the box titled "DOWNLOAD_PROMPT" with the install-failed text (for kVersionNotSaved
    // the text of that code) and hint 2002103 or 2002104.
    void EndFailedInstall(int code);
    // The volume count of the download list (1: one archive).
    int VolumeCount() const;
    // The download folder of the target version.
    std::wstring DownloadDir() const;
};

}  // namespace um
