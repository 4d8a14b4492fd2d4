#pragma once
// um::IGameUpgrade: the step machine shared by the game upgraders (full package, file difference, binary
// patch, repair). A run is a chain of named step messages on the command bus (published through
// um::UpgradeHost::Publish under id 4); the game upgrade manager (CGameUpgradeMgr) forwards every step
// it does not handle itself to its current upgrader's Process:
//
//   "GameUpgradeStart"     idle flag cleared, InitTrack, then Start()        inline, on the posting thread
//   "GameUpgradeDownload"  state 9, progress 0 % with sizes; Download         queued on the manager's worker
//   "GameUpgradeInstall"   state 12, progress 0 % with sizes; Install         queued
//   "GameUpgradeMerge"     Merge (state untouched)                            queued
//   "GameUpgradeCleanup"   Cleanup, then the target becomes the installed     queued
//                          version of the game manifest (not when Cleanup
//                          found its version unsaved, VersionSaved)
// Any other name or id, and "GameUpgradeStart" under another id, is ignored. Process answers true for
// every message; a standard exception of a step is logged ("exc->%s") and swallowed.
//
// Pause, Resume and SetDownloadSpeed queue their work on the manager's worker (dropped after the manager
// stopped): Pause sets state 10, shows speed 0 and "--:--:--", pauses the download, starts the pause of
// the result record and posts a copy of the pause record; Resume sets state 9, resumes the download,
// folds the pause into the paused seconds and posts a copy of the continue record. The hub owns every
// record it is given; the upgrader keeps its own pause and continue records.
//
// Stop (caller's thread; the manager calls it after its worker has ended): fills the download figures
// of the result record from the options' done bytes minus the process's download_size_, reports it with
// result -1 "game download stopped" and waits for the hub, drops the remaining records and stops the
// download. Before InitTrack nothing is reported.
//
// Times are whole seconds of an injectable clock's ticks (SetClock): a pause folds as
// (now - pause start) / 1e9 seconds; a second pause without a resume overwrites the first's start.
//
// Reporting operations for the subclasses act on the host's options record and do nothing without a
// host. The percentage is done * 100 / total in double precision, truncated, within 0..100; 0 when total
// is not positive.
//
// Ownership and threads: an upgrader is always held by a shared pointer (the manager's); each queued step
// holds its own reference, so replacing the manager's upgrader never ends a step in flight. Steps run one
// at a time on the manager's worker; the track records are touched only there and in Stop.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/msg_handler.h"
#include "tqn/clock.h"
#include "upgrade/multi_downloader.h"
#include "upgrade/upgrade_pack.h"
#include "upgraders/download_control.h"
#include "upgraders/track_game_upgrade.h"

namespace GAMELAUNCHER {
struct DownloadItem;
struct tagLauncherOption;
}  // namespace GAMELAUNCHER

namespace um {

class CGameUpgradeMgr;
class CMultiDownloader;

// Step names of the upgraders' messages.
inline constexpr char kStepStart[] = "GameUpgradeStart";
inline constexpr char kStepDownload[] = "GameUpgradeDownload";
inline constexpr char kStepInstall[] = "GameUpgradeInstall";
inline constexpr char kStepMerge[] = "GameUpgradeMerge";
inline constexpr char kStepCleanup[] = "GameUpgradeCleanup";

// The result code of a run whose new version did not reach the disk as the installed one: the settings
// folder cannot be written. Such a run ends through its upgrader's failure path, never as a success.
inline constexpr int kVersionNotSaved = 2003008;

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

class IGameUpgrade : public GAMELAUNCHER::IMsgHandler, public std::enable_shared_from_this<IGameUpgrade> {
public:
    explicit IGameUpgrade(CGameUpgradeMgr* mgr);
    virtual ~IGameUpgrade();
    IGameUpgrade(const IGameUpgrade&) = delete;
    IGameUpgrade& operator=(const IGameUpgrade&) = delete;

    bool Process(int id, const std::string& name, GAMELAUNCHER::MsgPayload payload) override;

