// VornwayClient against the SDK service of a TLS publisher: the gateway by region and brand, and what an
// answer may and may not set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/deployment_endpoints.h"
#include "httpmgr/http_client_curl.h"
#include "publisher/test_server.h"
#include "sdkservice/sdk_service.h"
#include "updater/vornway_client.h"

namespace {

// Runs VornwayClient against a TLS test publisher that serves the SDK service. The mainland
// gateway points at the publisher and the brand and global gateways point at kClosed, so only
// requests routed to the mainland can succeed. The fixture builds a fresh client for each check,
// trusting the publisher's CA and capping answers at kMaxAnswerBytes. The tests cover which
// gateway each region and brand picks, which answers fail a fetch, and which fields a successful
// answer may fill.
constexpr const char* kClosed = "https://127.0.0.1:9";

class VornwayClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        sdk_.Install(pub_.server());
        base_ = pub_.Url("/");
        // Url("/") ends with a slash; pop_back drops it so the gateway is the bare origin.
        base_.pop_back();
        // Slot order is mainland, brand, global, as the GatewayFor checks below show; only the
        // mainland slot reaches the publisher.
        endpoints_.gateway = {base_, kClosed, kClosed};
    }

    VornwayClient Client() {
        auto curl = httpmgr::MakeHttpClientCurl();
        curl->setCaFile(pub_.ca_file());
        // The over 1 MiB case relies on this cap, since its body exceeds kMaxAnswerBytes by the
        // ten bytes of JSON around the padding.
        curl->setMaxAnswerBytes(VornwayClient::kMaxAnswerBytes);
        return VornwayClient(&endpoints_, curl);
    }

    publisher::TestServer pub_{{.tls = true}};
    sdkservice::SdkService sdk_;
    std::string base_;
    GAMELAUNCHER::DeploymentEndpoints endpoints_ = GAMELAUNCHER::DefaultDeploymentEndpoints();
};

TEST_F(VornwayClientTest, EveryRegionButGlobalAsksTheMainlandGateway) {
    sdk_.SetVornway("uat", {200, R"({"app_info":{"app_id":"1","game_id":"42"}})"});
    struct Case {
        const char* region;
        bool brand;
        bool reaches_publisher;
    };
    // Only region "global" leaves the mainland gateway, and an empty region counts as mainland.
    for (const Case c : {Case{"cn", true, true}, Case{"cn", false, true}, Case{"", true, true},
                         Case{"global", true, false}, Case{"global", false, false}}) {
        SCOPED_TRACE(std::string(c.region) + (c.brand ? " brand" : ""));
        VornwayClient client = Client();
        EXPECT_EQ(client.Fetch("uat", c.region, c.brand), c.reaches_publisher);
        // The environment id is recorded even when the fetch fails.
        EXPECT_EQ(client.vorn_env_id(), "uat");
    }
    // Three cases reach the publisher: both cn cases and the empty region.
    EXPECT_EQ(sdk_.VornwayRequests(), 3u);
    endpoints_.gateway = {"https://cn.test", "https://brand.test", "https://global.test"};
    const VornwayClient client = Client();
    EXPECT_EQ(client.GatewayFor("global", true), "https://brand.test");
    EXPECT_EQ(client.GatewayFor("global", false), "https://global.test");
    // Region matching is case-sensitive, so "Global" falls back to the mainland gateway.
    EXPECT_EQ(client.GatewayFor("Global", true), "https://cn.test");
}

TEST_F(VornwayClientTest, AnswersThatFailTheFetch) {
    struct Case {
        const char* name;
        sdkservice::RawAnswer answer;
    };
    const std::string big = R"({"pad":")" + std::string(VornwayClient::kMaxAnswerBytes, 'x') + R"("})";
    // This is well-formed JSON nested 600 arrays deep, yet the fetch must still fail.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const Case cases[] = {
        {"404", {404, R"({"base_url":{}})"}}, {"empty", {200, ""}},      {"not JSON", {200, "<html>"}},
        {"over 1 MiB", {200, big}},           {"too deep", {200, deep}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk_.SetVornway("uat", c.answer);
        VornwayClient client = Client();
        EXPECT_FALSE(client.Fetch("uat", "cn", false));
    }
    VornwayClient client = Client();
    EXPECT_FALSE(client.Fetch("other", "cn", false));  // no answer for that environment: 404
}

TEST_F(VornwayClientTest, WhatAnAnswerSetsAndWhatItMayNot) {
    struct Want {
        std::string sdk;
        std::vector<std::string> servers;
        std::string dap;
        std::string app_id;
        std::string game_id;
    };
    struct Case {
        const char* name;
        std::string body;
        Want want;
    };
    // A body that parses still makes Fetch succeed when single fields are rejected; each rejected
    // field stays empty, and an empty Want means nothing was set. Non-string server entries are
    // skipped, http and scheme-less URLs are dropped, and ids with path-like characters, 65
    // characters or a non-string type stay empty.
    const Case cases[] = {
        {"whole answer, with a comment",
         R"(// comment
            {"base_url":{"sdk":"https://sdk.test","dap_report":"https://dap.test/r",
                         "sdk_server_list":["https://a.test",1,"https://b.test"]},
             "app_info":{"app_id":"1001","game_id":"g_42"}})",
         {"https://sdk.test", {"https://a.test", "https://b.test"}, "https://dap.test/r", "1001", "g_42"}},
        {"no app_info", R"({"base_url":{"sdk":"https://sdk.test"}})", {"https://sdk.test", {}, "", "", ""}},
        {"members that are not objects", R"({"base_url":"https://sdk.test","app_info":[1]})", {}},
        {"an http sdk and http servers",
         R"({"base_url":{"sdk":"http://sdk.test","sdk_server_list":["a","http://b.test","https://c.test"]}})",
         {"", {"https://c.test"}, "", "", ""}},
        {"ids that are not plain",
         R"({"app_info":{"app_id":"..\\x","game_id":")" + std::string(65, 'g') + R"("}})",
         {}},
        {"ids of another type", R"({"app_info":{"app_id":1001,"game_id":null}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk_.SetVornway("uat", {200, c.body});
        VornwayClient client = Client();
        // ASSERT ends the loop on a failed fetch, so the field checks never run against a client
        // that holds no answer.
        ASSERT_TRUE(client.Fetch("uat", "cn", false));
        EXPECT_EQ(client.sdk(), c.want.sdk);
        EXPECT_EQ(client.sdk_server_list(), c.want.servers);
        EXPECT_EQ(client.dap_report(), c.want.dap);
        EXPECT_EQ(client.app_id(), c.want.app_id);
        EXPECT_EQ(client.game_id(), c.want.game_id);
    }
}

}  // namespace
