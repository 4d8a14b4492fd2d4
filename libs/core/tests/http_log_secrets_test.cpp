// Nothing the HTTP layer writes to the log file carries a secret of a request or an answer, at any level.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "filelog/file_tree.h"
#include "filelog/log_backend.h"
#include "httpmgr/header_presets.h"
#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_manager.h"
#include "lau/sdk_answer_parser.h"
#include "publisher/test_server.h"
#include "testkit/temp_dir.h"
#include "timber/timber.h"

namespace {

namespace fs = std::filesystem;
using publisher::Response;

// Every secret below contains this mark, so one search finds any of them in the file.
constexpr const char* kMark = "S3CR3T";

class RetryOnce : public httpmgr::HttpInterceptor {
public:
    bool shouldRetry(httpmgr::HttpRequestPtr, httpmgr::HttpResponsePtr) override { return retries_-- > 0; }

private:
    int retries_ = 1;
};

TEST(HttpLogSecretsTest, TheLogFileNeverHoldsASecret) {
    testkit::TempDir folder;
    auto tree = std::make_shared<timber::FileTree>();
    tree->setLevelName("verbose");  // levels 1-7, as with the trace switch on
    ASSERT_TRUE(tree->setLogDirPath((folder.path() / "logs").string(), "main_"));
    timber::Forest::instance().plant(tree, "file-tree");

    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    pub->routes().Add("POST", "/api/sdk/sls/token", [](const publisher::Request&) {
        return Response::Json(R"({"access_key_id":"id-S3CR3T-1","access_key_secret":"S3CR3T-2",)"
                              R"("security_token":"S3CR3T-3","endpoint":"e.test","error":{"code":0}})");
    });
    pub->routes().Add("POST", "/v2/api/sdk/account/query_device", [](const publisher::Request&) {
        return Response::Json(R"({"error":{"code":4,"message":"bad sign"},"sign":"S3CR3T-5"})", 500);
    });
    pub->routes().Add("POST", "/upload", [](const publisher::Request&) { return Response::Text("ok"); });

    auto manager = httpmgr::MakeHttpManager();
    manager->setClient(httpmgr::MakeHttpClientCurl());
    manager->addInterceptor(std::make_shared<RetryOnce>());
    httpmgr::SetUserAgentProvider([] { return std::optional<std::string>("1.0.0.1"); });

    // The telemetry token request: the application key and signature in the body, credentials in the answer.
    const auto token = manager->post(pub.Url(""), "/api/sdk/sls/token",
                                     R"({"app_id":7,"key":"S3CR3T-6","sign":"S3CR3T-7","nonce_str":"N"})",
                                     httpmgr::JsonHeaders("agent"), lau::SdkAnswerParser);
    EXPECT_EQ(token.code, 0);
    EXPECT_EQ(token.data["access_key_secret"], "S3CR3T-2");  // the caller still gets it

    // A signed SDK query: secrets in the query, an error answer carrying secrets, retried once.
    auto query =
        manager->MakeRequest(httpmgr::kPost, pub.Url(""),
                             "/v2/api/sdk/account/query_device?access_key=S3CR3T-8&signature=S3CR3T-9"
                             "&timestamp=1",
                             "app_id=7&player_id=pc-1&app_key=S3CR3T-10");
    query->setHeader("Authorization", "Bearer S3CR3T-11");
    EXPECT_EQ(manager->runSyncWrapper(query, httpmgr::FormHeaders, {}).code, 1000004);

    // A form with a token member.
    auto form = manager->MakeRequest(httpmgr::kForm, "", "", "");
    form->multipart_url = pub.Url("/upload");
    form->multipart_data = {{"token", "S3CR3T-12"}, {"name", "n"}};
    EXPECT_EQ(manager->runSyncWrapper(form, {}, {}).code, 0);

    httpmgr::SetUserAgentProvider({});
    timber::Forest::instance().uproot("file-tree");
    timber::LogBackend::shutdown();  // writes everything queued

    std::string text;
    for (const auto& entry : fs::directory_iterator(folder.path() / "logs"))
        text += testkit::ReadFile(entry.path());
    // The exchanges were logged, redacted.
    for (const char* fragment :
         {"POST req => ", "access_key=***&signature=***&timestamp=1", "app_key=***", "\"key\":\"***\"",
          "\"security_token\": \"***\"", "retry => ", "http err => ", "formed key=token, value=***",
          "curl header info Authorization:***", "\"endpoint\":\"e.test\""}) {
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
    }
    EXPECT_EQ(text.find(kMark), std::string::npos) << text;
}

}  // namespace
