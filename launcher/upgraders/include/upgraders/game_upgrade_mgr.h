#pragma once
// um::CGameUpgradeMgr: drives game installation, update and repair. The upgrade controller creates one
// with a shared pointer (the constructor starts the worker), subscribes it to the command bus and calls
// its entry points on the user-interface thread; the upgraders call PostTask, Recover, RepairGame(code)
// and ForceUpgradeGame from the worker or from a message box's answer.
//
// One worker thread runs all upgrade work in FIFO order: checks, the probe, the factory, the upgraders'
// Start and steps. An exception that leaves a task is logged and the worker goes on.
//
// Entry points:
//   Start(flag)        install support for pack_info_'s system_bit and a valid target (else false), then
//                      "UpgradeCheck" and the start task: probe (full-package mode off), a leftover work
//                      folder of an old process deleted (only through CUpgradeSandbox::RemoveWorkDir; any
//                      other folder is kept and logged) and the process reset, the factory, the new
//                      upgrader's Start(pack_info_, code). flag 1: the start answers an update prompt.
//   ForceUpgradeGame   the same checks; progress 1 of 100, probe in full-package mode, update type 0,
//                      factory, Start(pack_info_, 4)
//   Recover            the saved target of the process must be valid; probe (full-package mode for the
//                      saved methods 4 and 2; none for a full install saved at its cleanup stage, which
//                      only ends with its cleanup), update type = saved type, factory, Start with the
//                      saved method
//   RepairGame()       false before the game manifest was read; else the process is removed, the installed
//                      entry becomes pack_info_ and RepairGame(2) runs
//   RepairGame(code)   "RepairCheck" and the repair check; always true
//   Pause, Resume, SetDownloadSpeed   forwarded to the current upgrader, when there is one
//   GetTargetDiskSize  a copy of pack_info_'s disk_size
// A factory without an upgrader logs "game upgrader create failed." and restores the previous state
// (ForceUpgradeGame and the repair also set the idle flag).
//
// Process (bus subscriber, on the posting thread; id 4 only, always true): "UpgradeCheck" idle off, state
// 4, progress 0 of 1; "RepairCheck" the same with state 20; "GameUpgradeProgress" with an int payload
// progress payload of 100 (no payload: nothing); any other name goes to the current upgrader's Process.
//
// Factory (CreateUpgrader, on the worker), by update_type_, answering the method code:
//   1    file difference; 5 from a prompt, else 3
//   2    binary patch; 8 from a prompt, else 7
//   11   repair when pack_info_ allows difference updates, else full package and update_type_ 0; code 1
//   else code 1 without an installed game, else 6 from a prompt and 4 otherwise; the file difference
//        (update_type_ 1) when pack_info_ has no download_url and allows difference updates, else the
//        full package
// The upgraders themselves come from the maker (SetUpgraderMaker), which gets the kind and the manager.
//
// Checks (tasks on the worker):
//   update check   state 4, progress 0 of 1; the manifest (save/gamepack.json) from the back door
//                  (progress 10, wrapped answer) or from policy_url + "gamepack.json" (progress of the
//                  download); then it waits for the launcher check (launcher_checked) for at most 120 s,
//                  ending at once on Stop and going on as if it had finished (logged); progress 100. A
//                  parsed manifest: ApplyVersionCheck and the callback. Else state 13 (a game is installed)
//                  or 5 and a box ("UPDATE_PROMPT", state 5's hint, "2002001", 1 when the download worked
//                  but the manifest did not parse, else 0).
//   ApplyVersionCheck  a valid process: with cross_version_policy 1 and CanResume for the forced entry,
//                  the forced entry with state 7 (installed game) or the latest with 6; otherwise the saved
//                  target with 18. No process, a game installed (code C): the latest with 7 (NeedForceUpdate
//                  C) or 8 when HasNewVersion C, else the installed entry with 13. Nothing installed: the
//                  latest with 6.
//   silent check   the same download without query or progress; ApplyVersionCheck when parsed and idle.
//   repair check   progress 1; save/stable_info.json from the back door (result ignored) or from
//                  policy_url (CANCELED ends the check, state stays 20); progress 5; the stable answer and
//                  the manifest read; update type 11, except that a user's repair (method 2) of a version
//                  the manifest does not list (or without an installed entry) becomes a full reinstall of
//                  the manifest's version (type 0, full-package probe).
//   probe          update type 0; the target's ver.dat into the sandbox (CUpgradeSandbox::Init first), up to
//                  3 attempts: 10012 ends at once, 10028 moves to the domain of the attempt's index (ends at
//                  once while the network is down), others retry; failing restores the previous state, sets
//                  idle and shows the hint ("HINT", "2002002", the code). Then "GameUpgradeProgress" 7, the
//                  file-list difference D (0 in full-package mode), "GameUpgradeProgress" 10; upgrade_type 1
//                  gives type 1 when 0 < D <= diff_rate, upgrade_type 2 gives type 2 at the first patch for
//                  the installed code with a URL.
// Downloads go through the transfer policy (app/transfer_policy.h) and the fetches both managers share
// (src/manifest_fetch.h): DownloadFile uses a single stream, the policy's write cache and User-Agent, the
// options' CA bundle and the domains' DNS-over-HTTPS list; the game manifest is tried 3 times
// (TransferRules::Manifest: 10012 ends at once; 10028 moves to the domain at the attempt's index, ends
// while the network is down), the file list likewise (TransferRules::FileList). Attempts after the first
// wait RetryPause's growing pause; Stop ends a pause at once.
//
// Stop (user-interface thread, at exit): raises the stop flag (waits of queued work end at once, the
// current download is stopped and no new download or back-door GET starts), lets
// the worker run what was queued before it and ends it (work queued later never runs), stops and releases
// the upgrader and closes the P2P helper. Afterwards Start answers true and does nothing; ForceUpgradeGame
// and Recover answer false, RepairGame(code) true, and none of them changes anything.
//
// Threads: the entry points may be called from any thread but the worker's for Stop and the destructor.
// The current upgrader, pack_info_, update_type_ and from_prompt_ are guarded; every reader takes a copy.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "app/msg_handler.h"
#include "tqn/clock.h"
#include "upgrade/upgrade_pack.h"
#include "upgraders/game_upgrade.h"

