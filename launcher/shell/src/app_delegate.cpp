// The program's start-up delegate: lau::AppDelegate behind the application's seam.
#include "app/app_delegate.h"

#include "app/track_mgr_v2.h"
#include "shell/launcher_app.h"

namespace GAMELAUNCHER {
namespace {

class LauncherAppDelegate : public IAppDelegate {
public:
    bool OnInit(const std::shared_ptr<tagLauncherOption>& options,
                const std::shared_ptr<tqn::utils::ThreadPool>& pool) override {
        return delegate_->OnInit(options, pool);
    }

    bool OnLaunch(const std::shared_ptr<tagLauncherOption>& options) override {
        delegate_->OnLaunch(options);
        return true;
    }

    void OnLaunched() override { delegate_->OnLaunched(); }

    // The hub hands what it holds to the reporter before the reporter goes; the log stays for the lines
    // of the exit that follow (the program ends it after its last line, lau::AppDelegate::EndLog).
    void Shutdown() override {
        CTrackMgrV2::GetInstance().Stop();
        delegate_->ReleaseServices();
    }

private:
    std::shared_ptr<lau::AppDelegate> delegate_ = std::make_shared<lau::AppDelegate>();
};

}  // namespace

std::shared_ptr<IAppDelegate> MakeDefaultAppDelegate() {
    return std::make_shared<LauncherAppDelegate>();
}

}  // namespace GAMELAUNCHER
