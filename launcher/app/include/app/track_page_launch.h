#pragma once
// CTrackPageLaunch: the usage event of the main window coming up (message 1126, the tray's "open"), event
// name "launcher_login", action "page_launch", nothing beyond the base keys. The main window posts it to
// the telemetry hub, which frees it.

#include "app/n_action.h"

class CTrackPageLaunch : public INAction {
public:
    CTrackPageLaunch() : INAction("launcher_login", "page_launch") {}
    ~CTrackPageLaunch() override = default;
};