namespace tqn::utils {
class ThreadPool;
}

namespace DOWNLOADER {
class Downloader;
enum Result : int32_t;
}  // namespace DOWNLOADER

namespace um {

class ManifestFetch;

// The step messages of the checks.
inline constexpr char kUpgradeCheck[] = "UpgradeCheck";
inline constexpr char kRepairCheck[] = "RepairCheck";
inline constexpr char kUpgradeProgress[] = "GameUpgradeProgress";

// Update types read by the factory.
inline constexpr int kUpdateTypeFull = 0;
inline constexpr int kUpdateTypeDiff = 1;
inline constexpr int kUpdateTypePatch = 2;
inline constexpr int kUpdateTypeRepair = 11;

// The upgraders the factory chooses between.
enum class GameUpgraderKind { kDirect, kDiff, kPatch, kRepair };

class CGameUpgradeMgr : public GAMELAUNCHER::IMsgHandler,
                        public std::enable_shared_from_this<CGameUpgradeMgr> {
public:
    // Makes the upgrader of a kind for the manager; null when it cannot.
    using UpgraderMaker = std::function<std::shared_ptr<IGameUpgrade>(GameUpgraderKind, CGameUpgradeMgr&)>;
    // The probe: decides update_type_ for pack_info_ and calls the continuation when the upgrade may go on.
    using ProbeHook =
        std::function<void(CGameUpgradeMgr&, std::function<void()> continuation, bool full_package)>;

    CGameUpgradeMgr();
    // clock: the time the waits are measured by (its ticks) and the check's URL is built from (its wall
    // clock); it must outlive the manager.
    explicit CGameUpgradeMgr(const tqn::Clock& clock);
    virtual ~CGameUpgradeMgr();
    CGameUpgradeMgr(const CGameUpgradeMgr&) = delete;
    CGameUpgradeMgr& operator=(const CGameUpgradeMgr&) = delete;

    bool Process(int id, const std::string& name, GAMELAUNCHER::MsgPayload payload) override;

    bool Start(int flag);
    bool ForceUpgradeGame();
    bool Recover();
    bool RepairGame();
    bool RepairGame(int upgrade_method);
    void Pause();
    void Resume();
    void SetDownloadSpeed(std::int64_t bytes_per_second);
    void Stop();
    std::string GetTargetDiskSize() const;

    // Enqueues task on the worker; dropped (false) after Stop.
    bool PostTask(std::function<void()> task);
    // The factory; the method code.
    int CreateUpgrader();

    // Target and update type of the next upgrade (the checks set them; tests read them).
    UpgradePackInfo pack_info() const;
    void SetPackInfo(const UpgradePackInfo& info);
    int update_type() const;
    void SetUpdateType(int type);
    std::shared_ptr<IGameUpgrade> upgrader() const;

    // Reporting on the options record (progress without sizes, only when a figure changed).
    void SetIdle(bool idle);
    void SetUpgradeStatus(int status);
    void UpdateProgress(std::int64_t total, std::int64_t done);

    // ---- Checks (Checks below) ----
    // Queues the update check; nothing without an options record. mode 0: the manifest is asked for
    // without a query, other modes with "?" and the minutes since 1970.
    void CheckUpdate(std::function<void()> callback, const int& mode);
    // Queues the silent check.
    void CheckUpdateBySilent();
    // Downloads the target's file list, decides update_type_ and calls continuation; on a failed download
    // the continuation is not called (the download has reported).
    void Probe(std::function<void()> continuation, bool full_package);
    // Target and state from a parsed manifest.
    void ApplyVersionCheck();
    // Deletes path and its resume files and starts a fresh download of url to it on a new downloader;
    // after Stop nothing starts and the answer is CANCELED (also given to result). Only small files come
    // this way (manifests, file lists): a file larger than max_bytes (4 MiB unless given) is stopped,
    // deleted and answers CANCELED with a line.
    std::shared_future<DOWNLOADER::Result> DownloadFile(
        const std::string& url, const std::string& path, std::function<void(DOWNLOADER::Result)> result,
        std::function<void(std::int64_t, std::int64_t)> progress, std::int64_t max_bytes = 4 << 20);
    bool DownloadGamePackFile(const std::string& url, const std::string& path,
                              std::function<void(DOWNLOADER::Result)> result,
                              std::function<void(std::int64_t, std::int64_t)> progress);
    bool DownloadGameVerDatFile();
    // One GET (5 s); the body of a 200 answer replaces path through a temp file. True when it was written;
    // false without a request after Stop.
    bool DownloadFileByBackdoor(const std::string& url, const std::string& path);
    void DownloadLogOutput(const std::string& line, bool is_error);
    void ShowVerDatHint(int code);

    // Valid target: a version text and a positive version code; else logged and, with the back-door
    // switch on, a box ("UPDATE_PROMPT", state 5's hint, "2002001", 10031).
    bool CheckGameVersionValid(UpgradePackInfo target);
    // True on a 64-bit system or for a package that is not 64-bit; else a box ("HINT",
    // "WINDOW_SYSTEM_NOT_SUPPORT"), logged.
    bool IsSupportGameInstall(int bits);

    // Waits until ready answers true, checking every poll, for at most limit; ends at once when Stop has
    // begun. ready's last answer.
    bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                 std::chrono::milliseconds poll = std::chrono::milliseconds(50));
    bool IsStopping() const { return stopping_.load(); }

