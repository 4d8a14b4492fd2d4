/*
 * Provides a base fixture and two recorders for the settings tests. SettingsTest points the
 * program, HOME, config and registry folders at a fresh temp dir through scoped environment
 * variables, and resets the product, version and settings singletons in SetUp. Its MakeHost
 * returns a SetWndHost whose callbacks append to the fixture's vectors or answer from its fields.
 * HubRecorder collects the telemetry events of a real CTrackMgrV2, and RecordingTarget collects
 * messages posted to the page's owner. Member order matters: dir_ precedes the paths and
 * environment guards built from it, and threads_ is destroyed first.
 */
#pragma once
// Shared set-up of the settings tests: a temp program folder, HOME, XDG_CONFIG_HOME and registry store;
// the product, version and settings stores filled for the test; a fake host that records what the page
// asks of the application; a telemetry hub whose sink records the reported events.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/launcher_option.h"
#include "app/track_mgr_v2.h"
#include "home/setting_wnd_ctrl.h"
#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "winmsg/loop.h"
#include "winmsg/target.h"

namespace set_test {

namespace fs = std::filesystem;

class Hub : public CTrackMgrV2 {};

// The hub's reported events, and the common fields of the last one.
class HubRecorder {
public:
    // The sink appends under the mutex and wakes Drain, which waits for delivery with the
    // condition variable. A non-JSON payload would throw from parse inside the sink.
    HubRecorder() {
        EXPECT_TRUE(hub_.Init(
            [this](const std::string& name, const std::string& content) {
                std::lock_guard lock(mutex_);
                events_.emplace_back(name, nlohmann::json::parse(content));
                cv_.notify_all();
            },
            "dev", "", 0, "", "", "", 0, false));
    }
    ~HubRecorder() { hub_.Stop(); }
    CTrackMgrV2* hub() { return &hub_; }
    // Posts a probe behind what was posted before and returns every event up to and including it.
    std::vector<std::pair<std::string, nlohmann::json>> Drain() {
        std::unique_lock lock(mutex_);
        // The count before posting keeps a probe left from an earlier Drain from ending the wait.
        // The lock is released around PostEvent so a sink that runs inline cannot deadlock on the
        // mutex.
        const std::size_t before = events_.size();
        lock.unlock();
        EXPECT_TRUE(hub_.PostEvent(std::make_unique<INAction>("probe", "probe")));
        lock.lock();
        // Waits at most 10 seconds; after that it returns whatever arrived, possibly without the
        // probe.
        cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            return !events_.empty() && events_.back().first == "probe" && events_.size() > before;
        });
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    Hub hub_;
};

// A target of the test thread that records what is posted to it.
class RecordingTarget {
public:
    struct Posted {
        winmsg::MsgId id;
        winmsg::WParam wparam;
    };
    // Every message except the two destroy messages is kept, so only what the page posted shows
    // up.
    RecordingTarget() {
        handle_ =
            winmsg::CreateTarget([this](winmsg::Handle, winmsg::MsgId id, winmsg::WParam w, winmsg::LParam) {
                if (id != winmsg::kDestroy && id != winmsg::kNcDestroy)
                    seen_.push_back({id, w});
                return winmsg::LResult{0};
            });
    }
    ~RecordingTarget() { Close(); }
    // The IsTarget check lets Close run twice, explicitly and then from the destructor.
    void Close() {
        if (winmsg::IsTarget(handle_))
            winmsg::DestroyTarget(handle_);
    }
    winmsg::Handle handle() const { return handle_; }
    // Dispatches every queued message of the thread, the page's included, then returns and empties
    // the record.
    std::vector<Posted> Pump() {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message))
            winmsg::DispatchMessage(message);
        return std::exchange(seen_, {});
    }

private:
    winmsg::Handle handle_{};
    std::vector<Posted> seen_;
};

class SettingsTest : public ::testing::Test {
protected:
    static constexpr const char* kEnvId = "dev_env";

