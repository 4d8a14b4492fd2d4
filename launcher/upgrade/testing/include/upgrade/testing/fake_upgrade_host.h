#pragma once
// um::FakeUpgradeHost: the application object's services for upgrade tests (never linked into a program).
// PostTask runs tasks on the fake's own small pool (two workers by default); everything else is recorded
// and can be read back: published step messages, track events (kept, since the host owns them), game
// version records and RunGame calls (which start nothing and answer an empty handle with error 2).
//
// Install it with um::SetUpgradeHost and remove it (null) at the end of the test. Destroying the fake
// finishes the tasks already posted and joins its workers. Any thread may call.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/launcher_option.h"
#include "app/n_action.h"
#include "upgrade/upgrade_host.h"

namespace um {

class FakeUpgradeHost : public UpgradeHost {
public:
    explicit FakeUpgradeHost(int workers = 2);
    ~FakeUpgradeHost() override;

    GAMELAUNCHER::tagLauncherOption& Options() override { return options_; }
    bool PostTask(std::function<void()> task) override;
    bool Publish(const std::string& name, GAMELAUNCHER::MsgPayload payload) override;
    void PostTrack(std::unique_ptr<INAction> action) override;
    void SendTrack(std::unique_ptr<INAction> action) override;
    void PostGameVersion(const std::string& version, std::int64_t version_code) override;
    PULIB::ProcessHandle RunGame(const std::wstring& path, const std::wstring& parameters,
                                 const std::wstring& folder, int* error) override;

    // Waits until every posted task has run; false after the time-out.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // From now on PostTask refuses (answers false), as a stopping pool does.
    void RefuseTasks();

    int posted_tasks() const;
    std::vector<std::pair<std::string, GAMELAUNCHER::MsgPayload>> published() const;
    // Event name and JSON of each track event; sent ones are marked.
    struct Track {
        std::string event_name;
        nlohmann::json json;
        bool sent = false;
    };
    std::vector<Track> tracks() const;
    std::vector<std::pair<std::string, std::int64_t>> game_versions() const;
    std::vector<std::wstring> run_game_paths() const;

private:
    void WorkerLoop();

    GAMELAUNCHER::tagLauncherOption options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    int running_ = 0;
    int posted_ = 0;
    bool refuse_ = false;
    bool stop_ = false;
    std::vector<std::pair<std::string, GAMELAUNCHER::MsgPayload>> published_;
    std::vector<Track> tracks_;
    std::vector<std::pair<std::string, std::int64_t>> game_versions_;
    std::vector<std::wstring> run_game_paths_;
    std::vector<std::thread> workers_;
};

}  // namespace um
