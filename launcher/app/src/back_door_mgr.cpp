/*
 * Reads a developer override file from the program folder's save directory, parses its JSON
 * switches and server settings into members, and answers queries built on them. Until Init
 * succeeds, the members keep the values they were constructed with. The launcher and game switches
 * count only while a domain is set. The domain is dropped unless it is an https URL, so a bad
 * domain turns both switches off. The URL getters join that domain with the version manager's
 * environment id and, for two of them, the status string.
 */
#include "app/back_door_mgr.h"

#include <json/value.h>

#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/url.h"
#include "store/json_base.h"
#include "store/launcher_ver_mgr.h"
#include "timber/timber.h"

std::wstring CBackDoorMgr::GetFilePath() {
    return PULIB::GetModuleDir() + L"/save/envConfig.dat";
}

bool CBackDoorMgr::Init() {
    FUNC_TRACE();
    const std::wstring path = GetFilePath();
    if (!PULIB::IsFile(path.c_str())) {
        TLOGV("envConfig.dat is not exist.");
        return false;
    }
    std::string text;
    // Load is reached only when the file exists. An empty read is treated like a failed one, so
    // Parse never receives empty text.
    if (!Load(text, false) || text.empty()) {
        TLOGE("envConfig.dat data is empty.");
        return false;
    }
    // Active switches are logged only after a successful parse, because they read the members that
    // Parse fills.
    const bool parsed = Parse(text);
    if (parsed)
        LogActiveSwitches();
    return parsed;
}

bool CBackDoorMgr::Parse(const std::string& text) {
    FUNC_TRACE();
    TLOGI("envConfig.dat data : %s.", text.c_str());
    Json::Value root;
    if (!CJsonBase::ParseText(text, root) || !root.isObject()) {
        TLOGE("envConfig.dat data is illegal.");
        return false;
    }
    // Each getter compares its switch with exactly 1, so a value such as 2 or -1 leaves the switch
    // off.
    launcher_on_ = CJsonBase::GetInt(root, "launcher_on", 0);
    game_on_ = CJsonBase::GetInt(root, "game_on", 0);
    upgrade_thread_num_ = CJsonBase::GetInt(root, "upgrade_thread_num", 0);
    disable_check_game_ = CJsonBase::GetInt(root, "disable_check_game", 0);
    disable_check_cdn_ = CJsonBase::GetInt(root, "disable_check_cdn", 0);
    domain_ = CJsonBase::GetString(root, "domain", "");
    game_private_domain_ = CJsonBase::GetString(root, "game_private_domain", "");
    status_ = CJsonBase::GetString(root, "status", "");
    pcdn_debug_ = CJsonBase::GetInt(root, "pcdn_debug", 0);
    // The domain decides where manifests, and so installed files, come from: only over TLS.
    if (!domain_.empty() && !PULIB::IsHttpsUrl(domain_)) {
        TLOGE("envConfig.dat: domain is not an https URL with a host; it is ignored");
        // Clearing the domain also disables IsLauncherOn and IsGameOn, since both require a
        // non-empty domain. The file still counts as parsed, so Init returns true.
        domain_.clear();
    }
    return true;
}

void CBackDoorMgr::LogActiveSwitches() const {
    std::string active;
    const auto add = [&active](bool on, const char* name) {
        if (on)
            active += (active.empty() ? "" : ", ") + std::string(name);
    };
    add(IsLauncherOn(), "launcher_on");
    add(IsGameOn(), "game_on");
    add(IsDisableCheckGame(), "disable_check_game");
    add(IsDisableCheckCdn(), "disable_check_cdn");
    add(IsPcdnDebug(), "pcdn_debug");
    // The private domain has no getter here. Any non-empty value is reported as an active
    // override.
    add(!game_private_domain_.empty(), "game_private_domain");
    if (!active.empty())
        TLOGW("developer override file envConfig.dat is active: %s", active.c_str());
}

bool CBackDoorMgr::IsLauncherOn() const {
    return !domain_.empty() && launcher_on_ == 1;
}

bool CBackDoorMgr::IsGameOn() const {
    return !domain_.empty() && game_on_ == 1;
}

bool CBackDoorMgr::IsDisableCheckGame() const {
    return disable_check_game_ == 1;
}

bool CBackDoorMgr::IsDisableCheckCdn() const {
    return disable_check_cdn_ == 1;
}

bool CBackDoorMgr::IsPcdnDebug() const {
    return pcdn_debug_ == 1;
}

std::string CBackDoorMgr::GetGamePackVersionUrl() const {
    // With domain D and status S, the result is D/api/v2/gamepack/version?vorn_env_id=<env
    // id>&status=S. The status is appended exactly as stored, without escaping. An empty domain
    // leaves only a bare path.
    return domain_ + "/api/v2/gamepack/version?vorn_env_id=" + CLauncherVerMgr::GetInstance().GetVornEnvId() +
           "&status=" + status_;
}

std::string CBackDoorMgr::GetLauncherVersionUrl() const {
    return domain_ + "/api/v2/launcher/version?vorn_env_id=" + CLauncherVerMgr::GetInstance().GetVornEnvId() +
           "&status=" + status_;
}

std::string CBackDoorMgr::GetStableInfoUrl() const {
    // Unlike the two version URLs, this one carries no status parameter.
    return domain_ + "/api/v2/gamepack/version/stable_info/get?vorn_env_id=" +
           CLauncherVerMgr::GetInstance().GetVornEnvId();
}
