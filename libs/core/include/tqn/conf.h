#pragma once
// tqn::Conf: the process-wide record of identity and service settings that the telemetry reporter, the
// token authorisation, the SDK service requests and the tracking manager read.
//
//   auto conf = tqn::Conf::Instance();
//   conf->Update([&](tqn::Conf& c) {     // the start-up delegate fills it, then completes it
//       c.sdk_env = "dev";
//       ...
//       c.Apply();
//   });
//   std::string app_id = conf->Read([](const tqn::Conf& c) { return c.app_id; });
//
// The record is a plain value type. The single shared copy is a tqn::Guarded<Conf> (SharedConf):
// every thread reads and writes it only through Read, Update, Get and Set, so a late amendment (the
// platform-configuration step, the tracking manager, the install-GUID hook) never overlaps a read.
//
// Application keys: prod_app_key and nonprod_app_key are not compiled in; they start empty. Their values
// (32 lower-case hexadecimal characters each) belong to the deployment: the product configuration
// (init.dat, or a configuration file beside it) carries them as members "prod_app_key" and
// "nonprod_app_key", and the start-up delegate copies them into the record before Apply. They, and the
// active app_key chosen from them, are secrets: they are not part of the JSON form and are never
// logged. A chosen key that is missing or not of that form leaves app_key empty, with a warning that
// names the key but not its value.
//
// Threads: Instance may be called from any thread; its first call creates the record (concurrent first
// callers wait). Apply runs on whatever thread holds the record; the device facts it gathers are
// gathered once per record.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tqn/guarded.h"

namespace tqn {

struct Conf;
using SharedConf = Guarded<Conf>;

struct Conf {
    std::string user_agent;   // "launcher/v" + launcher version
    std::string vorn_env_id;  // environment id of the launcher version file
    std::string sdk_env;      // "prod" makes the telemetry settings' prod flag true
    std::string sdk_region;   // "global" selects the global gateway
    std::string lang;         // current language name
    std::string gm_openid;
    std::string logic_package_name;
    std::string package_name;
    int32_t lang_type = 0;  // SDK language number of lang (Apply)
    std::string gid;
    std::string app_id;
    std::string game_id;
    std::string app_version;
    std::string channel_id = "self-zaphor-1";
    std::string log_session_id;  // device step of Apply
    std::string device_model;    // device step: the platform name
    std::string density_dpi;
    std::string idfa;              // the install GUID once known
    std::string os_version = "0";  // device step: the operating-system version
    std::string os;                // device step: the platform name
    std::string cpu_arch;          // device step: the program's processor architecture
    std::string mac_address;       // device step
    std::string sdk_version;
    std::string third_lang;
    int32_t use_alilog_bizlog = 1;
    int32_t use_korvane_domain = 0;
    int32_t use_korvane = 0;       // 1 selects the global-brand domain for the global gateway
    std::string vornway_base_url;  // Apply: gateway base URL, no trailing "/"
    std::string base_url;          // SDK service base URL from the platform configuration
    std::vector<std::string> sdk_server_list;
    std::string nonprod_app_key;  // secret, from the deployment (see above)
    std::string prod_app_key;     // secret, from the deployment (see above)
    std::string app_key;          // Apply: the active key
    std::string dap_report_url;

    // The single process-wide record, created on first use and kept until the process ends.
    static std::shared_ptr<SharedConf> Instance();

    // Completes the record after the start-up delegate has filled it:
    //  1. once per record, the device fields (os_version, device_model, cpu_arch, mac_address, os and
    //     log_session_id) from the device description;
    //  2. vornway_base_url: the global gateway when sdk_region is exactly "global" (on the global-brand
    //     domain when use_korvane is exactly 1, else on the maker's domain), the mainland gateway for any
    //     other region;
    //  3. app_key: prod_app_key when vorn_env_id begins with "prod", else nonprod_app_key;
    //  4. lang_type: 2, replaced by the SDK language number of lang when the table has it;
    //  5. logs the JSON form, indented by 4, at verbose level as "common conf = %s".
    void Apply();

    bool operator==(const Conf&) const = default;

private:
    bool device_filled_ = false;
};

// The record's JSON form: 17 members (vorn_env_id, sdk_env, sdk_region, lang, logic_package_name,
// package_name, lang_type, app_id, game_id, app_version, channel_id, log_session_id, device_model, idfa,
// third_lang, use_alilog_bizlog, use_korvane_domain), texts as strings and the three integers as numbers,
// keys in ascending byte order. There is no reading counterpart.
void to_json(nlohmann::json& j, const Conf& conf);

// Whether key has the form of an application key: 32 lower-case hexadecimal characters.
bool IsAppKey(std::string_view key);

// Gateway base URLs. Deployment settings, not secrets.
inline constexpr char kMainlandGatewayUrl[] = "https://vornway.zaphor.com";
inline constexpr char kGlobalGatewayLabel[] = "vornway-global";
inline constexpr char kMakerDomain[] = "zaphor.com";
inline constexpr char kGlobalBrandDomain[] = "korvane.com";

}  // namespace tqn
