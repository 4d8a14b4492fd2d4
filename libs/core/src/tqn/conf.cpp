/*
 * Finishes a Conf after its settings are assigned. Apply fills the device fields once, picks the
 * gateway URL from the region, and chooses and checks the app key by environment. It then maps the
 * language to a number and logs the result as indented JSON. to_json writes only a subset of the
 * fields, so the app key, base URL, MAC address and OS version stay out of that log.
 */
#include "tqn/conf.h"

#include <nlohmann/json.hpp>

#include "sdkutil/language_codes.h"
#include "timber/timber.h"
#include "tqn/device_info.h"

namespace tqn {
namespace {

// The language number kept when the table lacks the language.
constexpr int32_t kUnknownLanguageType = 2;

}  // namespace

std::shared_ptr<SharedConf> Conf::Instance() {
    // A single instance shared by every caller, created on the first call.
    static const std::shared_ptr<SharedConf> instance = std::make_shared<SharedConf>();
    return instance;
}

bool IsAppKey(std::string_view key) {
    // Needs exactly 32 lower-case hex digits; upper-case letters or any other length are rejected.
    if (key.size() != 32)
        return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void Conf::Apply() {
    // Device fields and the session id are set only on the first Apply, so later calls keep the
    // same session id.
    if (!device_filled_) {
        device_filled_ = true;
        os_version = DeviceInfo::OsVersion();
        device_model = kPlatformName;
        cpu_arch = CpuArchName();
        mac_address = DeviceInfo::MacAddress();
        os = kPlatformName;
        NewLogSessionId(log_session_id);
    }

    if (sdk_region == "global") {
        // use_korvane must be exactly 1 to pick the brand domain; any other value picks the maker
        // domain.
        vornway_base_url = std::string("https://") + kGlobalGatewayLabel + "." +
                           (use_korvane == 1 ? kGlobalBrandDomain : kMakerDomain);
    } else {
        vornway_base_url = kMainlandGatewayUrl;
    }

    // Prefix match: "prod" and "prod-eu" count as production, but "preprod" does not.
    const bool prod = vorn_env_id.rfind("prod", 0) == 0;
    app_key = prod ? prod_app_key : nonprod_app_key;
    if (!IsAppKey(app_key)) {
        TLOGW("%s is missing or is not 32 lower-case hexadecimal characters; telemetry cannot authorise",
              prod ? "prod_app_key" : "nonprod_app_key");
        // An invalid key is cleared rather than kept.
        app_key.clear();
    }

    lang_type = kUnknownLanguageType;
    lau::MapLanguageCode(lang, lang_type);

    const nlohmann::json json = *this;
    // The replace handler substitutes a replacement character for invalid UTF-8 instead of letting
    // dump throw.
    const std::string text = json.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    TLOGV("common conf = %s", text.c_str());
}

void to_json(nlohmann::json& j, const Conf& conf) {
    j = nlohmann::json::object();
    j["vorn_env_id"] = conf.vorn_env_id;
    j["sdk_env"] = conf.sdk_env;
    j["sdk_region"] = conf.sdk_region;
    j["lang"] = conf.lang;
    j["logic_package_name"] = conf.logic_package_name;
    j["package_name"] = conf.package_name;
    j["lang_type"] = conf.lang_type;
    j["app_id"] = conf.app_id;
    j["game_id"] = conf.game_id;
    j["app_version"] = conf.app_version;
    j["channel_id"] = conf.channel_id;
    j["log_session_id"] = conf.log_session_id;
    j["device_model"] = conf.device_model;
    j["idfa"] = conf.idfa;
    j["third_lang"] = conf.third_lang;
    j["use_alilog_bizlog"] = conf.use_alilog_bizlog;
    j["use_korvane_domain"] = conf.use_korvane_domain;
}

}  // namespace tqn
