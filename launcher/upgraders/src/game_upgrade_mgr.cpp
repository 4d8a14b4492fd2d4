/*
 * Owns the single active game upgrader, chooses its kind from the update type, and runs every
 * entry point as a task on a one-thread worker. Start, ForceUpgradeGame, Recover and RepairGame
 * publish a check step and post a task. That task runs the probe hook and then creates and starts
 * an upgrader from the pack info. mutex_ guards the pack info, update type, prompt flag, hooks and
 * upgrader; stopping_ with stop_mutex_ and stop_cv_ lets EndWorker cut short waits and refuse new
 * tasks. Bus messages that are not check or progress updates go to the current upgrader.
 */
#include "upgraders/game_upgrade_mgr.h"

#include <exception>
#include <utility>

#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "manifest_fetch.h"
#include "pulib/network.h"
#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "timber/timber.h"
#include "tqn/utils/thread_pool.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrade/upgrade_stores.h"
#include "upgrade_report.h"
#include "upgraders/game_upgrade_diff.h"
#include "upgraders/game_upgrade_direct.h"
#include "upgraders/game_upgrade_patch.h"
#include "upgraders/game_upgrade_repair.h"
#include "upgraders/upgrade_texts.h"

namespace um {

// Returns nullptr for any kind not listed; StartUpgrader treats a null upgrader as a failed start.
std::shared_ptr<IGameUpgrade> MakeGameUpgrader(GameUpgraderKind kind, CGameUpgradeMgr& mgr) {
    // Each upgrader adds its kind here as it is built.
    switch (kind) {
        case GameUpgraderKind::kDirect:
            return std::make_shared<CGameUpgradeDirect>(&mgr);
        case GameUpgraderKind::kPatch:
            return std::make_shared<CGameUpgradePatch>(&mgr);
        case GameUpgraderKind::kRepair:
            return std::make_shared<CGameUpgradeRepair>(&mgr);
        case GameUpgraderKind::kDiff:
            return std::make_shared<CGameUpgradeDiff>(&mgr);
        default:
            return nullptr;
    }
}

CGameUpgradeMgr::CGameUpgradeMgr() : CGameUpgradeMgr(tqn::Clock::System()) {}

// The clock, maker, probe and OS-bit test are stored so they can be swapped out; the worker has
// one thread, so posted tasks run one at a time in order.
CGameUpgradeMgr::CGameUpgradeMgr(const tqn::Clock& clock)
    : clock_(clock),
      maker_(MakeGameUpgrader),
      probe_([](CGameUpgradeMgr& mgr, std::function<void()> next, bool full_package) {
          mgr.Probe(std::move(next), full_package);
      }),
      is_64bit_os_(PULIB::Is64BitOs),
      is_network_connected_(PULIB::IsNetworkConnected),
      worker_(std::make_unique<tqn::utils::ThreadPool>(1)),
      fetch_(std::make_unique<ManifestFetch>()) {}

CGameUpgradeMgr::~CGameUpgradeMgr() {
    EndWorker();
}

// stopping_ is set under stop_mutex_ before the notify, so a WaitFor between its check and its
// wait cannot miss it. The pool is moved out under worker_mutex_, so a later PostTask finds no
// worker. stop() runs outside that lock, so a running task that calls PostTask does not block on
// it.
void CGameUpgradeMgr::EndWorker() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // A queued task waiting for a download or a pause between attempts sees CANCELED and ends.
    fetch_->Stop();
    std::unique_ptr<tqn::utils::ThreadPool> worker;
    {
        std::lock_guard<std::mutex> lock(worker_mutex_);
        worker = std::move(worker_);
    }
    // Runs what was queued before, then joins; work queued from now on is dropped.
    if (worker)
        worker->stop(false);
}

// An empty maker puts back the default factory rather than leaving CreateUpgrader with nothing to
// call.
void CGameUpgradeMgr::SetUpgraderMaker(UpgraderMaker maker) {
    std::lock_guard<std::mutex> lock(mutex_);
    maker_ = maker ? std::move(maker) : UpgraderMaker(MakeGameUpgrader);
}

void CGameUpgradeMgr::SetProbe(ProbeHook probe) {
    std::lock_guard<std::mutex> lock(mutex_);
    probe_ = std::move(probe);
}

void CGameUpgradeMgr::SetIs64BitOs(std::function<bool()> is_64bit_os) {
    std::lock_guard<std::mutex> lock(mutex_);
    is_64bit_os_ = is_64bit_os ? std::move(is_64bit_os) : std::function<bool()>(PULIB::Is64BitOs);
}

