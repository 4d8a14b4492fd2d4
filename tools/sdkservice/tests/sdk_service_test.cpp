/*
 * Tests SdkService against a real publisher::TestServer through libcurl, covering the user-country
 * answer with a delay and the request count, option-file loading with both accepted and refused
 * inputs, and announcements with the request bodies they record.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <string>

#include "publisher/test_server.h"
#include "sdkservice/sdk_service.h"
#include "testkit/temp_dir.h"

namespace {

// One HTTP result; status stays 0 when the transfer itself fails.
struct Fetched {
    long status = 0;
    std::string body;
    double seconds = 0;
};

// libcurl write callback; returning the full size * count tells curl all bytes were taken.
size_t Append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// GETs url with a 20-second limit and times the whole transfer, including any server-side delay.
Fetched Fetch(const std::string& url) {
    Fetched fetched;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fetched.body);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    const auto begun = std::chrono::steady_clock::now();
    // Reads the response code only on success, so a transport error shows up as status 0.
    if (curl_easy_perform(easy) == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &fetched.status);
    fetched.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    curl_easy_cleanup(easy);
    return fetched;
}

TEST(SdkServiceTest, AnswersTheUserCountryAsSetAndCountsRequests) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    // Only country_code is set; the status 200, code 200 and msg "success" in the expected body
    // come from UserCountryAnswer's defaults.
    sdkservice::SdkService sdk({.user_country = {.country_code = "SG"}});
    sdk.Install(pub.server());

    const Fetched first = Fetch(pub.Url(sdkservice::kUserCountryPath));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"code":200,"data":{"country_code":"SG"},"msg":"success"})");

    // The new answer replaces the old one entirely, so the earlier country_code no longer matters
    // once raw_body is set.
    sdk.SetUserCountry({.status = 404, .raw_body = "not here", .delay = std::chrono::milliseconds(300)});
    const Fetched second = Fetch(pub.Url(sdkservice::kUserCountryPath));
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(second.body, "not here");
    // The 300 ms delay set through SetUserCountry must reach the installed server, so the second
    // fetch takes at least 0.3 s.
    EXPECT_GE(second.seconds, 0.3);
    EXPECT_EQ(sdk.UserCountryRequests(), 2u);
}

TEST(SdkServiceTest, ReadsOptionsFromAFile) {
    testkit::TempDir dir;
    const auto file = dir.path() / "sdk.json";
    // Rewrites the same file for each case and loads it into the given options.
    const auto load = [&](const std::string& text, sdkservice::ServiceOptions& out, std::string& error) {
        testkit::WriteFile(file, text);
        return sdkservice::LoadServiceOptions(file, out, error);
    };
    sdkservice::ServiceOptions options;
    std::string error;
    ASSERT_TRUE(
        load(R"({"user_country":{"status":500,"code":7,"msg":"m","country_code":"DE","delay_ms":25}})",
             options, error))
        << error;
    EXPECT_EQ(options.user_country.status, 500);
    EXPECT_EQ(options.user_country.code, 7);
    EXPECT_EQ(options.user_country.msg, "m");
    EXPECT_EQ(options.user_country.country_code, "DE");
    EXPECT_EQ(options.user_country.delay, std::chrono::milliseconds(25));

    ASSERT_TRUE(
        load(R"({"vornway":{"uat":{"status":201,"body":{"a":1}},"dev":{"body":"x"}},)"
             R"("device_query":{"key_pairs":[{"access_key":"k","sign_secret":"s"}],"bound":{"pc-1":true},)"
             R"("status":202,"raw_body":"r"},)"
             R"("user_agreement":{"status":203,"privacy_url":"p","term_url":"t","raw_body":"b"},)"
             R"("announcement":{"status":204,"body":{"scenario":{}}}})",
             options, error))
        << error;
    EXPECT_EQ(options.vornway.at("uat").status, 201);
    EXPECT_EQ(options.vornway.at("uat").body, R"({"a":1})");
    EXPECT_EQ(options.vornway.at("dev").body, "x");
    ASSERT_EQ(options.device_query.key_pairs.size(), 1u);
    EXPECT_EQ(options.device_query.key_pairs[0].sign_secret, "s");
    EXPECT_TRUE(options.device_query.bound.at("pc-1"));
    EXPECT_EQ(options.device_query.status, 202);
    EXPECT_EQ(options.user_agreement.term_url, "t");
    EXPECT_EQ(options.user_agreement.status, 203);
    EXPECT_EQ(options.announcement.status, 204);
    EXPECT_EQ(options.announcement.body, R"({"scenario":{}})");

    // Covers malformed JSON, a non-object root, an unknown section or member, a wrong type, an
    // out-of-range delay, a non-boolean bound and a key pair missing its secret.
    for (const char* bad : {"[", "[]", R"({"other":{}})", R"({"user_country":{"status":"200"}})",
                            R"({"user_country":{"delay_ms":-1}})", R"({"user_country":{"colour":1}})",
                            R"({"vornway":{"uat":{"body":1}}})", R"({"device_query":{"bound":{"pc-1":1}}})",
                            R"({"device_query":{"key_pairs":[{"access_key":"k"}]}})",
                            R"({"user_agreement":{"term_url":2}})", R"({"announcement":{"body":1}})"}) {
        // Fresh options with a marker value, to show that a failed load writes nothing to out.
        sdkservice::ServiceOptions untouched;
        untouched.user_country.country_code = "KEPT";
        error.clear();
        EXPECT_FALSE(load(bad, untouched, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(untouched.user_country.country_code, "KEPT") << bad;
    }
}

// Checks that each SetAnnouncement takes effect on the next POST and that every request body is
// recorded.
TEST(SdkServiceTest, AnswersTheAnnouncementAsSetAndKeepsTheBodies) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    sdkservice::SdkService sdk({.announcement = {.status = 200, .body = R"({"announcements":{}})"}});
    sdk.Install(pub.server());
    // The second round answers 503 with a non-JSON body, which the service passes through
    // unchanged.
    for (const auto& [status, body] :
         {std::pair{200, std::string(R"({"announcements":{}})")}, std::pair{503, std::string("busy")}}) {
        sdk.SetAnnouncement({.status = status, .body = body});
        std::string answer;
        long code = 0;
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, pub.Url(sdkservice::kAnnouncementPath).c_str());
        // Setting POSTFIELDS makes curl send a POST, which the announcement route requires.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, R"({"lang":"en"})");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
        ASSERT_EQ(curl_easy_perform(easy), CURLE_OK);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_cleanup(easy);
        EXPECT_EQ(code, status);
        EXPECT_EQ(answer, body);
    }
    // Both requests are kept in arrival order, including the one answered 503.
    EXPECT_EQ(sdk.AnnouncementBodies(), (std::vector<std::string>{R"({"lang":"en"})", R"({"lang":"en"})"}));
}

}  // namespace
