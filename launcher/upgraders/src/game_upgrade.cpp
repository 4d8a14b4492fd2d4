/*
 * Holds the steps every game upgrader shares: accepting a pack, renewing the multi-part
 * downloader, taking per-item results, ending the download phase, saving the target version, and
 * reporting progress and speed. Steps arrive as messages through Process. Start runs inline, while
 * download, install, merge and cleanup are posted to the manager's worker through PostStep, and
 * each posted task keeps the upgrader alive. The result track is the shared state.
 * MarkDownloadStart, Pause and Resume stamp times into it, FinishDownloadStats fills its download
 * figures once, and ReportResultTrack hands it to the host and clears it, so every later report
 * does nothing.
 */
#include "upgraders/game_upgrade.h"

#include <chrono>
#include <exception>
#include <utility>

#include "app/download_item.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "pulib/display_format.h"
#include "pulib/strings.h"
#include "timber/timber.h"
#include "upgrade/download_task.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/multi_downloader.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_stores.h"
#include "upgrade_report.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/upgrade_texts.h"

namespace um {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
// This is the number of attempts per file given to each renewed downloader.
constexpr int kRetryTimes = 3;

}  // namespace

IGameUpgrade::IGameUpgrade(CGameUpgradeMgr* mgr) : mgr_(mgr) {}

IGameUpgrade::~IGameUpgrade() = default;

// Only the address is kept, so the clock must outlive this upgrader.
void IGameUpgrade::SetClock(const tqn::Clock& clock) {
    clock_ = &clock;
}

// Every track timestamp comes from here. FoldPause and ElapsedSeconds take 0 to mean "not
// stamped".
std::int64_t IGameUpgrade::NowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Ticks().time_since_epoch()).count();
}

void IGameUpgrade::MarkDownloadStart() {
    if (result_track_)
        result_track_->download_start = NowNs();
}

// Packs with a zero or negative version code are rejected before anything is stored. The kind only
// names the upgrade in the log.
bool IGameUpgrade::AcceptPack(const UpgradePackInfo& info, int upgrade_method, const char* kind) {
    if (info.version_code <= 0) {
        TLOGE("%s", "game version code is illegal.");
        return false;
    }
    TLOGI("start %s upgrade...", kind);
    pack_info_ = info;
    upgrade_method_ = upgrade_method;
    return true;
}

void IGameUpgrade::BeginRun(int update_type) {
    // This opens the process record at the start stage before kStepStart is published; Process
    // answers that message by calling Start.
    CUpgradeProcessMgr::GetInstance().Begin(pack_info_, upgrade_method_, update_type, kUpgradeStageStart);
    report::Publish(kStepStart);
}

void IGameUpgrade::RenewDownloader(std::int32_t threads) {
    // The old downloader is stopped before it is dropped. multi_downloader_ is rebuilt around the
    // new one because Pause, Resume, SetDownloadSpeed and Stop act through it.
    if (downloader_)
        downloader_->Stop();
    downloader_ = std::make_shared<CMultiDownloader>();
    multi_downloader_ = MakeDownloadControl(downloader_);
    if (report::OptionsRef options = report::Options())
        downloader_->SetDownloadSpeed(options->max_download_speed.load());
    downloader_->SetThreadNum(threads);
    downloader_->SetRetryTimes(kRetryTimes);
}

int IGameUpgrade::TakeItemResult(const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result,
                                 bool keep) {
    // The code is read here because result is moved into the posted task below.
    const int code = result.result;
    if (keep) {
        // The result record is the worker's; the item reports come from the pool.
        PostStep([this, result = std::move(result)] {
            if (result_track_)
                result_track_->item_info_list.push_back(result);
        });
    }
    // A host switch counts as success, so the caller sees 0. Any other non-zero code is returned
    // as it is.
    if (code == 0 || code == kDownloadHostSwitched)
        return 0;
    // With keep, the failure reaches the track as a record. Without keep, it is only logged here.
    if (!keep)
        TLOGE("download failed.path = %s,url = %s,code = %d", item.path.c_str(), item.url.c_str(), code);
    return code;
}