UpgradePackInfo CGameUpgradeMgr::pack_info() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pack_info_;
}

void CGameUpgradeMgr::SetPackInfo(const UpgradePackInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    pack_info_ = info;
}

int CGameUpgradeMgr::update_type() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return update_type_;
}

void CGameUpgradeMgr::SetUpdateType(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    update_type_ = type;
}

std::shared_ptr<IGameUpgrade> CGameUpgradeMgr::upgrader() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return upgrader_;
}

std::string CGameUpgradeMgr::GetTargetDiskSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pack_info_.disk_size;
}

// stopping_ is read without a lock, so the worker_ test under worker_mutex_ is what catches a
// worker that EndWorker has already taken. The caller learns from false that the task will never
// run.
bool CGameUpgradeMgr::PostTask(std::function<void()> task) {
    if (stopping_)
        return false;
    std::lock_guard<std::mutex> lock(worker_mutex_);
    if (!worker_)
        return false;
    worker_->enqueue(std::move(task));
    return true;
}

// ready() is called with stop_mutex_ released, so it may take time or other locks. The result
// after a stop or timeout is one last ready() call, not false. Example: limit 1000 ms, poll 200 ms
// gives a look about every 200 ms, the last wait shortened to the time left.
bool CGameUpgradeMgr::WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                              std::chrono::milliseconds poll) {
    const auto deadline = clock_.Ticks() + limit;
    std::unique_lock<std::mutex> lock(stop_mutex_);
    for (;;) {
        lock.unlock();
        if (ready())
            return true;
        lock.lock();
        const auto now = clock_.Ticks();
        if (stopping_ || now >= deadline)
            break;
        // A manual clock moves without waking us: the wait looks again after poll whatever the time left.
        const auto step = std::min<std::chrono::steady_clock::duration>(poll, deadline - now);
        stop_cv_.wait_for(lock, step, [this] { return stopping_.load(); });
    }
    lock.unlock();
    return ready();
}

bool CGameUpgradeMgr::BackDoorOn() const {
    return GetUpgradeEndpoints()->IsGameOn();
}

// ---- Reporting ----

void CGameUpgradeMgr::SetIdle(bool idle) {
    report::SetIdle(idle);
}

void CGameUpgradeMgr::SetUpgradeStatus(int status) {
    report::SetStatus(status);
}

void CGameUpgradeMgr::UpdateProgress(std::int64_t total, std::int64_t done) {
    report::UpdateProgress(total, done, false, false);
}

// ---- Bus ----

bool CGameUpgradeMgr::Process(int id, const std::string& name, GAMELAUNCHER::MsgPayload payload) {
    FUNC_TRACE();
    // Messages with other ids are not handled here, but true is still returned.
    if (id != kUpgradeMessageId)
        return true;
    try {
        TLOGD("upgrade process: id: %d, type: %s.", id, name.c_str());
        // A new check sets the progress to 0 of 1 until an upgrader reports its own.
        if (name == kUpgradeCheck || name == kRepairCheck) {
            SetIdle(false);
            SetUpgradeStatus(name == kUpgradeCheck ? GAMELAUNCHER::GAME_CHECKING_POLICY
                                                   : GAMELAUNCHER::CHECK_FILE_RESOURCES);
            UpdateProgress(1, 0);
        } else if (name == kUpgradeProgress) {
            // A progress payload is read as a percent of 100; a payload that is not an int is
            // ignored.
            if (const int* percent = GAMELAUNCHER::PayloadAs<int>(payload))
                UpdateProgress(100, *percent);
        } else if (const std::shared_ptr<IGameUpgrade> current = upgrader()) {
            current->Process(kUpgradeMessageId, name, std::move(payload));
        }
    } catch (const std::exception& e) {
        TLOGE("message-> %s", e.what());
    }
    return true;
}

// ---- Factory ----

