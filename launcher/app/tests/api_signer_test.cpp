/*
 * Tests the API signer. It pins golden signatures made over a fixed clock and the canonical sign
 * string of an account query. It checks the millisecond timestamp built from whole seconds. It
 * checks that the environment id's "prod" prefix picks the production or non-production key pair,
 * also when the signer picks the pair itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/api_signer.h"
#include "app_test_support.h"
#include "tqn/guid.h"

namespace {

constexpr const char* kProdAccess = "prodaccesskey0123456789abcdefghi";  // 32 letters and digits
constexpr const char* kProdSecret = "prodsecret0123456789abcdefghij";    // 30
constexpr const char* kAccess = "0123456789abcdef0123456789abcdef";
constexpr const char* kSecret = "fedcba9876543210fedcba9876543210";

// A clock that always returns the same second count, so signatures and timestamps repeat exactly.
lau::SecondsClock FixedClock(std::int64_t seconds) {
    return [seconds] { return seconds; };
}

TEST(ApiSigner, GoldenSignaturesOverAFixedClock) {
    struct Case {
        const char* name;
        AccountQueryByDevice model;
        const char* signature;  // md5 of access_key=<K>timestamp=1700000000000<canonical><secret>
    };
    const Case cases[] = {
        {"app id and device", {"1001", "pc-machine-1"}, "0367fc9ac93c05715b5e868915df3526"},
        {"empty app id left out", {"", "pc-machine-1"}, "b302778342f6fb5b0e839887c889fc01"},
    };
    const lau::ApiSigner signer(FixedClock(1700000000));
    // Both cases expect the model to keep app_id as given, even empty; only the signature changes,
    // because the sign string leaves an empty app id out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json model;
        std::string query;
        signer.MakeSignedQuery(c.model, {kAccess, kSecret}, model, query);
        EXPECT_EQ(model, nlohmann::json({{"app_id", c.model.app_id}, {"player_id", "pc-machine-1"}}));
        EXPECT_EQ(query, std::string("access_key=") + kAccess + "&signature=" + c.signature +
                             "&timestamp=1700000000000");
        // The key, hex signature and digits need no URL escaping, so no percent sign may appear.
        EXPECT_EQ(query.find('%'), std::string::npos);
    }
    // Canonical form: key=value pairs with no separator, app_id before player_id.
    EXPECT_EQ(json_to_sign_string(nlohmann::json(AccountQueryByDevice{"1001", "pc-machine-1"}), true),
              "app_id=1001player_id=pc-machine-1");
}

TEST(ApiSigner, TheTimestampCountsWholeSecondsAsMilliseconds) {
    std::string first, second;
    // The clock gives 5 seconds, so the stamp is 5 * 1000 = 5000, and two signings with it give
    // the same query.
    const Vossik<AccountQueryByDevice> signer({kAccess, kSecret}, FixedClock(5));
    ASSERT_TRUE(signer.Sign({"1", "pc-"}, first));
    ASSERT_TRUE(signer.Sign({"1", "pc-"}, second));
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first.ends_with("&timestamp=5000")) << first;

    // The system clock gives 13 digits ending in "000".
    std::string now;
    // An empty clock means the system time; 13 digits fits current millisecond counts, and the
    // trailing "000" shows whole seconds were scaled.
    ASSERT_TRUE(Vossik<AccountQueryByDevice>({kAccess, kSecret}, {}).Sign({"1", "pc-"}, now));
    const std::string stamp = now.substr(now.rfind('=') + 1);
    EXPECT_EQ(stamp.size(), 13u);
    EXPECT_TRUE(stamp.ends_with("000"));
}

TEST(ApiSigner, KeyPairChosenByTheProdPrefix) {
    app_test::SetProductConfig(std::string(R"({"app_name":"V","game_id":"1","exe_name":"g",)") +
                               R"("prod_access_key":")" + kProdAccess + R"(","prod_sign_secret":")" +
                               kProdSecret + R"(","nonprod_access_key":")" + kAccess +
                               R"(","nonprod_sign_secret":")" + kSecret + R"("})");
    struct Case {
        const char* env_id;
        bool prod;
    };
    // Only a case-sensitive "prod" prefix picks the production pair: "prodx" does, while "xprod",
    // "Prod" and the empty id do not.
    const Case cases[] = {{"prod", true}, {"prodx", true}, {"xprod", false}, {"Prod", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env_id);
        const lau::SdkKeyPair pair = lau::SelectSdkKeyPair(CLauncherInitMgr::GetInstance(), c.env_id);
        EXPECT_EQ(pair.access_key, c.prod ? kProdAccess : kAccess);
        EXPECT_EQ(pair.sign_secret, c.prod ? kProdSecret : kSecret);

        // The process-wide form signs the machine's device id with the same pair.
        nlohmann::json model;
        std::string query;
        // Given an app id and an environment id, the signer chooses the key pair itself and signs
        // "pc-" followed by the machine GUID as player_id.
        lau::ApiSigner(FixedClock(1)).MakeSignedQuery("7", c.env_id, model, query);
        EXPECT_EQ(model["player_id"], "pc-" + tqn::MachineGuid());
        EXPECT_TRUE(query.starts_with(std::string("access_key=") + (c.prod ? kProdAccess : kAccess)))
            << query;
    }
}

}  // namespace