void IGameUpgrade::EndDownload(int code, std::string reason, std::string hint, bool mark_done) {
    // Everything runs on the worker. On success, the process record is flushed and the install
    // step is published. On failure, the run returns to continue-downloading, goes idle, posts the
    // track without waiting and shows a hint.
    PostStep([this, code, reason = std::move(reason), hint = std::move(hint), mark_done] {
        std::int64_t downloaded = 0;
        std::int64_t total = 0;
        if (report::OptionsRef options = report::Options()) {
            downloaded = options->downloaded.load();
            total = options->total.load();
        }
        CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
        // Subtracting the size in the process record leaves only this run's bytes: 700 MB reported
        // with 500 MB recorded gives 200 MB.
        FinishDownloadStats(downloaded - process.download_size());
        if (code == 0) {
            // Every finished download reaches the disk before the install step begins: a run that ends
            // from here on finds them all and fetches nothing again.
            process.Flush();
            process.WaitSaved();
            // Without mark_done, progress and status stay as they are, but the install step is
            // still published.
            if (mark_done) {
                OnDownloadProgress(total, total);
                SetUpgradeStatus(GAMELAUNCHER::GAME_DOWNLOAD_SUCC);
            }
            report::Publish(kStepInstall);
            return;
        }
        SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
        SetIdle(true);
        ReportResultTrack(code, reason, false);
        ShowNoticeBox(GetUpgradeTexts()->GetText(L"HINT"), DownloadFailureText(code, hint));
    });
}

// For each file the process record lists as downloaded, the MD5 on disk is checked and matching
// files are marked present in the difference list. percent(i, n) maps the loop position to a
// progress value. 100 is published at the end, even for an empty list.
void IGameUpgrade::MarkRecordedDownloads(const std::function<int(std::size_t i, std::size_t n)>& percent) {
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    const std::vector<GameFileInfo> downloaded = CUpgradeProcessMgr::GetInstance().downloaded_file();
    const std::size_t n = downloaded.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (files.CheckMd5(downloaded[i].path, downloaded[i].md5))
            files.SetDiffFileStatus(downloaded[i], true);
        if (percent)
            report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(percent(i, n)));
    }
    report::Publish(kUpgradeProgress, GAMELAUNCHER::MakePayload(100));
}

void IGameUpgrade::PostVersionAndCleanup() {
    // Without a host the version is not posted, but the cleanup step is still published.
    if (const std::shared_ptr<UpgradeHost> host = GetUpgradeHost())
        host->PostGameVersion(pack_info_.version, pack_info_.version_code);
    report::Publish(kStepCleanup);
}

void IGameUpgrade::SaveTargetVersion() {
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    // This keeps the pending save in version_saved_. VersionSaved waits on it later, and
    // RemoveProcessRecord is handed the same value.
    version_saved_ = stores->SaveGameInfo(stores->PathForGameDir(), PULIB::Utf8ToWide(pack_info_.version),
                                          pack_info_.version_code);
}

void IGameUpgrade::RemoveProcessRecord() {
    CUpgradeProcessMgr::GetInstance().Remove(version_saved_);
}

bool IGameUpgrade::VersionSaved() {
    // When no save was started the version counts as saved.
    if (!version_saved_.valid())
        return true;
    int outcome = -1;
    // An exception from the save is logged and leaves the outcome at -1, which is a failure.
    try {
        outcome = version_saved_.get();
    } catch (const std::exception& e) {
        TLOGE("exc->%s", e.what());
    }
    if (outcome == 0)
        return true;
    // A version only in memory would be gone at the next start, which would offer the whole upgrade again:
    // the run has not succeeded.
    TLOGE("game version %s cannot be saved: the settings folder cannot be written (error %d).",
          pack_info_.version.c_str(), outcome);
    // This flag stops the cleanup step from recording the installed version.
    version_unsaved_ = true;
    ReportResultTrack(kVersionNotSaved, "save game version failed.", false);
    return false;
}

void IGameUpgrade::NotifyOperationFinished() {
    if (report::OptionsRef options = report::Options()) {
        if (options->on_operation_finished)
            options->on_operation_finished();
    }
}

// The type and style values are passed to the box as they are.
void IGameUpgrade::ShowNoticeBox(const std::wstring& title, const std::wstring& text) {
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.type = 0;
    info.title = title;
    info.text = text;
    info.style = 1;
    report::ShowBox(info);
}