int CGameUpgradeMgr::CreateUpgrader() {
    // The result is the method StartUpgrader uses when none is given. Diff gives 3, or 5 from a
    // prompt; patch gives 7 or 8. Repair keeps 1. The other types give 1 when no game is
    // installed, else 4, or 6 from a prompt. Example: a full type, an installed game and a prompt
    // give 6 with a direct upgrader.
    const bool installed = GetUpgradeStores()->HasGameVerCode();
    std::shared_ptr<IGameUpgrade> old;
    UpgraderMaker maker;
    GameUpgraderKind kind = GameUpgraderKind::kDirect;
    int code = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(upgrader_);
        maker = maker_;
        switch (update_type_) {
            case kUpdateTypeDiff:
                kind = GameUpgraderKind::kDiff;
                code = from_prompt_ ? 5 : 3;
                break;
            case kUpdateTypePatch:
                kind = GameUpgraderKind::kPatch;
                code = from_prompt_ ? 8 : 7;
                break;
            case kUpdateTypeRepair:
                // Without diff updates a repair falls back to the full type, and the kind stays
                // direct.
                if (pack_info_.allow_diff_update)
                    kind = GameUpgraderKind::kRepair;
                else
                    update_type_ = kUpdateTypeFull;
                break;
            default:
                code = !installed ? 1 : (from_prompt_ ? 6 : 4);
                // A full pack with no download URL is installed as a diff when diffs are allowed;
                // the code set above is kept.
                if (pack_info_.download_url.empty() && pack_info_.allow_diff_update) {
                    kind = GameUpgraderKind::kDiff;
                    update_type_ = kUpdateTypeDiff;
                }
                break;
        }
    }
    // The old upgrader goes before the new one is made, outside the lock.
    old.reset();
    std::shared_ptr<IGameUpgrade> created = maker ? maker(kind, *this) : nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        upgrader_ = created;
    }
    return code;
}

bool CGameUpgradeMgr::StartUpgrader(int method, bool set_idle) {
    if (stopping_) {
        TLOGW("%s", "upgrade not started: the manager is stopping.");
        return false;
    }
    const int code = CreateUpgrader();
    const std::shared_ptr<IGameUpgrade> current = upgrader();
    if (!current) {
        TLOGE("%s", "game upgrader create failed.");
        if (set_idle)
            SetIdle(true);
        report::RestorePreviousStatus();
        return false;
    }
    int start_method = method < 0 ? code : method;
    // start_method is passed by reference and the upgrader may change it; the changed value is not
    // used here.
    current->Start(pack_info(), start_method);
    return true;
}

void CGameUpgradeMgr::RunProbe(std::function<void()> continuation, bool full_package) {
    ProbeHook probe;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The hook is copied under the lock and called outside it, so a probe that calls back into
        // the manager does not deadlock. With no probe the continuation runs at once.
        probe = probe_;
    }
    if (probe)
        probe(*this, std::move(continuation), full_package);
    else
        continuation();
}

// ---- Entry points ----

bool CGameUpgradeMgr::Start(int flag) {
    if (!IsSupportGameInstall(pack_info().system_bit))
        return false;
    if (!CheckGameVersionValid(pack_info()))
        return false;
    // While stopping, Start reports true without starting anything, whereas ForceUpgradeGame and
    // Recover report false.
    if (stopping_)
        return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the task is posted, so CreateUpgrader on the worker reads this run's prompt
        // flag.
        from_prompt_ = flag != 0;
    }
    report::Publish(kUpgradeCheck);
    PostTask([this] { RunProbe([this] { StartContinuation(); }, false); });
    return true;
}

void CGameUpgradeMgr::StartContinuation() {
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    // A valid record that still names a work folder is dropped with its folder before the upgrader
    // starts. A folder that fails the work-folder test is kept on disk, but the record is still
    // reset.
    if (process.CheckValid()) {
        const std::string temp_directory = process.temp_directory();
        if (!temp_directory.empty()) {
            const std::wstring folder = PULIB::Utf8ToWide(temp_directory);
            if (CUpgradeSandbox::IsRemovableWorkDir(folder))
                CUpgradeSandbox::RemoveWorkDir(folder);
            else
                TLOGW("left upgrade folder is not a work folder, kept: %s", temp_directory.c_str());
            process.Reset();
        }
    }
    StartUpgrader(-1, false);
}

bool CGameUpgradeMgr::ForceUpgradeGame() {
    FUNC_TRACE();
    if (!IsSupportGameInstall(pack_info().system_bit))
        return false;
    if (!CheckGameVersionValid(pack_info()))
        return false;
    if (stopping_)
        return false;
    report::Publish(kUpgradeCheck);
    PostTask([this] {
        // A full install: progress shows 1 of 100, the probe asks for the full package, and the
        // type is forced to full with method 4.
        UpdateProgress(100, 1);
        RunProbe(
            [this] {
                SetUpdateType(kUpdateTypeFull);
                StartUpgrader(4, true);
            },
            true);
    });
    return true;
}