    // Continues the run after "GameUpgradeStart" from the recorded stage.
    virtual void Start() = 0;
    // Opens a run towards info with the manager's method code (stored as upgrade_method_).
    virtual bool Start(const UpgradePackInfo& info, int& upgrade_method) = 0;
    virtual void Pause();
    virtual void Resume();
    virtual void Stop();
    virtual void SetDownloadSpeed(std::int64_t bytes_per_second);
    virtual void InitTrack() = 0;
    virtual void Download() = 0;
    virtual void Install() = 0;
    virtual void Merge() = 0;
    virtual void Cleanup() = 0;

    // Replaces the clock (tests; default tqn::Clock::System(), only its ticks are read); set it before the
    // run starts. The clock must outlive the upgrader.
    void SetClock(const tqn::Clock& clock);

protected:
    // Reporting on the options record.
    void SetUpgradeStatus(int status);
    void SetIdle(bool idle);
    void UpdateProgress(std::int64_t total, std::int64_t done);
    void OnDownloadProgress(std::int64_t total, std::int64_t done);
    void OnDownloadSpeed(std::int64_t speed, bool clear);
    // Download figures of the result record, filled once.
    void FinishDownloadStats(std::int64_t downloaded);
    // Completes the result record and hands it to the hub (waiting for it with wait, and then noting the
    // downloaded bytes in a process record still under way); the record is gone afterwards.
    void ReportResultTrack(int result, const std::string& reason, bool wait);

    // The opening of a run, Start(info, method): false (logged "game version code is illegal.") for a
    // version code not above 0; else logs "start <kind> upgrade...", keeps info and the method.
    bool AcceptPack(const UpgradePackInfo& info, int upgrade_method, const char* kind);
    // Opens the process record (CUpgradeProcessMgr::Begin with update_type, stage "GameUpgradeStart"; a
    // valid record is kept) and posts "GameUpgradeStart".
    void BeginRun(int update_type);
    // The pause, continue and result records of Kinds (TrackKinds) for the pack, with url and the package
    // size in bytes; the start record goes to the hub at once. Defined in the upgraders' private header
    // upgrader_steps.h.
    template <class Kinds>
    void MakeTracks(const std::string& url, std::int64_t package_size);

    // Queues task on the manager's worker, holding a reference to this upgrader.
    void PostStep(std::function<void()> task);
    std::int64_t NowNs() const;
    // Marks the download start of the result record now (subclasses, when their download begins).
    void MarkDownloadStart();
    // Replaces downloader_ (the old one stopped) by a new one, also behind multi_downloader_, with the
    // options' speed limit, threads workers (0: the downloader's own count) and 3 attempts per item.
    void RenewDownloader(std::int32_t threads);
    // Starts downloader_ over the items of the operator's download list, fetched from url_dir into folder
    // (also the process's temp directory); with count_fetched the bytes fetched before become the process's
    // download size. The result record's P2P flag is the operator's with pcdn (else false) and its
    // download start is now. Defined in the upgraders' private header upgrader_steps.h.
    template <class Upgrader>
    void DownloadListInto(const std::string& url_dir, const std::wstring& folder, bool pcdn,
                          bool count_fetched);
    // Downloads the files the file-list difference marked into the sandbox's "dst" folder with the stores'
    // thread count, through a new downloader (the file-difference and repair upgraders). Defined in
    // upgrader_steps.h.
    template <class Upgrader>
    void DownloadIntoDst();
    // Starts downloader over items with this upgrader's receivers, held weakly: progress and speed (its
    // flag false) here, and Upgrader's OnDownloadResult and OnDownloadItemResult.
    template <class Upgrader>
    void StartDownload(CMultiDownloader& downloader, std::vector<GAMELAUNCHER::DownloadItem> items,
                       std::int64_t already_downloaded) {
        const std::weak_ptr<IGameUpgrade> weak = weak_from_this();
        downloader.Start(
            std::move(items),
            [weak](std::int64_t total, std::int64_t done) {
                if (const auto upgrader = weak.lock())
                    upgrader->OnDownloadProgress(total, done);
            },
            [weak](std::int64_t speed) {
                if (const auto upgrader = weak.lock())
                    upgrader->OnDownloadSpeed(speed, false);
            },
            [weak](std::int32_t code, const std::string& text) {
                if (const auto upgrader = std::static_pointer_cast<Upgrader>(weak.lock()))
                    upgrader->OnDownloadResult(code, text);
            },
            [weak](const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result) {
                if (const auto upgrader = std::static_pointer_cast<Upgrader>(weak.lock()))
                    upgrader->OnDownloadItemResult(item, std::move(result));
            },
            already_downloaded);
    }
    // An item's result from the download pool. With keep it goes into the result record (queued on the
    // worker); without, a failure is logged. The code that ends the download: the item's unless it is 0
    // or 10034 (host switched), else 0.
    int TakeItemResult(const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result, bool keep);
    // The end of the download, handled on the worker after the item results queued before: the download
    // figures of the result record; code 0: with mark_done progress full and status 11, then
    // "GameUpgradeInstall"; any other code: status 18, idle, the result record (reason) and a box titled
    // "HINT" with the download failure text of code and hint.
    void EndDownload(int code, std::string reason, std::string hint, bool mark_done);

