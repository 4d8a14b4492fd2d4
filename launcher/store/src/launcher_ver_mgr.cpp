/*
 * CLauncherVerMgr reads ver.dat from the resource folder into version, env, vorn_env_id and
 * version code. The process-wide instance then serves as the log's environment-id provider.
 * SplitVersion turns a dotted version into one comparable number.
 */
#include "store/launcher_ver_mgr.h"

#include <memory>
#include <vector>

#include "pulib/paths.h"
#include "pulib/strings.h"
#include "timber/timber.h"

std::wstring CLauncherVerMgr::GetFilePath() {
    return PULIB::GetModuleDir() + L"/resource/data/ver.dat";
}

bool CLauncherVerMgr::Init() {
    FUNC_TRACE();
    std::string text;
    if (!LoadScrambledText(*this, "ver.dat", text))
        return false;
    if (!Parse(text))
        return false;
    // Other instances parse but do not register.
    if (this == &GetInstance()) {
        // The instance lives until process exit, so the provider needs no owner.
        timber::SetEnvIdProvider(std::shared_ptr<const timber::IEnvIdProvider>(this, [](auto*) {}));
    }
    return true;
}

bool CLauncherVerMgr::Parse(const std::string& text) {
    FUNC_TRACE();
    Json::Value root;
    if (!ParseText(text, root) || !root.isObject())
        return false;
    version_ = GetString(root, "version", "");
    env_ = GetString(root, "env", "");
    vorn_env_id_ = GetString(root, "vorn_env_id", "");
    version_code_ = GetInt(root, "version_code", 0);
    return true;
}

bool CLauncherVerMgr::IsUat() const {
    // This is an exact, case-sensitive match.
    return vorn_env_id_ == "uat";
}

std::int64_t CLauncherVerMgr::SplitVersion(const std::string& version) {
    // Example: 1.2.3 gives 1002003; 1.2 gives 0; an empty text gives -1.
    if (version.empty())
        return -1;
    const std::vector<std::string> parts = PULIB::Split(version, '.');
    if (parts.size() < 3)
        return 0;
    // Each part is clamped to the int range, so the sum cannot overflow 64 bits.
    return std::int64_t{PULIB::StrToInt(parts[0])} * 1000000 +
           std::int64_t{PULIB::StrToInt(parts[1])} * 1000 + PULIB::StrToInt(parts[2]);
}
