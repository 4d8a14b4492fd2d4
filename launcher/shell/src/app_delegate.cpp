// The program's start-up delegate: the file log and the telemetry hub.
#include "app/launcher_option.h"
#include "app/track_mgr_v2.h"
#include "filelog/file_log_setup.h"
#include "shell/launcher_app.h"
#include "store/launcher_ver_mgr.h"
#include "timber/timber.h"

namespace GAMELAUNCHER {
namespace {

class DefaultAppDelegate : public IAppDelegate {
public:
    bool OnInit(const std::shared_ptr<tagLauncherOption>& options,
                const std::shared_ptr<tqn::utils::ThreadPool>&) override {
        const timber::FileLogFolders folders = timber::InitFileLog(timber::FileLogSettings{});
        options->SetUserDir(folders.profileDir);
        options->SetLogDir(folders.logDir);
        return true;
    }

    bool OnLaunch(const std::shared_ptr<tagLauncherOption>& options) override {
        const CLauncherVerMgr& ver = CLauncherVerMgr::GetInstance();
        // Without a configured reporter the events are written to the log.
        return CTrackMgrV2::GetInstance().Init(
            [](const std::string& name, const std::string& content) {
                TLOGD("track %s: %s", name.c_str(), content.c_str());
            },
            ver.GetVornEnvId(), ver.GetVersion(), ver.GetVersionCode(), ver.GetVersion(), options->GetGid(),
            "", 0, false);
    }

    void Shutdown() override { CTrackMgrV2::GetInstance().Stop(); }
};

}  // namespace

std::shared_ptr<IAppDelegate> MakeDefaultAppDelegate() {
    return std::make_shared<DefaultAppDelegate>();
}

}  // namespace GAMELAUNCHER
