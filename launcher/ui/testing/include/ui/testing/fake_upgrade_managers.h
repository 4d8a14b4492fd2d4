#pragma once
// Fakes of the upgrade controller's seams for tests (never linked into a program): the two upgrade
// managers and the game runner record every call as a line ("Start 1", "CheckUpdate 0", ...) that a test
// reads back with Calls(). The launcher manager keeps the callbacks of its checks; Answer(entry) calls the
// last one as a worker would. Any thread may call.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/upgrade_ctrl_seams.h"
#include "upgrade/upgrade_pack.h"

namespace GAMELAUNCHER {

class FakeCallLog {
public:
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

protected:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;

private:
    std::vector<std::string> calls_;
};

class FakeGameUpgradeManager : public GameUpgradeManager, public FakeCallLog {
public:
    bool Start(int method) override {
        Record("Start " + std::to_string(method));
        return true;
    }
    void Pause() override { Record("Pause"); }
    void Resume() override { Record("Resume"); }
    void Recover() override { Record("Recover"); }
    void Stop() override { Record("Stop"); }
    void SetDownloadSpeed(std::int64_t bytes_per_second) override {
        Record("SetDownloadSpeed " + std::to_string(bytes_per_second));
    }
    void CheckUpdate(std::function<void(int)> callback, int mode) override {
        Record(std::string(callback ? "CheckUpdate+callback " : "CheckUpdate ") + std::to_string(mode));
    }
    void CheckUpdateBySilent() override { Record("CheckUpdateBySilent"); }
    int RepairGame(int unused) override {
        Record("RepairGame " + std::to_string(unused));
        return 1;
    }
    std::string GetTargetDiskSize() override {
        Record("GetTargetDiskSize");
        return "12.5GB";
    }
};

class FakeLauncherUpgradeManager : public LauncherUpgradeManager, public FakeCallLog {
public:
    void CheckUpdate(LauncherCheckCallback callback) override { Keep("CheckUpdate", std::move(callback)); }
    void CheckUpdateBySilent(LauncherCheckCallback callback) override {
        Keep("CheckUpdateBySilent", std::move(callback));
    }
    bool RunUpdateProcess() override {
        Record("RunUpdateProcess");
        return true;
    }
    void Stop() override { Record("Stop"); }

    // Calls the callback of the last check with entry; false when it had none.
    bool Answer(const UpgradePackInfo& entry) {
        LauncherCheckCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = last_;
        }
        if (!callback)
            return false;
        callback(entry);
        return true;
    }

private:
    void Keep(const std::string& name, LauncherCheckCallback callback) {
        Record(name);
        std::lock_guard lock(mutex_);
        last_ = std::move(callback);
    }

    LauncherCheckCallback last_;
};

class FakeGameRunner : public GameRunner, public FakeCallLog {
public:
    bool RunGame() override {
        Record("RunGame");
        return false;
    }
    void ShutdownGame(int reason) override { Record("ShutdownGame " + std::to_string(reason)); }
};

}  // namespace GAMELAUNCHER