bool CGameUpgradeMgr::Recover() {
    FUNC_TRACE();
    // Recovery takes its pack info, method and type from the saved record, not from the current
    // pack info.
    const UpgradeProcessRecord saved = CUpgradeProcessMgr::GetInstance().GetRecord();
    if (!CheckGameVersionValid(saved.target_version_info_))
        return false;
    if (stopping_)
        return false;
    report::Publish(kUpgradeCheck);
    SetPackInfo(saved.target_version_info_);
    const int method = saved.upgrade_method_;
    const int type = saved.type_;
    // A full install whose record reached its cleanup is whole: it needs no file list, only its cleanup.
    const bool whole = type == kUpdateTypeFull && saved.stage_ == kUpgradeStageCleanup;
    PostTask([this, method, type, whole] {
        const auto next = [this, method, type] {
            SetUpdateType(type);
            StartUpgrader(method, false);
        };
        if (whole)
            next();
        else
            RunProbe(next, method == 4 || method == 2);
    });
    return true;
}

bool CGameUpgradeMgr::RepairGame() {
    FUNC_TRACE();
    // With no loaded manifest nothing starts. Otherwise any saved record is removed, and the
    // installed version becomes the target for a method-2 repair.
    IUpgradePack& manifest = GetUpgradeStores()->GameUpgradePack();
    if (!manifest.is_init())
        return false;
    CUpgradeProcessMgr::GetInstance().Remove();
    SetPackInfo(manifest.installed_info());
    return RepairGame(2);
}

bool CGameUpgradeMgr::RepairGame(int upgrade_method) {
    FUNC_TRACE();
    if (stopping_)
        return true;
    report::Publish(kRepairCheck);
    PostTask([this, upgrade_method] { RepairCheckTask(upgrade_method); });
    return true;
}

void CGameUpgradeMgr::Pause() {
    FUNC_TRACE();
    if (const std::shared_ptr<IGameUpgrade> current = upgrader())
        current->Pause();
}

void CGameUpgradeMgr::Resume() {
    FUNC_TRACE();
    if (const std::shared_ptr<IGameUpgrade> current = upgrader())
        current->Resume();
}

void CGameUpgradeMgr::SetDownloadSpeed(std::int64_t bytes_per_second) {
    FUNC_TRACE();
    if (const std::shared_ptr<IGameUpgrade> current = upgrader())
        current->SetDownloadSpeed(bytes_per_second);
}

void CGameUpgradeMgr::Stop() {
    FUNC_TRACE();
    // EndWorker first lets queued tasks finish and joins. Only then is the upgrader taken out and
    // stopped, outside the lock.
    EndWorker();
    std::shared_ptr<IGameUpgrade> current;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current = std::move(upgrader_);
    }
    if (current)
        current->Stop();
    current.reset();
    GetUpgradeEndpoints()->PcdnDestroy();
}

// ---- Validity checks ----

bool CGameUpgradeMgr::CheckGameVersionValid(UpgradePackInfo target) {
    // Valid means a non-empty version string and a positive version code. The box is shown only
    // when the back door is on; the check fails either way.
    if (!target.version.empty() && target.version_code > 0)
        return true;
    TLOGE("%s", "check game version failed.");
    const bool back_door = BackDoorOn();
    if (back_door) {
        const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
        GAMELAUNCHER::tagMsgBoxInfo info;
        info.title = texts->GetText(L"UPDATE_PROMPT");
        info.text =
            texts->FormatHintText(GAMELAUNCHER::GAME_CHECK_FAILED, L"2002001", 10031, back_door, true);
        report::ShowBox(info);
    }
    return false;
}

bool CGameUpgradeMgr::IsSupportGameInstall(int bits) {
    std::function<bool()> is_64bit_os;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        is_64bit_os = is_64bit_os_;
    }
    // Only a 64-bit package on an OS that is not 64-bit is refused. For any other bits value the
    // OS test is not called at all.
    if (bits != 64 || is_64bit_os())
        return true;
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.title = texts->GetText(L"HINT");
    info.text = texts->GetText(L"WINDOW_SYSTEM_NOT_SUPPORT");
    report::ShowBox(info);
    TLOGE("%s", "window system is not install game.window system is x86，game system is x64");
    return false;
}

}  // namespace um
