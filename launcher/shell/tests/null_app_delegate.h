#pragma once
// A start-up delegate that starts nothing (no file log, no telemetry hub) and counts its shutdowns.

#include <memory>

#include "shell/launcher_app.h"

namespace GAMELAUNCHER {

class NullAppDelegate : public IAppDelegate {
public:
    bool OnInit(const std::shared_ptr<tagLauncherOption>&,
                const std::shared_ptr<tqn::utils::ThreadPool>&) override {
        return true;
    }
    bool OnLaunch(const std::shared_ptr<tagLauncherOption>&) override { return true; }
    void Shutdown() override { ++shutdowns; }
    int shutdowns = 0;
};

}  // namespace GAMELAUNCHER
