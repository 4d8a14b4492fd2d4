#pragma once
// What the upgrade controller (GAMELAUNCHER::CUpgradeCtrl) asks of the machinery around it, behind small
// interfaces, so that the controller is tested against fakes (launcher/ui/testing) and never links the
// managers' internals:
//   GameUpgradeManager      the calls it makes on the game upgrade manager (um::CGameUpgradeMgr)
//   LauncherUpgradeManager  the calls it makes on the launcher's self-update manager
//                           (um::CLauncherUpgradeMgr)
//   GameRunner              starting and ending the game
//   UpgradeCtrlWiring       how Init makes the two managers and hands the game manager to the command bus
//
// Each operation runs on the caller's thread and returns at once; checks and upgrades run on the
// managers' own worker pools. Every implementation answers from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct UpgradePackInfo;

namespace GAMELAUNCHER {

class GameUpgradeManager {
public:
    virtual ~GameUpgradeManager() = default;

    // Starts an upgrade: method 0 from the play button (check, then download and install), 1 after the user
    // accepted an optional update. False when its validity checks stop it.
    virtual bool Start(int method) = 0;
    virtual void Pause() = 0;    // pauses the running download
    virtual void Resume() = 0;   // resumes the paused download
    virtual void Recover() = 0;  // continues the unfinished upgrade
    // Stops the current upgrader and the manager's worker pool.
    virtual void Stop() = 0;
    // Hands the speed limit (bytes per second; 0 or less: none) to the current upgrader's downloads.
    virtual void SetDownloadSpeed(std::int64_t bytes_per_second) = 0;
    // Queues the game update check of the mode (0 start-up, 1 after the game, 2 settings window);
    // callback may be empty.
    virtual void CheckUpdate(std::function<void(int)> callback, int mode) = 0;
    // The same check without boxes (the periodic one).
    virtual void CheckUpdateBySilent() = 0;
    // Queues a repair check when the game's pack information is loaded; answers 0 when it is not.
    virtual int RepairGame(int unused) = 0;
    // The disk size text of the target version's manifest entry.
    virtual std::string GetTargetDiskSize() = 0;
};

// Receives a copy of the newest launcher version entry, on a worker thread.
using LauncherCheckCallback = std::function<void(const UpgradePackInfo&)>;

class LauncherUpgradeManager {
public:
    virtual ~LauncherUpgradeManager() = default;

    // The interactive check: calls back only when the manifest names a newer launcher.
    virtual void CheckUpdate(LauncherCheckCallback callback) = 0;
    // The silent check: calls back after every attempt, with the newest entry held (version code 0 when no
    // manifest was ever read).
    virtual void CheckUpdateBySilent(LauncherCheckCallback callback) = 0;
    // Starts the updater program with the stored version entry; false when it did not start.
    virtual bool RunUpdateProcess() = 0;
    // Stops the running launcher package download.
    virtual void Stop() = 0;
};

// Starting and ending the game on behalf of the controller.
class GameRunner {
public:
    virtual ~GameRunner() = default;

    // Queues the game's start; the answer carries no meaning.
    virtual bool RunGame() = 0;
    // Ends the running game; reason 1 leaving the launcher, 2 the option button, 3 the game ended.
    virtual void ShutdownGame(int reason) = 0;
};

struct UpgradeCtrlWiring {
    // Make a fresh manager each; either may be empty or answer null (the controller then has none).
    std::function<std::shared_ptr<GameUpgradeManager>()> make_game_manager;
    std::function<std::shared_ptr<LauncherUpgradeManager>()> make_launcher_manager;
    // Hands the new game manager to the application's command bus as a subscriber, so that it receives
    // the upgrade step messages; may be empty.
    std::function<void(const std::shared_ptr<GameUpgradeManager>&)> subscribe_game_manager;
    // May be null: then RunGame and ShutdownGame do nothing.
    std::shared_ptr<GameRunner> game_runner;
};

}  // namespace GAMELAUNCHER