std::wstring IGameUpgrade::DownloadFailureText(int code, const std::string& hint) const {
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    // The key comes from the download code, the hint becomes the hint code, and the endpoints'
    // IsGameOn fills the back-door argument.
    return texts->FormatErrorText(texts->DownloadCodeToErrMsg(code), PULIB::Utf8ToWide(hint),
                                  static_cast<std::uint32_t>(code), GetUpgradeEndpoints()->IsGameOn(), true);
}

void IGameUpgrade::PostStep(std::function<void()> task) {
    // Without a manager the task is dropped without a trace.
    if (!mgr_)
        return;
    // The step keeps its upgrader alive even when the manager has moved on to another one.
    mgr_->PostTask([self = shared_from_this(), task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            TLOGE("exc->%s", e.what());
        }
    });
}

// Other message ids and unknown step names are ignored, and the answer is always true. Start runs
// on the calling thread; every other step is posted.
bool IGameUpgrade::Process(int id, const std::string& name, GAMELAUNCHER::MsgPayload /*payload*/) {
    FUNC_TRACE();
    if (id != kUpgradeMessageId)
        return true;
    try {
        if (name == kStepStart) {
            SetIdle(false);
            InitTrack();
            Start();
        } else if (name == kStepDownload) {
            SetUpgradeStatus(GAMELAUNCHER::GAME_DOWNLOADING);
            if (report::OptionsRef options = report::Options()) {
                // Progress is reset to 0 of 1 and its text is sent with percent 0 before the
                // download is posted.
                report::StoreProgress(*options.option, 1, 0);
                if (options->on_progress)
                    options->on_progress(GetUpgradeTexts()->FormatProgress(options.option, true), 0);
            }
            PostStep([this] { Download(); });
        } else if (name == kStepInstall) {
            SetUpgradeStatus(GAMELAUNCHER::GAME_INSTALLING);
            UpdateProgress(1, 0);
            PostStep([this] { Install(); });
        } else if (name == kStepMerge) {
            PostStep([this] { Merge(); });
        } else if (name == kStepCleanup) {
            // The installed version is recorded only when VersionSaved found no failed save.
            PostStep([this] {
                Cleanup();
                if (!version_unsaved_)
                    GetUpgradeStores()->GameUpgradePack().SetInstalledVersionInfo(pack_info_);
            });
        }
    } catch (const std::exception& e) {
        TLOGE("exc->%s", e.what());
    }
    return true;
}

void IGameUpgrade::Pause() {
    FUNC_TRACE();
    // The pause runs on the worker in order with the other steps. It reports speed 0, pauses the
    // transfers and stamps pause_start, which FoldPause later subtracts. A clone is posted so the
    // pause track stays for the next pause.
    PostStep([this] {
        SetUpgradeStatus(GAMELAUNCHER::GAME_PAUSED);
        OnDownloadSpeed(0, false);
        if (multi_downloader_)
            multi_downloader_->Pause();
        if (result_track_)
            result_track_->pause_start = NowNs();
        if (pause_track_) {
            if (const auto host = GetUpgradeHost())
                host->PostTrack(pause_track_->Clone());
        }
    });
}

void IGameUpgrade::Resume() {
    FUNC_TRACE();
    PostStep([this] {
        SetUpgradeStatus(GAMELAUNCHER::GAME_DOWNLOADING);
        if (multi_downloader_)
            multi_downloader_->Resume();
        // The time paused is folded into the track before the resume track is posted.
        FoldPause();
        if (continue_track_) {
            if (const auto host = GetUpgradeHost())
                host->PostTrack(continue_track_->Clone());
        }
    });
}

void IGameUpgrade::SetDownloadSpeed(std::int64_t bytes_per_second) {
    FUNC_TRACE();
    PostStep([this, bytes_per_second] {
        if (multi_downloader_)
            multi_downloader_->SetDownloadSpeed(bytes_per_second);
    });
}

// Stop runs on the calling thread, not the worker. It closes the download figures, sends the
// result track with -1 and waits. It then drops every track, so later reports do nothing, and
// stops the transfers last.
void IGameUpgrade::Stop() {
    FUNC_TRACE();
    std::int64_t done = 0;
    if (report::OptionsRef options = report::Options())
        done = options->downloaded.load();
    FinishDownloadStats(done - CUpgradeProcessMgr::GetInstance().download_size());
    ReportResultTrack(-1, "game download stopped", true);
    continue_track_.reset();
    pause_track_.reset();
    result_track_.reset();
    if (multi_downloader_)
        multi_downloader_->Stop();
}

