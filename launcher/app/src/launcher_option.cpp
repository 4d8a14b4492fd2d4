/*
 * Implements the state and idle changes of tagLauncherOption and the building of its policy and
 * user-country URLs. State and idle changes call their callbacks only when the value really
 * changes. URL texts go through texts_.Update.
 */
#include "app/launcher_option.h"

#include "app/deployment_endpoints.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "timber/timber.h"

namespace GAMELAUNCHER {

// Returns false and calls nothing when the state is unchanged. Otherwise previous_state takes the
// old value before launcher_state moves on, and on_state_changed runs while state_mutex_ is still
// held.
bool tagLauncherOption::SetLauncherState(emLauncherState state) {
    std::lock_guard lock(state_mutex_);
    const emLauncherState current = launcher_state.load();
    if (current == state)
        return false;
    previous_state.store(current);
    launcher_state.store(state);
    if (on_state_changed)
        on_state_changed(state);
    return true;
}

void SetOptionState(tagLauncherOption* option, emLauncherState state) {
    if (option)
        option->SetLauncherState(state);
}

// Returns the earlier idle value, not whether it changed; on_idle_changed runs only on a change,
// and a null option gives false.
bool SetOptionIdle(tagLauncherOption* option, bool idle) {
    if (!option)
        return false;
    const bool old = option->idle.exchange(idle);
    if (old != idle && option->on_idle_changed)
        option->on_idle_changed();
    return old;
}

void tagLauncherOption::ApplyEnv(const std::string& base) {
    FUNC_TRACE();
    if (base.empty())
        return;
    const CLauncherVerMgr& version = CLauncherVerMgr::GetInstance();
    const std::string env = version.GetEnv();
    std::string path = env == "prod" ? "/p" : "/d";
    path += "/pcsdk/launcher2";
    if (env == "uat")
        path += "/uat";
    path += "/" + CLauncherInitMgr::GetInstance().GetGameId() + "/" + version.GetVornEnvId();
    const std::string policy_url = base + path + "/0/launcher/";
    const std::string migrate_policy_url = base + path + "/1/launcher/";
    // The host and both URLs are set in one Update call.
    texts_.Update([&](tagLauncherTexts& texts) {
        texts.policy_host = base;
        texts.policy_url = policy_url;
        texts.migrate_policy_url = migrate_policy_url;
    });
    TLOGI("policy_url = %s.", policy_url.c_str());
    TLOGI("migrate_policy_url = %s.", migrate_policy_url.c_str());
}

void tagLauncherOption::ApplyIpl(const std::string& host) {
    FUNC_TRACE();
    if (host.empty())
        return;
    // This is the address AskUserCountry fetches; an empty host leaves the earlier one in place.
    const std::string url = host + "/api/user_country";
    Set(&tagLauncherTexts::ipl_user_country_url, url);
    TLOGI("ipl_user_country_url = %s.", url.c_str());
}

bool tagLauncherOption::AddDefaultHeader(const std::string& prefix, const std::string& value) {
    // emplace never overwrites: a prefix already present keeps its value and the call returns
    // false.
    return texts_.Update(
        [&](tagLauncherTexts& texts) { return texts.default_headers.emplace(prefix, value).second; });
}

void SelectIplHost(tagLauncherOption& option, const CLauncherInitMgr& init,
                   const DeploymentEndpoints& endpoints) {
    FUNC_TRACE();
    // Same region rule as the domain delegate's defaults: "cn" first, then a nonzero UseKorvane
    // for brand, else global.
    const RegionalEndpoint& hosts = endpoints.ipl_hosts;
    if (init.GetSdkRegion() == "cn")
        option.ApplyIpl(hosts.cn);
    else if (init.GetUseKorvane() != 0)
        option.ApplyIpl(hosts.brand);
    else
        option.ApplyIpl(hosts.global);
}

}  // namespace GAMELAUNCHER
