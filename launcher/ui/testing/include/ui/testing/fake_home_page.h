#pragma once
// A home page for the main window's tests: each content operation records its name and answers at once on
// the caller's thread with the result set for it (or keeps the completion when `hold` is set, for the test
// to call later); the hooks record what reached them.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ui/home_page.h"

namespace GAMELAUNCHER {

class FakeHomePage : public IHomePage {
public:
    void DownloadResConfig(Done done) override { Run("res_config", std::move(done)); }
    void DownloadBgImage(Done done) override { Run("bg_img", std::move(done)); }
    void PostAnnInfo(Done done) override { Run("ann_info", std::move(done)); }
    void DownloadToolbarInfo(Done done) override { Run("toolbar", std::move(done)); }
    void DownloadNavigationLinkInfo(Done done) override { Run("navigationlink", std::move(done)); }

    void Attach(winmsg::Handle window) override { attached = window; }
    DuiLib::CControlUI* CreateControl(std::wstring_view class_name, CLauncherWnd&) override {
        created.emplace_back(class_name);
        return nullptr;
    }
    void LoadCachedContent(CLauncherWnd&) override { ++cached_loads; }
    bool HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM, DuiLib::LPARAM, bool& handled) override {
        messages.push_back({msg, handled});
        return handled;
    }
    void Notify(DuiLib::TNotifyUI& msg) override { notified.push_back(msg.sType); }
    void OnMouseMove(DuiLib::UINT, DuiLib::WPARAM, DuiLib::LPARAM, bool&) override { ++mouse_moves; }
    void OnTimer(std::uintptr_t id) override { timers.push_back(id); }

    // Names of the operations run, in order.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Completions kept while hold is set, by operation name.
    Done TakeHeld(const std::string& name) {
        std::lock_guard lock(mutex_);
        Done done = std::move(held_[name]);
        held_.erase(name);
        return done;
    }

    struct Seen {
        DuiLib::UINT msg;
        bool handled;
    };

    std::map<std::string, bool> results;  // the answer of each operation; missing: false
    bool hold = false;
    winmsg::Handle attached = winmsg::kNullHandle;
    std::vector<std::wstring> created;
    int cached_loads = 0;
    std::vector<Seen> messages;
    std::vector<std::wstring> notified;
    int mouse_moves = 0;
    std::vector<std::uintptr_t> timers;

private:
    void Run(const std::string& name, Done done) {
        bool ok = false;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(name);
            if (hold) {
                held_[name] = std::move(done);
                return;
            }
            const auto found = results.find(name);
            ok = found != results.end() && found->second;
        }
        done(ok);
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, Done> held_;
};

}  // namespace GAMELAUNCHER
