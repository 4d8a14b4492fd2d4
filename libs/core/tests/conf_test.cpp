/*
 * Tests Conf. It covers the JSON form with all seventeen members and what Apply derives: the
 * gateway URL from region and domain choice, the active key from the environment id, the language
 * number, and the device fields and session id, all logged as indented JSON. It also checks that
 * keys are validated and never logged, and that Conf::Instance gives every thread the same guarded
 * record.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <vector>

#include "timber/memory_tree.h"
#include "timber/timber.h"
#include "tqn/conf.h"
#include "tqn/device_info.h"

namespace {

using nlohmann::json;
using tqn::Conf;

// Dummy keys for tests only; real keys come from the deployment's product configuration.
const char kProdKey[] = "0123456789abcdef0123456789abcdef";
const char kNonprodKey[] = "fedcba9876543210fedcba9876543210";

// Builds a record holding both test keys, so Apply has a valid key to choose whatever the case
// sets.
Conf WithKeys() {
    Conf conf;
    conf.prod_app_key = kProdKey;
    conf.nonprod_app_key = kNonprodKey;
    return conf;
}

TEST(ConfJson, FreshRecordWritesItsSeventeenMembersWithDefaults) {
    const json written = Conf{};
    const json expected = json::parse(R"({
        "vorn_env_id": "", "sdk_env": "", "sdk_region": "", "lang": "", "logic_package_name": "",
        "package_name": "", "lang_type": 0, "app_id": "", "game_id": "", "app_version": "",
        "channel_id": "self-zaphor-1", "log_session_id": "", "device_model": "", "idfa": "", "third_lang": "",
        "use_alilog_bizlog": 1, "use_korvane_domain": 0
    })");
    EXPECT_EQ(written, expected);
    // The dump starts with app_id, app_version and channel_id, in alphabetical key order as
    // nlohmann's default object keeps them, whatever the member order in the struct.
    EXPECT_EQ(written.dump().rfind(R"({"app_id":"","app_version":"","channel_id":"self-zaphor-1",)", 0), 0u);
}

TEST(ConfApply, GatewayFollowsRegionAndDomainChoice) {
    struct Case {
        const char* region;
        int use_korvane;
        std::string url;
    };
    const std::string global_own =
        std::string("https://") + tqn::kGlobalGatewayLabel + "." + tqn::kMakerDomain;
    const std::string global_brand =
        std::string("https://") + tqn::kGlobalGatewayLabel + "." + tqn::kGlobalBrandDomain;
    // Only the exact lower-case "global" picks the global gateway. Only use_korvane 1 switches it
    // to the brand domain, and 2 behaves like 0. "Global", "global " and "" all fall back to the
    // mainland URL.
    const Case cases[] = {
        {"global", 1, global_brand},
        {"global", 0, global_own},
        {"global", 2, global_own},
        {"Global", 1, tqn::kMainlandGatewayUrl},
        {"global ", 1, tqn::kMainlandGatewayUrl},
        {"", 1, tqn::kMainlandGatewayUrl},
        {"cn", 0, tqn::kMainlandGatewayUrl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.region) + " " + std::to_string(c.use_korvane));
        Conf conf = WithKeys();
        conf.sdk_region = c.region;
        conf.use_korvane = c.use_korvane;
        conf.Apply();
        EXPECT_EQ(conf.vornway_base_url, c.url);
        EXPECT_NE(conf.vornway_base_url.back(), '/');
    }
}

TEST(ConfApply, ActiveKeyFollowsTheEnvironmentId) {
    struct Case {
        const char* vorn_env_id;
        const char* sdk_env;
        const char* key;
    };
    // In these cases a vorn_env_id starting with lower-case "prod" selects the prod key: "prod-eu"
    // and "production" do, while "preprod" and "PROD" do not. sdk_env never changes the choice.
    const Case cases[] = {
        {"prod", "dev", kProdKey},        {"prod-eu", "dev", kProdKey}, {"production", "", kProdKey},
        {"preprod", "prod", kNonprodKey}, {"", "prod", kNonprodKey},    {"PROD", "dev", kNonprodKey},
        {"dev", "prod", kNonprodKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vorn_env_id);
        Conf conf = WithKeys();
        conf.vorn_env_id = c.vorn_env_id;
        conf.sdk_env = c.sdk_env;
        conf.Apply();
        EXPECT_EQ(conf.app_key, c.key);
    }
}

TEST(ConfApply, KeysThatAreMissingOrMalformedAreNotUsedAndNoKeyIsEverLogged) {
    timber::ScopedMemoryTree logs;
    // Upper-case hex of the right length still fails the check, which wants 32 lower-case
    // hexadecimal characters.
    const std::string bad_prod = "0123456789ABCDEF0123456789ABCDEF";
    Conf conf = WithKeys();
    conf.prod_app_key = bad_prod;
    conf.vorn_env_id = "prod";
    conf.Apply();
    EXPECT_EQ(conf.app_key, "");
    EXPECT_TRUE(logs->contains("prod_app_key is missing or is not 32 lower-case hexadecimal characters"));

    // The rejected prod key does not block the valid nonprod key once the environment is no longer
    // prod.
    conf.vorn_env_id = "dev";
    conf.Apply();
    EXPECT_EQ(conf.app_key, kNonprodKey);

    Conf empty;
    empty.Apply();
    EXPECT_EQ(empty.app_key, "");
    EXPECT_TRUE(logs->contains("nonprod_app_key is missing"));

    // Every captured line is scanned for each key, the valid ones included, so no log message may
    // contain a key.
    for (const std::string& line : logs->lines()) {
        EXPECT_EQ(line.find(kProdKey), std::string::npos) << line;
        EXPECT_EQ(line.find(kNonprodKey), std::string::npos) << line;
        EXPECT_EQ(line.find(bad_prod), std::string::npos) << line;
    }
}

TEST(ConfApply, LanguageNumberComesFromTheLanguageTable) {
    struct Case {
        const char* lang;
        int lang_type;
    };
    // The lookup ignores case (PT_br matches pt_BR) and matches the whole tag (en_US is not en).
    // Anything unknown or empty gives 2. The 7 set below is replaced in every case.
    const Case cases[] = {{"zh_CN", 0}, {"en", 4}, {"pt_BR", 14}, {"PT_br", 14},
                          {"tl", 19},   {"xx", 2}, {"", 2},       {"en_US", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        Conf conf = WithKeys();
        conf.lang = c.lang;
        conf.lang_type = 7;
        conf.Apply();
        EXPECT_EQ(conf.lang_type, c.lang_type);
    }
}

TEST(ConfApply, DeviceStepRunsOnceAndTheRecordIsLoggedAsIndentedJson) {
    timber::ScopedMemoryTree logs;
    Conf conf = WithKeys();
    conf.lang = "de";
    conf.Apply();
    EXPECT_EQ(conf.os, tqn::kPlatformName);
    EXPECT_EQ(conf.device_model, tqn::kPlatformName);
    EXPECT_EQ(conf.cpu_arch, tqn::CpuArchName());
    EXPECT_EQ(conf.os_version, tqn::DeviceInfo::OsVersion());
    EXPECT_EQ(conf.mac_address, tqn::DeviceInfo::MacAddress());
    ASSERT_EQ(conf.log_session_id.size(), 32u);
    EXPECT_EQ(conf.log_session_id.find_first_not_of("0123456789abcdef"), std::string::npos);

    const auto records = logs->records();
    auto logged = std::find_if(records.begin(), records.end(), [](const timber::MemoryRecord& r) {
        return r.message.rfind("common conf = ", 0) == 0;
    });
    ASSERT_NE(logged, records.end());
    EXPECT_EQ(logged->level, timber::Verbose);
    EXPECT_EQ(logged->function, "tqn::Conf::Apply");
    const std::string dumped = logged->message.substr(std::string("common conf = ").size());
    // A four-space indent with app_id first shows the record is dumped pretty-printed, in the same
    // key order as to_json.
    EXPECT_EQ(dumped.rfind("{\n    \"app_id\": \"\",\n", 0), 0u) << dumped;
    EXPECT_EQ(json::parse(dumped), json(conf));

    // A second Apply keeps the device fields but recomputes the rest.
    const std::string session = conf.log_session_id;
    // os_version stands in for the device fields. Changed by hand, it survives Apply, as the
    // session id does, while the new region and language are recomputed ("ja" gives 10).
    conf.os_version = "changed";
    conf.sdk_region = "global";
    conf.lang = "ja";
    conf.Apply();
    EXPECT_EQ(conf.log_session_id, session);
    EXPECT_EQ(conf.os_version, "changed");
    EXPECT_NE(conf.vornway_base_url, tqn::kMainlandGatewayUrl);
    EXPECT_EQ(conf.lang_type, 10);
}

TEST(ConfInstance, OneGuardedRecordForEveryThread) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<std::shared_ptr<tqn::SharedConf>> seen(kThreads);
    // The instance is process-wide and may already hold changes, so only the increase from this
    // starting value is checked.
    const int before = tqn::Conf::Instance()->Read([](const Conf& c) { return c.lang_type; });
    {
        // The jthreads join when this block ends, so every update is finished before the checks
        // below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&seen, t] {
                seen[t] = tqn::Conf::Instance();
                for (int i = 0; i < kRounds; ++i) {
                    // Each update sets gid from the new lang_type in one step, so a copy in which
                    // they disagree would mean Get saw a half-done update.
                    seen[t]->Update([](Conf& c) {
                        ++c.lang_type;
                        c.gid = std::to_string(c.lang_type);
                    });
                    const Conf copy = seen[t]->Get();
                    EXPECT_EQ(copy.gid, std::to_string(copy.lang_type));
                }
            });
        }
    }
    for (const auto& instance : seen)
        EXPECT_EQ(instance, tqn::Conf::Instance());
    // 4 threads × 500 rounds must add exactly 2000, so no increment was lost.
    EXPECT_EQ(tqn::Conf::Instance()->Read([](const Conf& c) { return c.lang_type; }),
              before + kThreads * kRounds);
}

}  // namespace
