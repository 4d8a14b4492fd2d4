// The telemetry token authorisation against the local token service: signing, reuse, refusals.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_manager.h"
#include "publisher/test_server.h"
#include "sdkutil/sign_text.h"
#include "sdkutil/url_encode.h"
#include "slsservice/sls_service.h"
#include "timber/memory_tree.h"
#include "tqn/conf.h"
#include "tqn/sls/sls_client_auth.h"

namespace {

using namespace std::chrono_literals;
using tqn::sls::SLSAuthReq;
using tqn::sls::SLSAuthRes;
using tqn::sls::SLSClientAuth;

// The same key goes to the client's settings and to the local service below, so the service
// accepts the client's signatures.
constexpr const char* kAuthAppKey = "0123456789abcdef0123456789abcdef";

// What the auth callback handed back: its success flag and the answer it carried.
struct Result {
    bool ok = false;
    SLSAuthRes answer;
};

// Wires the client to the local test server with the telemetry token routes installed, a curl HTTP
// client, shared settings, and a manual clock that controls the reuse window.
class SLSClientAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        sls_.Install(pub_.server());
        manager_->setClient(httpmgr::MakeHttpClientCurl());
        // The os value set here is expected back as the request's os_type.
        tqn::Conf::Instance()->Update([](tqn::Conf& c) { c.os = "linux"; });
        data_spec_->Update([](tqn::sls::DataSpec& s) {
            // Given as text; the service is built with app_id 7, so this must read as the same
            // number.
            s.common.app_id = "7";
            s.tags.logger_sdk_version = "1.2.3";
        });
        conf_->Update([&](tqn::sls::SLSConf& c) {
            // An empty path gives the server's base URL, so the token path is resolved against the
            // local server.
            c.host = pub_.Url("");
            c.token_path = slsservice::kTokenPath;
            c.app_key = kAuthAppKey;
            c.user_agent = "launcher/v1.0";
        });
        auth_.SetHttpManager(manager_);
        auth_.SetDataSpec(data_spec_);
        auth_.SetConf(conf_);
    }

    // Runs auth; nullopt when the callback was not called.
    std::optional<Result> Auth() {
        // Reads the result right after auth returns, so this relies on the callback having run by
        // then; a callback that fires later is seen as none.
        std::optional<Result> result;
        auth_.auth([&](bool ok, SLSAuthRes answer) { result = Result{ok, std::move(answer)}; });
        return result;
    }

    publisher::TestServer pub_;
    // The endpoint set here is what an accepted answer carries back (see the first test).
    slsservice::SlsService sls_{{.app_id = 7, .app_key = kAuthAppKey, .endpoint = "https://logs.test"}};
    std::shared_ptr<httpmgr::HttpManager> manager_ = httpmgr::MakeHttpManager();
    std::shared_ptr<tqn::sls::SharedDataSpec> data_spec_ = std::make_shared<tqn::sls::SharedDataSpec>();
    std::shared_ptr<tqn::sls::SharedSLSConf> conf_ = std::make_shared<tqn::sls::SharedSLSConf>();
    tqn::ManualClock clock_;
    // Members initialise in declaration order, so clock_ exists before auth_ is built from it.
    SLSClientAuth auth_{clock_};
    timber::ScopedMemoryTree logs_;
};

TEST_F(SLSClientAuthTest, ReusesAnAcceptedAnswerWithinFiveSecondsOfTheLastRelease) {
    const auto first = Auth();
    ASSERT_TRUE(first && first->ok);
    EXPECT_EQ(first->answer.endpoint, "https://logs.test");
    EXPECT_FALSE(first->answer.security_token.empty());
    EXPECT_EQ(sls_.TokensIssued(), 1u);

    // Each reuse moves the release forward, so 1 s + 4.9 s later the answer is still reused.
    for (const auto step : {std::chrono::milliseconds(1s), std::chrono::milliseconds(4900ms)}) {
        clock_.Advance(step);
        const auto again = Auth();
        ASSERT_TRUE(again && again->ok);
        EXPECT_EQ(again->answer, first->answer);
    }
    EXPECT_EQ(sls_.TokensIssued(), 1u);
    EXPECT_EQ(logs_->count("reuse auth res"), 2u);

    // 5.9 s + 5 s is exactly five seconds after the last release, and that boundary already counts
    // as too old.
    clock_.Advance(5s);  // five seconds exactly: asked again, though the answer has not expired
    const auto fresh = Auth();
    ASSERT_TRUE(fresh && fresh->ok);
    EXPECT_EQ(sls_.TokensIssued(), 2u);
    EXPECT_NE(fresh->answer.access_key_id, first->answer.access_key_id);
}

TEST_F(SLSClientAuthTest, SendsASignedRequestTheServiceAccepts) {
    ASSERT_TRUE(Auth());
    const auto requests = pub_->log().ForPath(slsservice::kTokenPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("User-Agent"), "launcher/v1.0");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["app_id"], 7);
    EXPECT_EQ(body["channel_id"], "self-zaphor-1");
    EXPECT_EQ(body["lang"], "en");
    EXPECT_EQ(body["os_type"], "linux");
    EXPECT_EQ(body["version"], "1.2.3");
    // Sixteen upper-case letters or digits.
    EXPECT_TRUE(std::regex_match(body["nonce_str"].get<std::string>(), std::regex("[0-9A-Z]{16}")));
    // Thirty-two upper-case hex digits, the length of an MD5 digest in hex.
    EXPECT_TRUE(std::regex_match(body["sign"].get<std::string>(), std::regex("[0-9A-F]{32}")));
    EXPECT_EQ(sls_.TokensRefused(), 0u);
}

