/*
 * CLauncherInitMgr reads init.dat from the program's resource folder. Init loads its text through
 * LoadScrambledText, and Parse turns the JSON object into fields, then reads the policy domains,
 * colours and language list. Secrets are checked against a fixed form and dropped with a warning
 * that names only the member. Parse fails when the text is not a JSON object or when exe_name,
 * game_id or app_name ends up empty.
 */
#include "store/launcher_init_mgr.h"

#include <string_view>
#include <utility>

#include "httpmgr/redact.h"
#include "language_json.h"
#include "pulib/paths.h"
#include "timber/timber.h"
#include "tqn/conf.h"

namespace {

// length characters, each a lower-case letter or a digit.
bool IsLowerAlnum(std::string_view text, std::size_t length) {
    if (text.size() != length)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// The member as a secret: empty when absent or null; empty with a warning naming the member (never its
// value) when it is there but not a text of the form that is_form accepts.
template <class Form>
std::string ReadSecret(const Json::Value& root, const char* key, const char* form, Form is_form) {
    std::string value = CJsonBase::GetString(root, key, "");
    // GetString gives an empty text for a member that is not a string, so a number in place of a
    // key also fails is_form and is warned about; an absent or null member is empty without a
    // warning.
    if (!root[key].isNull() && !is_form(value)) {
        TLOGW("init.dat: %s is not %s; it is ignored", key, form);
        value.clear();
    }
    return value;
}

constexpr char kLowerHex32[] = "32 lower-case hexadecimal characters";

}  // namespace

std::wstring CLauncherInitMgr::GetFilePath() {
    return PULIB::GetModuleDir() + L"/resource/data/init.dat";
}

bool CLauncherInitMgr::Init() {
    FUNC_TRACE();
    std::string text;
    if (!LoadScrambledText(*this, "init.dat", text))
        return false;
    return Parse(text);
}

bool CLauncherInitMgr::Parse(const std::string& text) {
    FUNC_TRACE();
    Json::Value root;
    if (!ParseText(text, root) || !root.isObject()) {
        // The text holds the deployment secrets: only its redacted form may be logged.
        TLOGE("init.dat format is illegal. data=%s", httpmgr::RedactText(text).c_str());
        return false;
    }
    // Absent members become empty texts or the given integer defaults, such as 6 for
    // image_slider_timer and 1 for upgrade_thread_num.
    app_name_ = GetString(root, "app_name", "");
    app_id_ = GetString(root, "app_id", "");
    app_desc_ = GetString(root, "app_desc", "");
    game_id_ = GetString(root, "game_id", "");
    use_korvane_ = GetInt(root, "use_korvane", 0);
    sdk_region_ = GetString(root, "sdk_region", "");
    local_ = GetString(root, "local", "");
    game_name_ = GetString(root, "game_name", "");
    exe_name_ = GetString(root, "exe_name", "");
    user_agreement_ = GetString(root, "user_agreement", "");
    privacy_agreement_ = GetString(root, "privacy_agreement", "");
    deply_domain_ = GetString(root, "deply_domain", "");
    image_slider_timer_ = GetInt(root, "image_slider_timer", 6);
    upgrade_thread_num_ = GetInt(root, "upgrade_thread_num", 1);
    cross_version_policy_ = GetInt(root, "cross_version_policy", 0);
    ParseSecrets(root);

    ParsePolicyDomainList(root);
    ParseColorInfo(root);
    ParseLanguageList(root);

    // This check runs after every section has been read, so the fields are filled even when Parse
    // returns false.
    if (exe_name_.empty() || game_id_.empty() || app_name_.empty()) {
        TLOGE("init.dat data failed.");
        return false;
    }
    return true;
}

void CLauncherInitMgr::ParseSecrets(const Json::Value& root) {
    const auto lower_hex_32 = [](const std::string& v) { return tqn::IsAppKey(v); };
    // Each secret has its own accepted form: the prod access key must be 32 and the prod sign
    // secret 30 lower-case letters or digits, and the rest must pass tqn::IsAppKey.
    prod_app_key_ = ReadSecret(root, "prod_app_key", kLowerHex32, lower_hex_32);
    nonprod_app_key_ = ReadSecret(root, "nonprod_app_key", kLowerHex32, lower_hex_32);
    prod_access_key_ = ReadSecret(root, "prod_access_key", "32 lower-case letters and digits",
                                  [](const std::string& v) { return IsLowerAlnum(v, 32); });
    prod_sign_secret_ = ReadSecret(root, "prod_sign_secret", "30 lower-case letters and digits",
                                   [](const std::string& v) { return IsLowerAlnum(v, 30); });
    nonprod_access_key_ = ReadSecret(root, "nonprod_access_key", kLowerHex32, lower_hex_32);
    nonprod_sign_secret_ = ReadSecret(root, "nonprod_sign_secret", kLowerHex32, lower_hex_32);
}

void CLauncherInitMgr::ParsePolicyDomainList(const Json::Value& root) {
    policy_domain_ = GetString(root, "policy_domain", "");
    use_remote_domain_ = GetInt(root, "use_remote_domain", 0);
    const Json::Value& backups = root["bak_policy_domain"];
    if (!backups.isArray())
        return;
    // Non-string entries are skipped; entries are appended to what bak_policy_domain_ already
    // holds.
    for (const Json::Value& domain : backups) {
        if (domain.isString())
            bak_policy_domain_.push_back(domain.asString());
    }
}

void CLauncherInitMgr::ParseColorInfo(const Json::Value& root) {
    const Json::Value& colors = root["colors"];
    if (!colors.isObject())
        return;
    // A missing colour member falls back to the ColorInfo default, while an absent colors object
    // leaves colors_ as it was.
    const ColorInfo defaults;
    colors_.theme_color = GetString(colors, "theme_color", defaults.theme_color);
    colors_.text_color_normal = GetString(colors, "text_color_normal", defaults.text_color_normal);
    colors_.text_color_disable = GetString(colors, "text_color_disable", defaults.text_color_disable);
    colors_.text_color_hot = GetString(colors, "text_color_hot", defaults.text_color_hot);
}

void CLauncherInitMgr::ParseLanguageList(Json::Value root) {
    const Json::Value& list = std::as_const(root)["language_list"];
    // Items are appended to language_list_, not put in its place.
    if (list.isArray())
        AppendLanguageItems(list, language_list_);
}

void CLauncherInitMgr::SetUserAgreement(const std::string& url) {
    // An empty url keeps the current value.
    if (!url.empty())
        user_agreement_ = url;
}

void CLauncherInitMgr::SetPrivacyAgreement(const std::string& url) {
    if (!url.empty())
        privacy_agreement_ = url;
}