    // The resume scan: each download the process record lists whose file still has its md5 marks its entry
    // of the download list done; after each, "GameUpgradeProgress" percent(i, n) for the i-th of n (none
    // when percent is empty); 100 at the end.
    void MarkRecordedDownloads(const std::function<int(std::size_t i, std::size_t n)>& percent);
    // The install step of the upgraders that fetched single files into the sandbox: stage Install, then
    // CGameVerOperator::DoIncrement with the progress here and its result to Upgrader's OnInstallResult.
    // Defined in upgrader_steps.h.
    template <class Upgrader>
    void ApplyFetchedFiles();
    // The game version posted to the host, then "GameUpgradeCleanup".
    void PostVersionAndCleanup();
    // The target version saved as the installed one of the game folder (handed to the settings' writer,
    // not waited for).
    void SaveTargetVersion();
    // The process record removed (CUpgradeProcessMgr::Remove) once the version SaveTargetVersion handed
    // over is on disk: the settings and the record go through two writers, and a launcher ended between
    // them must still find the record (with the old version) rather than no record and the old version.
    // Nothing waits here; the record's writer waits. Without a saved version the record goes in turn.
    void RemoveProcessRecord();
    // Whether the version SaveTargetVersion handed over reached the disk: waits for the settings' writer,
    // on the manager's worker only (the window's thread never waits here). When it did not (logged), the
    // result record, unless reported already, goes with kVersionNotSaved, the target does not become the
    // installed version of the game manifest, and the caller ends the run through its failure path with
    // the code kVersionNotSaved. True when no version was handed over.
    bool VersionSaved();
    // The options' on_operation_finished, when set.
    void NotifyOperationFinished();

    // A box of kind 0 with the OK button only.
    void ShowNoticeBox(const std::wstring& title, const std::wstring& text);
    // The user text of a failed download: its error text with hint and code.
    std::wstring DownloadFailureText(int code, const std::string& hint) const;
    // Idle, status 18 and the box of kind 1 titled "HINT" with the error text of code and hint and the
    // buttons "RETRY" and "DOWNLOAD_PACKAGE", answered through Upgrader's OnRetryAnswer on the thread
    // that answers. Defined in upgrader_steps.h.
    template <class Upgrader>
    void AskRetry(int code, const std::string& hint);

    CGameUpgradeMgr* mgr_;
    int upgrade_method_ = 1;
    UpgradePackInfo pack_info_;
    // The settings save of SaveTargetVersion (invalid before it), which RemoveProcessRecord waits for.
    std::shared_future<int> version_saved_;
    // Set by VersionSaved when the version did not reach the disk.
    bool version_unsaved_ = false;
    std::unique_ptr<CTrackGameUpgrade> pause_track_;
    std::unique_ptr<CTrackGameUpgrade> continue_track_;
    std::unique_ptr<CTrackGameUpgrade> result_track_;
    std::shared_ptr<DownloadControl> multi_downloader_;
    // The download step's downloader (stopped when it goes, with the upgrader unless a step holds it).
    std::shared_ptr<CMultiDownloader> downloader_;

private:
    void FoldPause();
    std::int64_t ElapsedSeconds() const;

    const tqn::Clock* clock_ = &tqn::Clock::System();
};

}  // namespace um