TEST_F(SLSClientAuthTest, SignsSevenPairsInOrderWithEmptyValuesKept) {
    // The key holds a space to show it becomes %20 in the signed text.
    SLSAuthReq request{7, "", "", "", "NONCE", "linux", "1.0", "k y"};
    // Every byte but letters, digits and "-._~" is encoded, "=" and "&" included.
    const std::string expected = md5_hex(
        "app_id%3D7%26channel_id%3D%26lang%3D%26nonce_str%3DNONCE%26os_type%3Dlinux%26version%3D1.0%26key%"
        "3Dk%20y");
    // md5_hex gives lower case while the signature is upper case, so the expected digest is
    // upper-cased before comparing.
    std::string upper;
    for (const char c : expected)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    EXPECT_EQ(SLSClientAuth::SignatureOf(request), upper);

    // A default request has none of the required values, and signing it is expected to fail before
    // a nonce is drawn.
    SLSAuthReq unsigned_request;
    EXPECT_FALSE(SLSClientAuth::signParams(unsigned_request));
    EXPECT_TRUE(unsigned_request.nonce_str.empty());
    EXPECT_TRUE(SLSClientAuth::signParams(request));
    EXPECT_EQ(request.sign, SLSClientAuth::SignatureOf(request));
}

TEST_F(SLSClientAuthTest, AppIdIsReadLikeTextToInt) {
    const struct {
        const char* text;
        bool requested;
    } cases[] = {{" 7", true},   {"7abc", true}, {"", false},
                 {"abc", false}, {"-7", false},  {"99999999999", false}};
    // The clock moves an hour before each case so no earlier answer can be reused and a token
    // request is counted only when a number was read. Expected readings: a leading space is
    // accepted and trailing letters are ignored. Empty text, letters, a negative sign, and
    // 99999999999 (beyond a 32-bit int) are refused.
    for (const auto& c : cases) {
        data_spec_->Update([&](tqn::sls::DataSpec& s) { s.common.app_id = c.text; });
        clock_.Advance(1h);
        const std::size_t before = pub_->log().Count(slsservice::kTokenPath);
        const auto result = Auth();
        ASSERT_TRUE(result) << c.text;
        EXPECT_EQ(result->ok, c.requested) << c.text;
        EXPECT_EQ(pub_->log().Count(slsservice::kTokenPath), before + (c.requested ? 1 : 0)) << c.text;
    }
    // One log line for each of the four refused cases.
    EXPECT_EQ(logs_->count("invalid auth res"), 4u);
}

TEST_F(SLSClientAuthTest, UnusableAnswersAreRefusedAndNeverReused) {
    // Replaces the service's token route with one that always returns the given JSON body.
    const auto answer_with = [&](const std::string& body) {
        pub_->routes().Add("POST", slsservice::kTokenPath,
                           [body](const publisher::Request&) { return publisher::Response::Json(body); });
    };
    // A wrong type in an early member stops the reading there: no credentials, refused.
    answer_with(R"({"access_key_id":5,"access_key_secret":"s","security_token":"t","endpoint":"e"})");
    auto result = Auth();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    // The answer comes back as a default SLSAuthRes, with nothing from the partly read body.
    EXPECT_EQ(result->answer, SLSAuthRes());

    answer_with(R"({"access_key_id":"i","access_key_secret":"s","endpoint":"e"})");  // no token
    result = Auth();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);

    // Refusals by the service and by the transport end without a callback; the next call asks again.
    answer_with(R"({"error":{"code":40003,"message":"bad signature"}})");
    EXPECT_FALSE(Auth());
    // Drops the fixed-body route and installs the service's own route again.
    pub_->routes().Remove("POST", slsservice::kTokenPath);
    sls_.Install(pub_.server());
    // Only the next token request gets HTTP 500; the one after reaches the service.
    pub_->faults().Set(slsservice::kTokenPath, {.times = 1, .status = 500});
    EXPECT_FALSE(Auth());
    result = Auth();
    ASSERT_TRUE(result && result->ok);
    // Five requests in all: wrong type, missing token, service error, the 500, and the final
    // success.
    EXPECT_EQ(pub_->log().Count(slsservice::kTokenPath), 5u);
}

TEST_F(SLSClientAuthTest, MissingInputsEndQuietly) {
    // An empty host still calls back, with false.
    conf_->Update([](tqn::sls::SLSConf& c) { c.host.clear(); });
    auto result = Auth();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);

    auth_.SetConf({});  // settings gone: no callback
    EXPECT_FALSE(Auth());
    auth_.SetHttpManager({});  // manager gone: no callback, and the permit was never taken
    EXPECT_FALSE(Auth());
    EXPECT_EQ(pub_->log().Count(slsservice::kTokenPath), 0u);

    // Every path above released the permit: a full request still goes through.
    auth_.SetConf(conf_);
    auth_.SetHttpManager(manager_);
    conf_->Update([&](tqn::sls::SLSConf& c) { c.host = pub_.Url(""); });
    result = Auth();
    ASSERT_TRUE(result && result->ok);
}

TEST_F(SLSClientAuthTest, LogLinesCarryNoSecret) {
    const auto result = Auth();
    ASSERT_TRUE(result && result->ok);
    const std::string sign =
        nlohmann::json::parse(pub_->log().ForPath(slsservice::kTokenPath)[0].body)["sign"];
    // The prefixes of the lines that report the auth step.
    EXPECT_TRUE(logs_->contains("sls auth = "));
    EXPECT_TRUE(logs_->contains("authVo = "));
    // None of these may show up in any log line: the app key, the sent signature, or any of the
    // three credential fields.
    for (const std::string& secret : {std::string(kAuthAppKey), sign, result->answer.access_key_secret,
                                      result->answer.security_token, result->answer.access_key_id}) {
        for (const auto& line : logs_->lines())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

}  // namespace