void IGameUpgrade::SetUpgradeStatus(int status) {
    report::SetStatus(status);
}

void IGameUpgrade::SetIdle(bool idle) {
    report::SetIdle(idle);
}

void IGameUpgrade::UpdateProgress(std::int64_t total, std::int64_t done) {
    report::UpdateProgress(total, done, true, true);
}

void IGameUpgrade::OnDownloadProgress(std::int64_t total, std::int64_t done) {
    // A report without a known total (0 or less) is dropped.
    if (total <= 0)
        return;
    report::OptionsRef options = report::Options();
    if (!options)
        return;
    report::StoreProgress(*options.option, total, done);
    if (options->on_progress)
        options->on_progress(GetUpgradeTexts()->FormatProgress(options.option, true),
                             options->percent.load());
}

void IGameUpgrade::OnDownloadSpeed(std::int64_t speed, bool clear) {
    report::OptionsRef options = report::Options();
    if (!options)
        return;
    options->speed = speed;
    std::wstring speed_text;
    std::wstring remaining_text;
    // With clear both texts stay empty, which blanks them. Otherwise the remaining time is
    // formatted from the bytes left at the current speed.
    if (!clear) {
        speed_text = PULIB::Utf8ToWide(PULIB::FormatSpeed(static_cast<double>(speed)));
        const std::int64_t left = options->total.load() - options->downloaded.load();
        remaining_text = GetUpgradeTexts()->GetText(L"ESTIMATED_REMAINING_TIME") + L": " +
                         PULIB::FormatDuration(speed, left);
    }
    if (options->on_speed_text)
        options->on_speed_text(speed_text);
    if (options->on_remaining_text)
        options->on_remaining_text(remaining_text);
}

// The pause is added in whole seconds and pause_start is cleared, so a second call adds nothing:
// paused at 10.0 s and folded at 12.7 s adds 2.
void IGameUpgrade::FoldPause() {
    if (!result_track_ || result_track_->pause_start == 0)
        return;
    result_track_->paused_seconds += (NowNs() - result_track_->pause_start) / kNanosPerSecond;
    result_track_->pause_start = 0;
}

// Without a start stamp no time has elapsed.
std::int64_t IGameUpgrade::ElapsedSeconds() const {
    if (!result_track_ || result_track_->download_start == 0)
        return 0;
    return (NowNs() - result_track_->download_start) / kNanosPerSecond;
}

void IGameUpgrade::FinishDownloadStats(std::int64_t downloaded) {
    // The figures are filled only once: a non-zero duration or size means they were filled
    // already.
    if (!result_track_ || result_track_->duration != 0 || result_track_->downloaded_size != 0)
        return;
    FoldPause();
    result_track_->duration = ElapsedSeconds() - result_track_->paused_seconds;
    // The average is whole bytes per whole second, because the integer division happens before the
    // conversion: 1000 bytes in 3 s gives 333. With a duration of 0 the average is left unset.
    if (result_track_->duration > 0)
        result_track_->speed_avg = static_cast<double>(downloaded / result_track_->duration);
    result_track_->downloaded_size = downloaded;
}

// Times the whole run without pauses and moves the track out, so later calls do nothing. The track
// is sent with waiting or posted without it; without a host it is dropped.
void IGameUpgrade::ReportResultTrack(int result, const std::string& reason, bool wait) {
    if (!result_track_)
        return;
    FoldPause();
    result_track_->total_duration = ElapsedSeconds() - result_track_->paused_seconds;
    result_track_->result = result;
    result_track_->reason = reason;
    std::unique_ptr<CTrackGameUpgrade> track = std::move(result_track_);
    const std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    if (!host)
        return;
    if (wait) {
        host->SendTrack(std::move(track));
        // Only a process still under way notes its bytes: after its end (the record removed, or kept on disk
        // for the next start) a write would bring back or overwrite the file.
        CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
        if (!process.stage().empty())
            process.SetDownloadSize(host->Options().downloaded.load());
    } else {
        host->PostTrack(std::move(track));
    }
}

}  // namespace um
