/*
 * Starts the game off the UI thread and follows it to its end. RunGame marks the launcher busy and
 * queues StartTask on the upgrade host's worker pool. StartTask reads the launch values, builds
 * the quoted command line, sets the running state, starts the process and hands its pid to the
 * process monitor, whose callback leads to OnGameEnded. Failures go through FailStart, which
 * reports the code, shows an error box and restores the windows and the idle flag. The launcher
 * state from before the run is kept in last_state_, so that both a failure and the game's end
 * restore it.
 */
#include "ui/game_runner.h"

#include <memory>
#include <utility>

#include "app/back_door_mgr.h"
#include "app/launcher_option.h"
#include "app/n_action.h"
#include "app/process_monitor.h"
#include "duilib/resource_manager.h"
#include "pulib/command_line.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "store/storage_mgr.h"
#include "timber/timber.h"
#include "ui/upgrade_ctrl.h"
#include "upgrade/upgrade_host.h"

namespace GAMELAUNCHER {
namespace {

constexpr int kPollIntervalMs = 100;

// The game's end event carries the shutdown reason as a top-level "type".
class GameExitAction : public INAction {
public:
    // The event name and action are fixed; only the reason carried in type differs.
    explicit GameExitAction(int type) : INAction("launcher_game_logout", "game_exit"), type_(type) {}
    nlohmann::json ToJson() const override {
        nlohmann::json value = INAction::ToJson();
        value["type"] = type_;
        return value;
    }

private:
    int type_;
};

bool HasLineBreakOrNul(const std::string& value) {
    // The explicit length of three keeps the NUL in the search set; the literal alone would end
    // before it.
    return value.find_first_of(std::string("\0\r\n", 3)) != std::string::npos;
}

void PostPlayResult(um::UpgradeHost& host, int result) {
    auto action = std::make_unique<INAction>("launcher_game_login", "get_game_play_result");
    action->result = result;
    host.PostTrack(std::move(action));
}

void CallGameRunning(tagLauncherOption& option, bool running) {
    if (option.on_game_running)
        option.on_game_running(running);
}

}  // namespace

GameLaunchValues ReadGameLaunchValues(const tagLauncherOption& option) {
    GameLaunchValues values;
    values.exe_path = lau::StorageMgr::Instance()->pathForGameExeFile();
    values.game_dir = CSettingMgr::GetInstance().GetGamePath();
    values.version = CSettingMgr::GetInstance().GetGameVersion();
    values.env_id = CLauncherVerMgr::GetInstance().GetVornEnvId();
    values.env = CLauncherVerMgr::GetInstance().GetEnv();
    values.gid = option.GetGid();
    values.game_on = CBackDoorMgr::GetInstance().IsGameOn();
    return values;
}

bool BuildGameParameters(const GameLaunchValues& values, std::wstring* parameters) {
    // Each used value is appended as its prefix plus the value, converted to wide text and quoted
    // for the command line, in this order. An empty gid is left out, while any other empty value
    // still appears. A line break or NUL in any used value fails the whole build and leaves
    // *parameters unchanged.
    const std::pair<const wchar_t*, const std::string*> pieces[] = {
        {L" --env_id=", &values.env_id},
        {L" --version=", &values.version},
        {L" --env=", &values.env},
        {L" --gid=", &values.gid},
    };
    std::wstring text;
    for (const auto& [prefix, value] : pieces) {
        // The gid is recognised by address, because it is the only value that is skipped when
        // empty.
        if (value == &values.gid && value->empty())
            continue;
        if (HasLineBreakOrNul(*value))
            return false;
        text += prefix;
        text += PULIB::QuoteCommandLineArg(PULIB::Utf8ToWide(*value));
    }
    *parameters = std::move(text);
    return true;
}

CGameRunner::CGameRunner(ProcessMonitor* monitor, ValuesSource values)
    : monitor_(monitor), values_(values ? std::move(values) : ValuesSource(ReadGameLaunchValues)) {}

CGameRunner::~CGameRunner() = default;

ProcessMonitor& CGameRunner::Monitor() {
    // Without an injected monitor, the process-wide instance is used.
    return monitor_ ? *monitor_ : *ProcessMonitor::GetInstance();
}

bool CGameRunner::RunGame() {
    FUNC_TRACE();
    const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost();
    if (!host)
        return false;
    SetOptionIdle(&host->Options(), false);
    // The task holds only a weak pointer, so it does nothing if the runner is destroyed before the
    // task runs.
    const std::weak_ptr<CGameRunner> weak = weak_from_this();
    if (!host->PostTask([weak] {
            if (const std::shared_ptr<CGameRunner> self = weak.lock())
                self->StartTask();
        })) {
        TLOGE("the worker pool refused the game start.");
        // When the pool refuses the task, the launcher is made idle again, because StartTask will
        // not run to do it.
        SetOptionIdle(&host->Options(), true);
    }
    return false;
}

void CGameRunner::StartTask() {
    const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost();
    if (!host)
        return;
    tagLauncherOption& option = host->Options();
    const GameLaunchValues values = values_(option);
    if (!PULIB::IsFileExist(values.exe_path)) {
        FailStart(option, kGameMissing, values.exe_path, values.game_on);
        return;
    }
    // The state from before the game is kept, so that a failed start or the game's end can put it
    // back.
    last_state_.store(option.launcher_state.load());
    SetOptionState(&option, GAME_RUNNING);
    CallGameRunning(option, true);

    std::wstring parameters;
    // kBadParameter stands when the parameters cannot be built; otherwise kGameMissing is the code
    // that remains if host->RunGame leaves error unchanged.
    int error = kBadParameter;
    PULIB::ProcessHandle process;
    if (BuildGameParameters(values, &parameters)) {
        TLOGI(L"run game: %s %s.", values.exe_path.c_str(), parameters.c_str());
        error = kGameMissing;
        process = host->RunGame(values.exe_path, parameters, values.game_dir, &error);
    } else {
        TLOGE("a stored launch value holds a line break or NUL; the game is not started.");
    }
    if (!process) {
        // The running state set above is undone before the failure is reported.
        SetOptionState(&option, last_state_.load());
        FailStart(option, error, values.exe_path, values.game_on);
        return;
    }
    PostPlayResult(*host, 0);
    const std::weak_ptr<CGameRunner> weak = weak_from_this();
    // The callback is installed before StartMonitor, so it is already in place when polling begins
    // every kPollIntervalMs.
    Monitor().SetCallback(
        [weak] {
            if (const std::shared_ptr<CGameRunner> self = weak.lock())
                self->OnGameEnded();
        },
        kPollIntervalMs);
    Monitor().StartMonitor(static_cast<std::uint32_t>(process.Pid()), values.game_dir);
}

void CGameRunner::FailStart(tagLauncherOption& option, int code, const std::wstring& path, bool game_on) {
    TLOGE(L"run game failed,code = %ld.path = %s.\n", static_cast<long>(code), path.c_str());
    if (const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost())
        PostPlayResult(*host, code);
    tagMsgBoxInfo info;
    info.title = DuiLib::CResourceManager::GetInstance()->GetText(L"RUN_PROMPT");
    info.text = CUpgradeCtrl::FormatErrorText(L"GAME_START_FAILED", L"3003001",
                                              static_cast<unsigned long>(code), game_on, true);
    info.style = 1;
    if (option.on_msg_box)
        option.on_msg_box(info);
    // The windows were hidden before the start was tried: bring them back whatever failed.
    CallGameRunning(option, false);
    SetOptionIdle(&option, true);
}

void CGameRunner::OnGameEnded() {
    const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost();
    if (host) {
        tagLauncherOption& option = host->Options();
        CallGameRunning(option, false);
        SetOptionState(&option, last_state_.load());
        SetOptionIdle(&option, true);
    }
    // Reason 3 marks the game as having ended; ShutdownGame then posts the exit event and stops
    // the monitor.
    ShutdownGame(3);
}

void CGameRunner::ShutdownGame(int reason) {
    FUNC_TRACE();
    const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost();
    if (!host)
        return;
    // The exit event is posted before the monitor terminates the processes and stops polling.
    host->PostTrack(std::make_unique<GameExitAction>(reason));
    Monitor().TerminateAll();
    Monitor().Stop();
    SetOptionIdle(&host->Options(), true);
}

}  // namespace GAMELAUNCHER
