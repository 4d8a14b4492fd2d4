#pragma once
// The launcher self-update's usage events.
//
// CTrackLauncherBase: an INAction with the target launcher version: "dest_app_version" (text, empty),
// "dest_app_version_code" (64-bit, 0) and "update_source" (32-bit, 1), written before the base keys.
//
// The updater's four events, each made with the target version, its code and update source 2
// (kUpdaterSource), and differing only in their action (event name "launcher_update"):
//   CTrackUpdaterShowPage  "page_update"                    the updater window opened
//   CTrackUpdaterStart     "click_launch_update_launcher"   right after it
//   CTrackUpdaterFinish    "get_launcher_update_result"     the update's end (the launcher sends it, with
//                                                           source 1, only when it cannot start the updater)
//   CTrackUpdaterOpen      "click_update_open"              the launcher or the other platform opened

#include <cstdint>
#include <string>

#include "app/n_action.h"

class CTrackLauncherBase : public INAction {
public:
    CTrackLauncherBase() = default;
    static constexpr std::int32_t kLauncherSource = 1;
    static constexpr std::int32_t kUpdaterSource = 2;

    CTrackLauncherBase(std::string name, std::string what) : INAction(std::move(name), std::move(what)) {}
    CTrackLauncherBase(std::string version, std::int64_t version_code, std::int32_t source, std::string name,
                       std::string what)
        : INAction(std::move(name), std::move(what)),
          dest_app_version(std::move(version)),
          dest_app_version_code(version_code),
          update_source(source) {}
    ~CTrackLauncherBase() override = default;

    nlohmann::json ToJson() const override;

    std::string dest_app_version;
    std::int64_t dest_app_version_code = 0;
    std::int32_t update_source = kLauncherSource;
};

void to_json(nlohmann::json& j, const CTrackLauncherBase& event);

// One updater event class per action.
template <const char* kAction>
class CTrackUpdaterEvent : public CTrackLauncherBase {
public:
    CTrackUpdaterEvent() : CTrackLauncherBase("launcher_update", kAction) {}
    CTrackUpdaterEvent(std::string version, std::int64_t version_code)
        : CTrackLauncherBase(std::move(version), version_code, kUpdaterSource, "launcher_update", kAction) {}
};

inline constexpr char kActionUpdaterShowPage[] = "page_update";
inline constexpr char kActionUpdaterStart[] = "click_launch_update_launcher";
inline constexpr char kActionUpdaterFinish[] = "get_launcher_update_result";
inline constexpr char kActionUpdaterOpen[] = "click_update_open";

class CTrackUpdaterShowPage : public CTrackUpdaterEvent<kActionUpdaterShowPage> {
public:
    using CTrackUpdaterEvent::CTrackUpdaterEvent;
};
class CTrackUpdaterStart : public CTrackUpdaterEvent<kActionUpdaterStart> {
public:
    using CTrackUpdaterEvent::CTrackUpdaterEvent;
};
class CTrackUpdaterFinish : public CTrackUpdaterEvent<kActionUpdaterFinish> {
public:
    using CTrackUpdaterEvent::CTrackUpdaterEvent;
};
class CTrackUpdaterOpen : public CTrackUpdaterEvent<kActionUpdaterOpen> {
public:
    using CTrackUpdaterEvent::CTrackUpdaterEvent;
};
