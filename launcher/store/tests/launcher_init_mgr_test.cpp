/*
 * Tests CLauncherInitMgr, which reads the launcher's start settings from init.dat in the program
 * folder. Init accepts only scrambled content: a plain JSON file reads as empty data, while Parse
 * takes plain text directly. Optional keys fall back to defaults when absent or mistyped, and a
 * secret not in its expected form reads as empty. Every failure and warning must write its own log
 * line and no secret value; each captured line is scanned for all six test secrets.
 */
#include "store/launcher_init_mgr.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "store_test_support.h"
#include "timber/memory_tree.h"

namespace {

using store_test::Fresh;
using store_test::ProgramDir;
using InitMgr = Fresh<CLauncherInitMgr>;

// Secret values of the right forms; no log line may ever hold one of them.
const std::string kProdAppKey = "0123456789abcdef0123456789abcdef";
// Each secret is distinct from the others, so a log hit points to one key.
const std::string kNonprodAppKey = "fedcba9876543210fedcba9876543210";
const std::string kProdAccessKey = "prodaccesskey0123456789xyzwvutsr";
const std::string kProdSignSecret = "prodsignsecret0123456789zyxwvu";
const std::string kNonprodAccessKey = "aaaabbbbccccddddeeeeffff00001111";
const std::string kNonprodSignSecret = "22223333444455556666777788889999";
// The list ExpectNoSecretLogged scans for.
const std::string kSecrets[] = {kProdAppKey,       kProdAccessKey,     kProdSignSecret,
                                kNonprodAccessKey, kNonprodSignSecret, kNonprodAppKey};

// The three keys Parse requires to be non-empty; an empty one makes Init fail with "init.dat data
// failed."
nlohmann::json Minimal() {
    return {{"app_name", "Vantor"}, {"game_id", "g1"}, {"exe_name", "game.x86_64"}};
}

// Adds all six secrets in accepted forms, so a case can show that they are read, or that they
// never reach the log.
nlohmann::json WithSecrets(nlohmann::json j) {
    j["prod_app_key"] = kProdAppKey;
    j["nonprod_app_key"] = kNonprodAppKey;
    j["prod_access_key"] = kProdAccessKey;
    j["prod_sign_secret"] = kProdSignSecret;
    j["nonprod_access_key"] = kNonprodAccessKey;
    j["nonprod_sign_secret"] = kNonprodSignSecret;
    return j;
}

// Adds a failure for every log line that holds any secret as a substring, and prints that line.
void ExpectNoSecretLogged(const timber::MemoryTree& logs) {
    for (const std::string& line : logs.lines()) {
        for (const std::string& secret : kSecrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST(LauncherInitMgr, PathIsUnderTheProgramFolder) {
    ProgramDir dir;
    InitMgr init;
    // The path is init.dat inside the folder that ProgramDir sets up.
    EXPECT_EQ(init.GetFilePath(), dir.DataFile("init.dat").wstring());
}

// One layout of the program folder, the single line Init must log for it, and whether the members
// were filled.
struct InitFailure {
    const char* name;
    std::function<void(const ProgramDir&)> lay_out;
    const char* line;
    bool keeps_defaults;  // false: the members hold what was read
};

void PrintTo(const InitFailure& c, std::ostream* os) {
    *os << c.name;
}

class LauncherInitMgrInitFailure : public testing::TestWithParam<InitFailure> {};

TEST_P(LauncherInitMgrInitFailure, LogsItsLineAndNoSecret) {
    ProgramDir dir;
    // The layout is made before the manager exists, so Init sees the prepared folder.
    GetParam().lay_out(dir);
    timber::ScopedMemoryTree logs;
    InitMgr init;

    EXPECT_FALSE(init.Init());

    EXPECT_EQ(logs->count(GetParam().line), 1u) << testing::PrintToString(logs->messages());
    ExpectNoSecretLogged(*logs);
    // The prod access key shows how far reading got. It is empty when Init stopped before parsing,
    // and holds the stored key when Init failed on a required key after reading the rest.
    EXPECT_EQ(init.GetProdAccessKey(), GetParam().keeps_defaults ? "" : kProdAccessKey);
}

// The key is set to an empty string rather than erased, so it is present yet fails the non-empty
// check.
nlohmann::json Without(const char* key) {
    nlohmann::json j = WithSecrets(Minimal());
    j[key] = "";
    return j;
}

// A plain file logs "data is empty" because Init expects scrambled content. The cut and array-root
// cases log the format line, whose data= part must still hold no secret even though the text
// carries them.
INSTANTIATE_TEST_SUITE_P(
    Files, LauncherInitMgrInitFailure,
    testing::Values(
        InitFailure{"Missing", [](const ProgramDir&) {}, "init.dat is not exist.", true},
        InitFailure{"PlainJson",
                    [](const ProgramDir& d) { d.WritePlain("init.dat", WithSecrets(Minimal()).dump()); },
                    "init.dat data is empty.", true},
        // A cut text: not JSON, yet it carries the secrets.
        InitFailure{"NotJson",
                    [](const ProgramDir& d) {
                        // The indented dump ends with the last value's closing quote, a newline
                        // and the closing brace. Cutting those three leaves an unfinished string,
                        // with every secret character still in the text.
                        const std::string text = WithSecrets(Minimal()).dump(1);
                        d.WriteScrambled("init.dat", text.substr(0, text.size() - 3));
                    },
                    "init.dat format is illegal. data=", true},
        InitFailure{"ArrayRoot",
                    [](const ProgramDir& d) {
                        // A well-formed array whose one element holds every key; the root must be
                        // an object.
                        d.WriteScrambled("init.dat", nlohmann::json::array({WithSecrets(Minimal())}).dump());
                    },
                    "init.dat format is illegal. data=", true},
        InitFailure{"EmptyAppName",
                    [](const ProgramDir& d) { d.WriteScrambled("init.dat", Without("app_name").dump()); },
                    "init.dat data failed.", false},
        InitFailure{"EmptyGameId",
                    [](const ProgramDir& d) { d.WriteScrambled("init.dat", Without("game_id").dump()); },
                    "init.dat data failed.", false},
        InitFailure{"EmptyExeName",
                    [](const ProgramDir& d) { d.WriteScrambled("init.dat", Without("exe_name").dump()); },
                    "init.dat data failed.", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherInitMgr, InitReadsEveryKey) {
    ProgramDir dir;
    nlohmann::json j = WithSecrets(Minimal());
    j.update(
        {{"app_id", "a1"},
         {"app_desc", "desc"},
         {"use_korvane", 1},
         {"sdk_region", "cn"},
         {"local", "en"},
         {"game_name", "The Game"},
         {"user_agreement", "https://u"},
         {"privacy_agreement", "https://p"},
         {"use_remote_domain", 1},
         {"policy_domain", "policy.example"},
         {"bak_policy_domain", {"b1.example", 5, "b2.example"}},
         {"deply_domain", "deploy.example"},
         {"image_slider_timer", 10},
         {"colors",
          {{"theme_color", "#FF000001"},
           {"text_color_normal", "#FF000002"},
           {"text_color_disable", "#FF000003"},
           {"text_color_hot", "#FF000004"}}},
         {"language_list", {{{"zh_CN", "中文"}, {"en", "English"}}, "fr", {{"de", 1}}, {{"ja", "日本語"}}}},
         {"upgrade_thread_num", 4},
         {"cross_version_policy", 1}});
    // Written scrambled, as Init requires; the test then reads through the process-wide instance
    // from GetInstance.
    dir.WriteScrambled("init.dat", j.dump());
    CLauncherInitMgr& init = CLauncherInitMgr::GetInstance();

    ASSERT_TRUE(init.Init());

    EXPECT_EQ(init.GetAppName(), "Vantor");
    EXPECT_EQ(init.GetAppId(), "a1");
    EXPECT_EQ(init.GetAppDesc(), "desc");
    EXPECT_EQ(init.GetGameId(), "g1");
    EXPECT_EQ(init.GetUseKorvane(), 1);
    EXPECT_EQ(init.GetSdkRegion(), "cn");
    EXPECT_EQ(init.GetLocal(), "en");
    EXPECT_EQ(init.GetGameName(), "The Game");
    EXPECT_EQ(init.GetExeName(), "game.x86_64");
    EXPECT_EQ(init.GetUserAgreement(), "https://u");
    EXPECT_EQ(init.GetPrivacyAgreement(), "https://p");
    EXPECT_EQ(init.GetUseRemoteDomain(), 1);
    EXPECT_EQ(init.GetPolicyDomain(), "policy.example");
    // The number 5 is dropped from bak_policy_domain; only the strings are kept, in their order.
    EXPECT_EQ(init.GetBakPolicyDomainList(), (std::vector<std::string>{"b1.example", "b2.example"}));
    EXPECT_EQ(init.GetDeplyDomain(), "deploy.example");
    EXPECT_EQ(init.GetImageSliderTimer(), 10);
    // ColorInfo takes theme, normal, disable and hot in that order, matching the four colors
    // members.
    EXPECT_EQ(init.GetColorInfo(), (ColorInfo{"#FF000001", "#FF000002", "#FF000003", "#FF000004"}));
    // The two members of one element come in code order; non-objects and non-strings give nothing.
    EXPECT_EQ(init.GetLanguageList(),
              (LanguageList{{L"en", L"English"}, {L"zh_CN", L"中文"}, {L"ja", L"日本語"}}));
    EXPECT_EQ(init.GetUpgradeThreadNum(), 4);
    EXPECT_EQ(init.GetCrossVersionPolicy(), 1);
    EXPECT_EQ(init.GetProdAppKey(), kProdAppKey);
    EXPECT_EQ(init.GetNonprodAppKey(), kNonprodAppKey);
    EXPECT_EQ(init.GetProdAccessKey(), kProdAccessKey);
    EXPECT_EQ(init.GetProdSignSecret(), kProdSignSecret);
    EXPECT_EQ(init.GetNonprodAccessKey(), kNonprodAccessKey);
    EXPECT_EQ(init.GetNonprodSignSecret(), kNonprodSignSecret);

    init.SetUserAgreement("");
    init.SetPrivacyAgreement("https://p2");
    EXPECT_EQ(init.GetUserAgreement(), "https://u");
    EXPECT_EQ(init.GetPrivacyAgreement(), "https://p2");
}

// Extra keys merged over Minimal, with the colors, slider timer and backup list that must result.
struct OptionalCase {
    const char* name;
    nlohmann::json extra;
    ColorInfo colors;
    int image_slider_timer;
    std::vector<std::string> backups;
};

void PrintTo(const OptionalCase& c, std::ostream* os) {
    *os << c.name;
}

class LauncherInitMgrOptional : public testing::TestWithParam<OptionalCase> {};

TEST_P(LauncherInitMgrOptional, TakesDefaultsForAbsentOrMistypedKeys) {
    nlohmann::json j = Minimal();
    j.update(GetParam().extra);
    InitMgr init;
    // Parse takes the JSON text directly, so these cases need no file.
    ASSERT_TRUE(init.Parse(j.dump()));
    EXPECT_EQ(init.GetColorInfo(), GetParam().colors);
    EXPECT_EQ(init.GetImageSliderTimer(), GetParam().image_slider_timer);
    EXPECT_EQ(init.GetBakPolicyDomainList(), GetParam().backups);
}

const ColorInfo kDefaultColors;

// Each colour is read on its own. A string theme_color replaces its default, and the other three
// default to #FFFFFFFF. A number theme_color keeps the default theme #FFEB5C5C, while
// text_color_hot still takes its string. image_slider_timer defaults to 6 and ignores the text
// "10". A lone string for bak_policy_domain gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Keys, LauncherInitMgrOptional,
    testing::Values(
        OptionalCase{"NoColors", nlohmann::json::object(), kDefaultColors, 6, {}},
        OptionalCase{"ThemeColorOnly",
                     {{"colors", {{"theme_color", "#FF112233"}}}},
                     {"#FF112233", "#FFFFFFFF", "#FFFFFFFF", "#FFFFFFFF"},
                     6,
                     {}},
        OptionalCase{"ThemeColorNumber",
                     {{"colors", {{"theme_color", 5}, {"text_color_hot", "#FF000000"}}}},
                     {"#FFEB5C5C", "#FFFFFFFF", "#FFFFFFFF", "#FF000000"},
                     6,
                     {}},
        OptionalCase{"ColorsNotObject", {{"colors", "#FF000000"}}, kDefaultColors, 6, {}},
        OptionalCase{"SliderTimerText", {{"image_slider_timer", "10"}}, kDefaultColors, 6, {}},
        OptionalCase{"SliderTimerNumber", {{"image_slider_timer", 10}}, kDefaultColors, 10, {}},
        OptionalCase{"BackupDomainOneString", {{"bak_policy_domain", "b.example"}}, kDefaultColors, 6, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherInitMgr, LanguageItemThatIsNotUtf8IsSkippedWithAWarning) {
    InitMgr init;
    timber::ScopedMemoryTree logs;
    // The \xE7 byte in the fr value and the \xFF byte in a key are not valid UTF-8. The literal is
    // split after \xE7, because otherwise the "a" that follows would be taken into the hex escape.
    const std::string text = R"({"app_name":"A","game_id":"g","exe_name":"e","language_list":[)"
                             "{\"en\":\"English\",\"fr\":\"Fran\xE7"
                             "ais\"},{\"b\xFF\":\"x\"},{\"de\":\"Deutsch\"}]}";

    ASSERT_TRUE(init.Parse(text));

    // The whole first element is dropped over its bad fr value, so its valid en goes with it; de
    // in the third element survives.
    EXPECT_EQ(init.GetLanguageList(), (LanguageList{{L"en", L"English"}, {L"de", L"Deutsch"}}));
    // One warning for each dropped element.
    EXPECT_EQ(logs->count("not valid UTF-8"), 2u);
}

TEST(LauncherInitMgr, SecretOfTheWrongFormReadsEmptyAndIsNotLogged) {
    // Each value breaks its key's form in one way, compared with the accepted values: uppercase
    // hex, half the length, one extra character, a leading capital, a leading letter past f, one
    // character short, or empty.
    const struct {
        const char* key;
        std::string value;
        std::string (CLauncherInitMgr::*get)() const;
    } cases[] = {
        {"prod_app_key", "0123456789ABCDEF0123456789ABCDEF", &CLauncherInitMgr::GetProdAppKey},
        {"nonprod_app_key", "0123456789abcdef", &CLauncherInitMgr::GetNonprodAppKey},
        {"prod_access_key", "prodaccesskey0123456789xyzwvutsr!", &CLauncherInitMgr::GetProdAccessKey},
        {"prod_sign_secret", "Prodsignsecret0123456789zyxwvu", &CLauncherInitMgr::GetProdSignSecret},
        {"nonprod_access_key", "gaaabbbbccccddddeeeeffff00001111", &CLauncherInitMgr::GetNonprodAccessKey},
        {"nonprod_sign_secret", "2222333344445555666677778888999", &CLauncherInitMgr::GetNonprodSignSecret},
        {"nonprod_sign_secret", "", &CLauncherInitMgr::GetNonprodSignSecret},
    };
    for (const auto& c : cases) {
        nlohmann::json j = WithSecrets(Minimal());
        j[c.key] = c.value;
        InitMgr init;
        timber::ScopedMemoryTree logs;

        ASSERT_TRUE(init.Parse(j.dump()));

        // The getter for the broken key gives an empty string.
        EXPECT_EQ((init.*c.get)(), "") << c.key;
        // The key's name appears in exactly one line, the warning about it.
        EXPECT_EQ(logs->count(c.key), 1u) << c.key;
        ExpectNoSecretLogged(*logs);
        for (const std::string& line : logs->lines()) {
            // The empty case is skipped, since every line contains the empty string.
            if (!c.value.empty()) {
                EXPECT_EQ(line.find(c.value), std::string::npos) << line;
            }
        }
    }
}

}  // namespace