    // Seams (set before use).
    void SetUpgraderMaker(UpgraderMaker maker);
    void SetProbe(ProbeHook probe);
    void SetIs64BitOs(std::function<bool()> is_64bit_os);
    void SetIsNetworkConnected(std::function<bool()> is_connected);
    // How long the update check waits for the launcher check to finish (120 s).
    void SetLauncherCheckWait(std::chrono::milliseconds limit);

private:
    // Raises the stop flag, drains and ends the worker.
    void EndWorker();
    void RunProbe(std::function<void()> continuation, bool full_package);
    // Runs the factory and starts the new upgrader with method (the factory's code when method < 0);
    // false (logged, previous state restored, idle set with set_idle) without an upgrader.
    bool StartUpgrader(int method, bool set_idle);
    void StartContinuation();
    void RepairCheckTask(int upgrade_method);
    void CheckUpdateTask(const std::function<void()>& callback, int mode);
    void SilentCheckTask();
    // Downloads the game manifest (back door or policy address); true when downloaded.
    bool FetchGamePack(bool back_door, const std::string& query,
                       std::function<void(std::int64_t, std::int64_t)> progress);
    bool NetworkUp() const;
    bool BackDoorOn() const;

    const tqn::Clock& clock_;
    mutable std::mutex mutex_;  // guards the members below up to worker_
    std::shared_ptr<IGameUpgrade> upgrader_;
    int update_type_ = kUpdateTypeFull;
    bool from_prompt_ = false;
    UpgradePackInfo pack_info_;
    UpgraderMaker maker_;
    ProbeHook probe_;
    std::function<bool()> is_64bit_os_;
    std::function<bool()> is_network_connected_;
    std::chrono::milliseconds launcher_check_wait_{120000};

    std::mutex worker_mutex_;  // guards worker_
    std::unique_ptr<tqn::utils::ThreadPool> worker_;

    std::atomic<bool> stopping_{false};
    // The manifest and file-list downloads with the pauses between their attempts.
    std::unique_ptr<ManifestFetch> fetch_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
};

// The upgraders that exist, by kind; null for a kind not built.
std::shared_ptr<IGameUpgrade> MakeGameUpgrader(GameUpgraderKind kind, CGameUpgradeMgr& mgr);

}  // namespace um
