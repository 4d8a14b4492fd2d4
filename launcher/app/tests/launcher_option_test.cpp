/*
 * Tests tagLauncherOption. ApplyEnv and ApplyIpl build the policy and user-country addresses from
 * a base host plus the product and version files. SelectIplHost picks an IPL host by region, and
 * the state and idle setters post changes through hooks. The two thread tests run these
 * concurrently and check that hooks see changes in order and that readers never see a mixed
 * address set.
 */
#include "app/launcher_option.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/deployment_endpoints.h"
#include "app_test_support.h"

namespace {

using namespace GAMELAUNCHER;

// An empty subclass, so each case can parse a configuration of its own.
struct EmptyInitMgr : CLauncherInitMgr {};

TEST(LauncherOption, ApplyEnvBuildsPolicyAddresses) {
    struct Case {
        const char* env;
        const char* path;
    };
    // Only the exact lowercase "prod" uses the /p prefix, and "uat" adds its own segment. Any
    // other text, including "Prod" and empty, takes /d with no segment.
    const Case cases[] = {
        {"prod", "/p/pcsdk/launcher2/G/E"},
        {"uat", "/d/pcsdk/launcher2/uat/G/E"},
        {"Prod", "/d/pcsdk/launcher2/G/E"},
        {"", "/d/pcsdk/launcher2/G/E"},
    };
    app_test::SetProductConfig(R"({"game_id": "G"})");
    for (const Case& c : cases) {
        app_test::SetVersionFile(std::string(R"({"env": ")") + c.env + R"(", "vorn_env_id": "E"})");
        tagLauncherOption option;
        option.ApplyEnv("B");
        EXPECT_EQ(option.GetPolicyHost(), "B") << c.env;
        EXPECT_EQ(option.GetPolicyUrl(), std::string("B") + c.path + "/0/launcher/") << c.env;
        EXPECT_EQ(option.GetMigratePolicyUrl(), std::string("B") + c.path + "/1/launcher/") << c.env;

        option.ApplyEnv("");
        EXPECT_EQ(option.GetPolicyHost(), "B") << "an empty base changes nothing";
        EXPECT_EQ(option.GetPolicyUrl(), std::string("B") + c.path + "/0/launcher/");
    }
}

TEST(LauncherOption, ApplyIplAndSelectIplHost) {
    tagLauncherOption option;
    option.ApplyIpl("https://H");
    EXPECT_EQ(option.GetIplUserCountryUrl(), "https://H/api/user_country");
    option.ApplyIpl("");
    EXPECT_EQ(option.GetIplUserCountryUrl(), "https://H/api/user_country");

    GAMELAUNCHER::DeploymentEndpoints endpoints;
    endpoints.ipl_hosts = {"https://cn.test", "https://brand.test", "https://global.test"};
    struct Case {
        const char* config;
        const char* host;
    };
    // Lowercase "cn" picks the first host even with use_korvane. Otherwise use_korvane 1 or 2
    // picks the second, and everything else, including uppercase "CN", picks the third.
    const Case cases[] = {
        {R"({"sdk_region": "cn"})", "https://cn.test"},
        {R"({"sdk_region": "cn", "use_korvane": 1})", "https://cn.test"},
        {R"({"sdk_region": "CN", "use_korvane": 1})", "https://brand.test"},
        {R"({"sdk_region": "global", "use_korvane": 2})", "https://brand.test"},
        {R"({"sdk_region": "CN"})", "https://global.test"},
        {R"({})", "https://global.test"},
    };
    for (const Case& c : cases) {
        EmptyInitMgr init;
        init.Parse(c.config);
        tagLauncherOption selected;
        GAMELAUNCHER::SelectIplHost(selected, init, endpoints);
        EXPECT_EQ(selected.GetIplUserCountryUrl(), std::string(c.host) + "/api/user_country") << c.config;
    }
}

TEST(LauncherOption, DefaultsAndStateChange) {
    tagLauncherOption option;
    EXPECT_TRUE(option.idle.load());
    EXPECT_FALSE(option.launcher_checked.load());
    EXPECT_EQ(option.launcher_state.load(), emLauncherState{});
    EXPECT_TRUE(option.GetTexts().policy_url.empty());

    // Returns true only on a change and keeps the replaced value: 4 then 9 stores 9 with previous
    // 4, and a repeated 9 returns false.
    EXPECT_TRUE(option.SetLauncherState(static_cast<emLauncherState>(4)));
    EXPECT_TRUE(option.SetLauncherState(static_cast<emLauncherState>(9)));
    EXPECT_FALSE(option.SetLauncherState(static_cast<emLauncherState>(9)));
    EXPECT_EQ(option.launcher_state.load(), 9);
    EXPECT_EQ(option.previous_state.load(), 4);

    std::vector<int> seen;
    option.on_state_changed = [&](emLauncherState state) { seen.push_back(state); };
    // Posts to on_state_changed only on a real change and ignores a null option. previous_state
    // then holds the state that GAME_PAUSED replaced.
    SetOptionState(&option, GAME_PAUSED);
    SetOptionState(&option, GAME_PAUSED);
    SetOptionState(nullptr, GAME_RUNNING);
    EXPECT_EQ(seen, std::vector<int>{GAME_PAUSED});
    EXPECT_EQ(option.previous_state.load(), GAME_DOWNLOADING);
    int idle_changes = 0;
    option.on_idle_changed = [&] { ++idle_changes; };
    EXPECT_TRUE(SetOptionIdle(&option, false));
    EXPECT_FALSE(option.idle.load());
    EXPECT_FALSE(SetOptionIdle(&option, false));  // no change: no call
    EXPECT_EQ(idle_changes, 1);
    // The result is not whether a change happened: this change back to true returns false, yet the
    // hook still runs.
    EXPECT_FALSE(SetOptionIdle(&option, true));
    EXPECT_EQ(idle_changes, 2);

    // Keys exist for states 0 through 20; 21 and negative values give empty.
    EXPECT_EQ(LauncherStateKey(0), L"LAUNCHER_INIT");
    EXPECT_EQ(LauncherStateKey(20), L"CHECK_FILE_RESOURCES");
    EXPECT_TRUE(LauncherStateKey(21).empty());
    EXPECT_TRUE(LauncherStateKey(-1).empty());

    // An existing key is never replaced, so the first value stays.
    EXPECT_TRUE(option.AddDefaultHeader("User-Agent: ", "launcher/v1"));
    EXPECT_FALSE(option.AddDefaultHeader("User-Agent: ", "other"));
    EXPECT_EQ(option.GetDefaultHeaders().at("User-Agent: "), "launcher/v1");
}

// Threads set states at once: the hook sees every change in the order it was made, with the previous
// state it replaced, and the last posted state is the stored one.
TEST(LauncherOptionThreads, RacingStateChangesKeepOrder) {
    // The hook reads previous_state itself. The chain check below therefore proves that each hook
    // call finishes before another thread can change the state.
    tagLauncherOption option;
    std::vector<std::pair<int, int>> posted;  // (state, previous state) as the hook saw them
    option.on_state_changed = [&](emLauncherState state) {
        posted.emplace_back(state, option.previous_state.load());
    };
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&option, t] {
            // (i * 7 + t * 5) % kLauncherStateCount spreads the threads over different states, so
            // their changes interleave.
            for (int i = 0; i < kRounds; ++i)
                SetOptionState(&option, (i * 7 + t * 5) % kLauncherStateCount);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().first, option.launcher_state.load());
    // Each posted previous state must equal the state posted just before it, starting from
    // LAUNCHER_INIT.
    int before = LAUNCHER_INIT;
    for (const auto& [state, previous] : posted) {
        EXPECT_EQ(previous, before);
        EXPECT_NE(state, before) << "an unchanged state is not posted";
        before = state;
    }
}

// ApplyEnv reruns on workers while others read the addresses: every reader sees one consistent set.
TEST(LauncherOptionThreads, ApplyEnvWhileOthersRead) {
    // Readers count two kinds of tear: a texts snapshot whose URLs do not match its own host, and
    // a policy URL under neither base.
    app_test::SetProductConfig(R"({"game_id": "G"})");
    app_test::SetVersionFile(R"({"env": "prod", "vorn_env_id": "E"})");
    tagLauncherOption option;
    option.ApplyEnv("https://a.test");
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&option, w] {
            for (int i = 0; i < kRounds; ++i)
                option.ApplyEnv((i + w) % 2 == 0 ? "https://a.test" : "https://b.test");
        });
    }
    std::vector<int> torn(4, 0);
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&option, &torn, r] {
            for (int i = 0; i < kRounds; ++i) {
                const GAMELAUNCHER::tagLauncherTexts texts = option.GetTexts();
                const std::string path = "/p/pcsdk/launcher2/G/E";
                if (texts.policy_url != texts.policy_host + path + "/0/launcher/" ||
                    texts.migrate_policy_url != texts.policy_host + path + "/1/launcher/")
                    ++torn[r];
                const std::string url = option.GetPolicyUrl();
                if (url.rfind("https://a.test/", 0) != 0 && url.rfind("https://b.test/", 0) != 0)
                    ++torn[r];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(torn, std::vector<int>(4, 0));
}

}  // namespace