    void SetUp() override {
        fs::create_directories(program_);
        fs::create_directories(home_);
        // Static, so the init data is parsed once per process; the version data and stores are
        // reset each test because the singletons outlive it.
        static const bool parsed = CLauncherInitMgr::GetInstance().Parse(
            R"({"app_name":"Demo","game_id":"7","exe_name":"game.bin"})");
        ASSERT_TRUE(parsed);
        ASSERT_TRUE(CLauncherVerMgr::GetInstance().Parse(
            std::string(R"({"version":"1.2.3","vorn_env_id":")") + kEnvId + R"("})"));
        CSettingMgr& settings = CSettingMgr::GetInstance();
        settings.SaveGameInfo(std::string(), std::string(), 0);
        settings.SaveSettingClose(0);
        settings.SaveAutoStart(0);
        settings.SaveDownloadSpeedValue(0);
        // The folders are given with a trailing slash, as the page's paths build on them.
        options_->SetUserDir(Wide(home_) + L"/");
        options_->SetLogDir(Wide(home_ / "logs") + L"/");
        options_->SetLanguage("en");
        options_->SetNextLanguage("");
        options_->launcher_state = GAMELAUNCHER::emLauncherState::LAUNCHER_INIT;
    }

    static std::wstring Wide(const fs::path& path) { return PULIB::Utf8ToWide(path.string()); }

    // A host whose operations record their calls; the options are this test's.
    std::shared_ptr<lau::SetWndHost> MakeHost() {
        auto host = std::make_shared<lau::SetWndHost>();
        host->options = options_;
        // The handler is kept so dispatch_cmd can call it back, as the application would route a
        // command to its registered handler.
        host->register_cmd = [this](int id, std::shared_ptr<GAMELAUNCHER::IMsgHandler> handler) {
            calls_.push_back("register " + std::to_string(id));
            handlers_[id] = handler;
            return true;
        };
        host->unregister_cmd = [this](int id) {
            calls_.push_back("unregister " + std::to_string(id));
            handlers_.erase(id);
        };
        host->subscribe = [this](const std::shared_ptr<GAMELAUNCHER::IMsgHandler>&) {
            calls_.push_back("subscribe");
        };
        host->dispatch_cmd = [this](int id, std::optional<int> mode) {
            // Records, for example, id 1 with mode 2 as "dispatch 1 2", then calls the handler
            // registered for that id with null data.
            calls_.push_back("dispatch " + std::to_string(id) + (mode ? " " + std::to_string(*mode) : ""));
            if (auto it = handlers_.find(id); it != handlers_.end())
                it->second->Handle(id, nullptr);
            return true;
        };
        host->execute_cmd = [this](int id, const std::string&, const std::string&) {
            calls_.push_back("execute " + std::to_string(id));
            return true;
        };
        // Tasks are queued, not run; a test calls them itself.
        host->post_task = [this](std::function<void()> task) {
            tasks_.push_back(std::move(task));
            return true;
        };
        // Reads the speed CSettingMgr holds when called, so after OK it reflects the saved value.
        host->apply_max_download_speed = [this] {
            applied_bytes_.push_back(std::int64_t{CSettingMgr::GetInstance().GetDownloadSpeedValue()} * 1024);
        };
        // An empty or missing file gives false. Missing keys give empty strings, and invalid JSON
        // throws from parse.
        host->parse_ver_dat = [](const std::wstring& path, std::string& version, std::string& code) {
            const std::string text = testkit::ReadFile(PULIB::WideToUtf8(path));
            if (text.empty())
                return false;
            const auto json = nlohmann::json::parse(text);
            version = json.value("version", "");
            code = json.value("ver_code", "");
            return true;
        };
        // A jthread starts at once and is joined when removed from threads_.
        host->start_thread = [this](std::function<void()> task) { threads_.emplace_back(std::move(task)); };
        // Answers every box with box_answer_, 1 unless the test changes it.
        host->run_box = [this](winmsg::Handle, const lau::SetWndBox& box) {
            boxes_.push_back(box);
            return box_answer_;
        };
        host->hub = recorder_.hub();
        return host;
    }

    testkit::TempDir dir_;
    fs::path program_ = dir_.path() / "program";
    fs::path home_ = dir_.path() / "home";
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", program_.string()};
    testkit::ScopedEnv home_env_{"HOME", home_.string()};
    testkit::ScopedEnv config_env_{"XDG_CONFIG_HOME", dir_.Sub("config")};
    testkit::ScopedEnv registry_env_{"VANTOR_REGISTRY_DIR", dir_.Sub("registry")};
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_ =
        std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    HubRecorder recorder_;
    std::vector<std::string> calls_;
    std::map<int, std::shared_ptr<GAMELAUNCHER::IMsgHandler>> handlers_;
    std::vector<std::function<void()>> tasks_;
    std::vector<std::int64_t> applied_bytes_;
    std::vector<lau::SetWndBox> boxes_;
    int box_answer_ = 1;
    // Declared last, so its jthreads are joined before the vectors their tasks may write are
    // destroyed.
    std::vector<std::jthread> threads_;
};

}  // namespace set_test
