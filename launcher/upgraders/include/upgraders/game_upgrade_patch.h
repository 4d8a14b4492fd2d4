#pragma once
// um::CGameUpgradePatch: the binary-patch game upgrader (update type 2). It downloads the one patch archive
// published for the installed version into the sandbox's "patch" folder, extracts it into the game folder
// (next to each file to change a "<file>.patch", and the list hdiff.dat with the md5 each file must have
// then), merges the patches file by file through the patch tool, installs the new ver.dat and records the
// new version. The manager makes it when the target's manifest entry has upgrade_type 2 and its patch list
// has an entry for the installed version code.
//
// Steps (driven by IGameUpgrade; each step posts the next one as a step message):
//   Start(info, method)  false (logged "game version code is illegal.") for a version code not above 0;
//                        else the first patch entry whose ver_code is the installed code is chosen (none:
//                        the entry stays empty), the process record is opened (CUpgradeProcessMgr::Begin,
//                        type 2, stage "GameUpgradeStart"; a valid record is kept) and "GameUpgradeStart"
//                        posted
//   InitTrack            "launcher_game_update" start, pause, continue and result records for any method,
//                        url and package_size from the patch; the start record goes to the hub at once
//   Start()              the download list is the one archive; a recorded download whose file still has
//                        its md5 marks it done; "GameUpgradeProgress" 100; then "GameUpgradeDownload" for
//                        the saved stages Start and Download or while the archive is not done (a complete
//                        archive on disk is deleted first), else download size 0 and "GameUpgradeInstall"
//   Download             a multi-downloader with the options' speed limit, one task, 3 attempts
//   OnDownloadItemResult every item result goes into the result record; a code other than 0 and 10034
//                        ends the download as OnDownloadResult(code)
//   OnDownloadResult     0: progress full, status 11, "GameUpgradeInstall"; else status 18, idle, the
//                        result record ("download patch failed.") and a box titled "HINT", hint 2002301
//   Install              the files the target no longer lists deleted in the background
//                        (ClearRemainByDirect), the archive extracted into the game folder
//   OnInstallResult      0: "GameUpgradeMerge"; else status 18, idle, the result record ("install patch
//                        failed.") and a box titled "HINT" with the install-failed text, hint 2002302
//   Merge                hdiff.dat read: missing means nothing to patch ("GameUpgradeCleanup"); unreadable
//                        or invalid ends the merge with 2003305; else status 19, not idle, and the merge of
//                        every listed file on this thread (CGameVerOperator::DoMergeBySingle)
//   OnMergeResult        0: "GameUpgradeCleanup"; else idle, status 18, the result record ("merge patch
//                        failed."); 2003301 and 2003303 fall back at once; any other code shows a box
//                        titled "HINT" (MERGE_FILES_ERROR_1, for 2003008 that code's text; hint 2002303)
//                        with "RETRY" and "DOWNLOAD_PACKAGE"
//   OnAcceptMergeFailed  RETRY (the box's OK answer): the manager's Recover. Else the fall-back: with an
//                        extract_download_url the new ver.dat is installed, the target saved as installed,
//                        Clear, and the manager's repair check with method 9 (which saves the version
//                        again at its end: when the save here failed, the record kept for it is removed
//                        only once that one is on disk); without one, or when ver.dat cannot be installed,
//                        Clear and the manager's ForceUpgradeGame
//   Cleanup              stage Cleanup; the new ver.dat installed (a failure ends as a merge failure
//                        2003304, the version not saved); version saved and waited for (not on disk: a
//                        merge failure 2003008, kVersionNotSaved, whose box text says the settings folder
//                        cannot be written, the record and the archive kept); status 13, idle; Clear; the
//                        options' on_operation_finished; P2P closed; the result record reported last with 0
//   Clear                the patch work folder removed (only through CUpgradeSandbox::RemoveWorkDir), the
//                        process record removed, the download list reset, hdiff.dat deleted
//
// A failed merge rolls nothing back: the folder keeps patched and unpatched files with the patch files of
// the unfinished entries until a retry (files already patched are not patched again), a repair or the
// full package. Paths of the archive's entries and of hdiff.dat are checked by the extractor and the merge.
//
// Threads: Start(info, method) on the manager's worker; InitTrack and Start() inside the publication of
// "GameUpgradeStart" (the worker); Download, Install, Merge and Cleanup as steps on the worker; the
// download receivers on the multi-downloader's threads (they only record and post); the observer inside
// Extract and the merge on the worker; a box's answer is carried over to the worker. Always held by a
// shared pointer.

#include <cstdint>
#include <memory>
#include <string>

#include "upgrade/download_item_result.h"
#include "upgrade/game_hdiff_mgr.h"
#include "upgrade/upgrade_pack.h"
#include "upgraders/archive_game_upgrade.h"

namespace GAMELAUNCHER {
struct DownloadItem;
}

namespace um {

class CMultiDownloader;

// Hint codes of the binary-patch upgrader's failures.
inline constexpr char kPatchHintDownload[] = "2002301";
inline constexpr char kPatchHintExtract[] = "2002302";
inline constexpr char kPatchHintMerge[] = "2002303";

class CGameUpgradePatch : public IArchiveGameUpgrade {
public:
    explicit CGameUpgradePatch(CGameUpgradeMgr* mgr);
    ~CGameUpgradePatch() override;

    bool Start(const UpgradePackInfo& info, int& upgrade_method) override;
    void Start() override;
    void InitTrack() override;
    void Download() override;
    void Install() override;
    void Merge() override;
    void Cleanup() override;

    void OnDownloadItemResult(const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result);
    void OnDownloadResult(int code, const std::string& message);
    void OnInstallResult(int code, const std::string& message);
    void OnMergeResult(int code, const std::string& message);
    // answer: the box's answer (GAMELAUNCHER::kMsgBoxAnswerOk is RETRY); fall_back_now: called by
    // OnMergeResult, the answer is ignored.
    void OnAcceptMergeFailed(int answer, bool fall_back_now);
    void Clear();

    const PackPatchInfo& patch_info() const { return patch_info_; }
    // The archive the run extracts (set by Start()).
    std::wstring dest_file_path() const { return pack_info_.dest_file_path; }

private:
    std::wstring PatchDir() const;

    PackPatchInfo patch_info_;
    CGameHDiffMgr hdiff_;
};

}  // namespace um
