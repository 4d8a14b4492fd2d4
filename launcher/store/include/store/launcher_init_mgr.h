#pragma once
// CLauncherInitMgr: the product configuration, resource/data/init.dat in the program folder (scrambled
// data-file format; a plain file is refused; the program never writes it). Both programs call Init once
// during start-up and stop when it returns false; a second Init would append the lists again.
//
// Keys (texts default to "", integers are signed 32-bit):
//   "app_name"*  "app_id"  "app_desc"  "game_id"*  "use_korvane" (0)  "sdk_region"  "local"  "game_name"
//   "exe_name"*  "user_agreement"  "privacy_agreement"  "deply_domain"  "image_slider_timer" (6)
//   "upgrade_thread_num" (1)  "cross_version_policy" (0)  "policy_domain"  "use_remote_domain" (0)
//   "bak_policy_domain" (array of strings)  "colors" (ColorInfo)  "language_list" (array of objects, each
//   member code -> display name)
// * required: empty after reading makes Parse fail with "init.dat data failed." (the members then hold
// what was read). A missing or mistyped key takes its default silently.
//
// Deployment secrets, never compiled in: "prod_app_key" and "nonprod_app_key" (32 lower-case hexadecimal
// characters, copied into tqn::Conf by the start-up delegate) and the SDK signing key pairs
// "prod_access_key" (32 lower-case letters and digits), "prod_sign_secret" (30 lower-case letters and
// digits), "nonprod_access_key" and "nonprod_sign_secret" (32 lower-case hexadecimal characters each).
// A secret that is absent reads as empty; one of the wrong form reads as empty with a warning that names
// the member. No secret value is ever written to the log: the text logged with "init.dat format is
// illegal. data=%s" has every secret member redacted.
//
// Failures of Init, each with its error line: no file "init.dat is not exist."; load or decoding failed or
// an empty text "init.dat data is empty."; not JSON, or a root that is not an object, "init.dat format is
// illegal. data=%s". In these the members keep their values.
//
// A language code or name that is not valid UTF-8 skips that item with a warning.
//
// Threads: Init and the two agreement setters run during start-up on the starting thread; afterwards any
// thread reads the values (copies). No lock.

#include <cstdint>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"
#include "pulib/single_singleton.h"
#include "store/json_base.h"
#include "store/language_item.h"

// Theme colours, each "#" and eight hexadecimal digits (alpha, red, green, blue), as in the file.
struct ColorInfo {
    std::string theme_color = "#FFEB5C5C";
    std::string text_color_normal = "#FFFFFFFF";
    std::string text_color_disable = "#FFFFFFFF";
    std::string text_color_hot = "#FFFFFFFF";

    bool operator==(const ColorInfo&) const = default;
};

class CLauncherInitMgr : public PULIB::CSingleSingleton<CLauncherInitMgr>,
                         public PULIB::IEncryptedFile,
                         public CJsonBase {
public:
    std::wstring GetFilePath() override;  // GetModuleDir() + "/resource/data/init.dat"
    bool Init();
    bool Parse(const std::string& text);

    // "policy_domain", "use_remote_domain", then the strings of the "bak_policy_domain" array appended in
    // order (anything but an array leaves the list as it is). root is an object.
    void ParsePolicyDomainList(const Json::Value& root);
    // When "colors" is an object, its four keys replace the colours (a missing or mistyped one gives its
    // default); otherwise the colours stay.
    void ParseColorInfo(const Json::Value& root);
    // For each object of the "language_list" array, each string member in ascending byte order of its
    // name appends (name, value) to the list; no duplicate check.
    void ParseLanguageList(Json::Value root);

    // A non-empty text replaces the URL; an empty one changes nothing.
    void SetUserAgreement(const std::string& url);
    void SetPrivacyAgreement(const std::string& url);

    std::string GetAppName() const { return app_name_; }
    std::string GetAppId() const { return app_id_; }
    std::string GetAppDesc() const { return app_desc_; }
    std::string GetGameId() const { return game_id_; }
    std::int32_t GetUseKorvane() const { return use_korvane_; }
    std::string GetSdkRegion() const { return sdk_region_; }
    std::string GetLocal() const { return local_; }
    std::string GetGameName() const { return game_name_; }
    std::string GetExeName() const { return exe_name_; }
    std::string GetUserAgreement() const { return user_agreement_; }
    std::string GetPrivacyAgreement() const { return privacy_agreement_; }
    std::int32_t GetUseRemoteDomain() const { return use_remote_domain_; }
    std::string GetPolicyDomain() const { return policy_domain_; }
    std::vector<std::string> GetBakPolicyDomainList() const { return bak_policy_domain_; }
    std::string GetDeplyDomain() const { return deply_domain_; }
    std::int32_t GetImageSliderTimer() const { return image_slider_timer_; }
    ColorInfo GetColorInfo() const { return colors_; }
    LanguageList GetLanguageList() const { return language_list_; }
    std::int32_t GetUpgradeThreadNum() const { return upgrade_thread_num_; }
    std::int32_t GetCrossVersionPolicy() const { return cross_version_policy_; }

    // Secrets: never log them.
    std::string GetProdAppKey() const { return prod_app_key_; }
    std::string GetNonprodAppKey() const { return nonprod_app_key_; }
    std::string GetProdAccessKey() const { return prod_access_key_; }
    std::string GetProdSignSecret() const { return prod_sign_secret_; }
    std::string GetNonprodAccessKey() const { return nonprod_access_key_; }
    std::string GetNonprodSignSecret() const { return nonprod_sign_secret_; }

protected:
    friend class PULIB::CSingleSingleton<CLauncherInitMgr>;
    CLauncherInitMgr() = default;
    ~CLauncherInitMgr() = default;

private:
    void ParseSecrets(const Json::Value& root);

    std::string app_name_;
    std::string app_id_;
    std::string app_desc_;
    std::string game_id_;
    std::int32_t use_korvane_ = 0;
    std::string sdk_region_;
    std::string local_;
    std::string game_name_;
    std::string exe_name_;
    std::string user_agreement_;
    std::string privacy_agreement_;
    std::int32_t use_remote_domain_ = 0;
    std::string policy_domain_;
    std::vector<std::string> bak_policy_domain_;
    std::string deply_domain_;
    std::int32_t image_slider_timer_ = 6;
    ColorInfo colors_;
    LanguageList language_list_;
    std::int32_t upgrade_thread_num_ = 1;
    std::int32_t cross_version_policy_ = 0;

    std::string prod_app_key_;
    std::string nonprod_app_key_;
    std::string prod_access_key_;
    std::string prod_sign_secret_;
    std::string nonprod_access_key_;
    std::string nonprod_sign_secret_;
};
