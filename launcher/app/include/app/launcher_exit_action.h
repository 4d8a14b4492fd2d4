#pragma once
// LauncherExitAction: the usage event of the launcher's exit, event name "launcher_logout", action
// "launcher_exit", nothing beyond the base keys. The application object sends it to the telemetry hub
// with CTrackMgrV2::SendEvent and waits until it has been handed over.

#include "app/n_action.h"

class LauncherExitAction : public INAction {
public:
    LauncherExitAction() : INAction("launcher_logout", "launcher_exit") {}
    ~LauncherExitAction() override = default;
};
