// Telemetry from the reporter to the log service: the publisher's token and log services over HTTPS with
// its test CA as the program's CA bundle, the kit in between.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core_test/telemetry_test_base.h"
#include "filelog/file_tree.h"
#include "filelog/log_backend.h"
#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_manager.h"
#include "publisher/test_server.h"
#include "slsservice/sls_service.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "timber/timber.h"
#include "tqn/conf.h"
#include "tqn/sls/sls_client_auth.h"
#include "tqn/sls/sls_reporter.h"

namespace {

using namespace std::chrono_literals;
using tqn::sls::SLSClientAuth;
// Upper bound for each wait on the log service or the log lines. The service answers from its own
// threads, so a slow run waits up to this long and then fails its assertion rather than hanging.
constexpr auto kEndToEndWait = 30s;

// Keeps the keys in arrival order, duplicates included, so a test can compare the whole order with
// one vector.
std::vector<std::string> Keys(const std::vector<logkit::Pair>& pairs) {
    std::vector<std::string> keys;
    for (const auto& pair : pairs)
        keys.push_back(pair.first);
    return keys;
}

// Turns the pairs into a map for lookup by key. Order is lost, and on a duplicate key the range
// constructor keeps the first pair.
std::map<std::string, std::string> Map(const std::vector<logkit::Pair>& pairs) {
    return {pairs.begin(), pairs.end()};
}

// The fixture gives the base app id 7 and two logstore names. The second test finds the SDK and
// error batches under these names, not under the names the clients start with.
class TelemetryEndToEndTest : public core_test::TelemetryTestBase {
protected:
    TelemetryEndToEndTest()
        : TelemetryTestBase({.app_id = 7,
                             .app_key = kAppKey,
                             .logstore = "client-sdk-2",
                             .sdk_error_logstore = "client_sdk_error_2"}) {}

    // The base SetUp runs first, and then the shared Conf is filled in. The tests expect these
    // values back in pairs and tags: "7" as app_id and game_id, "1.2.3" as sdk_version, "uat" as
    // env_id in SDK pairs, and "gm-1" as gm_openid.
    void SetUp() override {
        TelemetryTestBase::SetUp();
        tqn::Conf::Instance()->Update([&](tqn::Conf& c) {
            c.app_id = "7";
            c.game_id = "7";
            c.sdk_env = "dev";
            c.user_agent = "launcher/v1.0";
            c.os = "linux";
            c.lang = "en";
            c.sdk_version = "1.2.3";
            c.vorn_env_id = "uat";
            c.gm_openid = "gm-1";
        });
    }

    // As the start-up delegate does it: Init, the HTTP manager, Config with nothing, Config once the
    // install GUID is known.
    void StartReporter() {
        reporter_ = std::make_shared<tqn::sls::SLSReporter>();
        // ASSERT_TRUE in a void helper returns only from the helper. A failed Init still lets the
        // calling test run on, so it also fails at its later steps.
        ASSERT_TRUE(reporter_->Init());
        reporter_->SetHttpManager(manager_);
        reporter_->Config({}, "");
        // The second Config only sets idfa and real_idfa. Clients made before it keep tags without
        // the GUID, which the second test checks on the error client.
        reporter_->Config(
            [](std::shared_ptr<tqn::sls::SharedDataSpec> data_spec,
               std::shared_ptr<tqn::sls::SharedSLSConf>) {
                data_spec->Update([](tqn::sls::DataSpec& s) { s.tags.idfa = s.tags.real_idfa = "guid-1"; });
            },
            "{}");
    }

    // Holds log lines in memory. The tests can then wait for and count messages without reading
    // files.
    timber::ScopedMemoryTree logs_;
};

TEST_F(TelemetryEndToEndTest, AnEventReachesTheLogServiceWithEveryPairAndTagAndNoSecretIsLogged) {
    testkit::TempDir log_folder;
    auto file_tree = std::make_shared<timber::FileTree>();
    // Verbose level so that every message reaches the file. The secret scan at the end then covers
    // all output.
    file_tree->setLevelName("verbose");
    ASSERT_TRUE(file_tree->setLogDirPath((log_folder.path() / "logs").string(), "main_"));
    // Planted under "file-tree", and uprooted under the same name before the files are read.
    timber::Forest::instance().plant(file_tree, "file-tree");

    StartReporter();
    // The extend value holds a real newline. custom_content must still come back byte for byte.
    const std::string content = "{\"action\":\"page_launch\",\"extend\":\"a\nb\"}";
    // The name has a literal backslash-n and a tab. The expected event_name "launcher_login page
    // one" shows that each becomes a space.
    ASSERT_TRUE(reporter_->ReportEvent("launcher_login\\npage\tone", content));
    reporter_->Flush();
    ASSERT_TRUE(sls_.WaitForBatches(1, kEndToEndWait));
    // The batch can arrive before the reporter logs its success, so the test waits for that line
    // too before counting log lines.
    ASSERT_TRUE(logs_->waitFor("send success, config : client-7", kEndToEndWait));

    const auto batch = sls_.Batches().at(0);
    // The game event goes to "client-7", not to the fixture's "client-sdk-2".
    EXPECT_EQ(batch.logstore, "client-7");
    EXPECT_EQ(batch.project, "vantor");
    EXPECT_EQ(batch.group.topic, "qor");
    EXPECT_EQ(batch.group.source, "");
    // All 28 tags of the DataSpec record, in key order, empty ones too.
    const auto tag_keys = Keys(batch.group.tags);
    ASSERT_EQ(tag_keys.size(), 28u);
    EXPECT_TRUE(std::is_sorted(tag_keys.begin(), tag_keys.end()));
    EXPECT_EQ(tag_keys.front(), "app_version");
    EXPECT_EQ(tag_keys.back(), "real_package_name");
    const auto tags = Map(batch.group.tags);
    EXPECT_EQ(tags.at("idfa"), "guid-1");
    EXPECT_EQ(tags.at("real_idfa"), "guid-1");
    EXPECT_EQ(tags.at("game_id"), "7");
    EXPECT_EQ(tags.at("logger_sdk_version"), "1.2.3");
    EXPECT_EQ(tags.at("imei"), "");

    ASSERT_EQ(batch.group.logs.size(), 1u);
    const auto& pairs = batch.group.logs[0].contents;
    EXPECT_EQ(Keys(pairs),
              (std::vector<std::string>{"seq_id", "app_id", "open_id", "role_id", "server_id", "gm_openid",
                                        "event_time", "event_name", "custom_content", "sdk_version"}));
    const auto values = Map(pairs);
    // The pattern allows uppercase hex digits in every group except the third, which must be
    // lowercase.
    EXPECT_TRUE(std::regex_match(values.at("seq_id"),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    // Date and time with second precision, with no zone or fraction.
    EXPECT_TRUE(std::regex_match(values.at("event_time"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(values.at("event_name"), "launcher_login page one");
    EXPECT_EQ(values.at("custom_content"), content);
    EXPECT_EQ(values.at("app_id"), "7");
    EXPECT_EQ(values.at("gm_openid"), "gm-1");
    EXPECT_EQ(values.at("sdk_version"), "1.2.3");
    EXPECT_EQ(values.at("open_id"), "");

    // The first upload was refused for want of credentials; one signed token request, accepted, fixed it.
    EXPECT_EQ(logs_->count("send fail, config : client-7, result : 4"), 1u);
    EXPECT_EQ(sls_.TokensIssued(), 1u);
    EXPECT_EQ(sls_.TokensRefused(), 0u);
    const auto token_requests = pub_->log().ForPath(slsservice::kTokenPath);
    ASSERT_EQ(token_requests.size(), 1u);
    // The sign is taken from the token request body so the scan below can show that it was never
    // logged.
    const std::string sign = nlohmann::json::parse(token_requests[0].body)["sign"];

    std::optional<tqn::sls::SLSAuthRes> credentials;  // the cached answer, reused on the frozen clock
    SLSClientAuth::Instance()->auth([&](bool ok, tqn::sls::SLSAuthRes answer) {
        if (ok)
            credentials = answer;
    });
    // The callback must already have run when auth returns, or credentials is still empty here.
    ASSERT_TRUE(credentials);

    // The reporter, the file tree and then the backend are all ended first, so no writer is active
    // while the files are read.
    reporter_.reset();
    timber::Forest::instance().uproot("file-tree");
    timber::LogBackend::shutdown();
    std::string text;
    // Reads every file in the folder, whatever its name, so the scan covers all rotated or
    // prefixed files.
    for (const auto& entry : std::filesystem::directory_iterator(log_folder.path() / "logs"))
        text += testkit::ReadFile(entry.path());
    for (const char* expected :
         {"sls auth = ", "authVo = ", "send success, config : client-7", "\"key\":\"***\""})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    // None of the five secrets may appear anywhere in the log text.
    for (const std::string& secret : {std::string(kAppKey), sign, credentials->access_key_id,
                                      credentials->access_key_secret, credentials->security_token}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(TelemetryEndToEndTest, EachKindSendsToItsOwnLogstoreWithOneTokenRequest) {
    StartReporter();
    // The first field is the log level ("3" comes back as log_level for the SDK client). The
    // fourth is the event name.
    ASSERT_EQ(reporter_->errorClient()->sendLog({"5", "s1", "t1", "error_event", "c1"}), 0);
    ASSERT_EQ(reporter_->sdkClient()->sendLog({"3", "s2", "t2", "sdk_event", "c2"}), 0);
    ASSERT_EQ(reporter_->gameClient()->sendEvent({}), 0);  // an empty record still has its ten pairs
    reporter_->Flush();
    ASSERT_TRUE(sls_.WaitForBatches(3, kEndToEndWait));

    std::map<std::string, slsservice::ReceivedBatch> by_logstore;
    // The map is keyed by logstore, and a repeat would overwrite an entry. A size of 3 therefore
    // proves three distinct logstores.
    for (const auto& batch : sls_.Batches())
        by_logstore[batch.logstore] = batch;
    ASSERT_EQ(by_logstore.size(), 3u);
    // After the refresh the error and SDK clients take the answer's logstores; the game client keeps its own.
    const auto& error = by_logstore.at("client_sdk_error_2");
    const auto& sdk = by_logstore.at("client-sdk-2");
    const auto& game = by_logstore.at("client-7");

    // SDK pairs carry twelve keys, including env_id and log_level, which game pairs lack.
    // sdk_version comes before event_time here, but after custom_content in game pairs.
    EXPECT_EQ(Keys(sdk.group.logs.at(0).contents),
              (std::vector<std::string>{"seq_id", "app_id", "open_id", "role_id", "server_id", "gm_openid",
                                        "env_id", "sdk_version", "event_time", "event_name", "custom_content",
                                        "log_level"}));
    EXPECT_EQ(Map(sdk.group.logs[0].contents).at("env_id"), "uat");
    EXPECT_EQ(Map(sdk.group.logs[0].contents).at("log_level"), "3");
    EXPECT_EQ(Map(error.group.logs.at(0).contents).at("event_name"), "error_event");

    const auto game_pairs = Map(game.group.logs.at(0).contents);
    // Every one of the ten keys is present, with an empty value where the record set nothing. Only
    // app_id is filled in from Conf.
    EXPECT_EQ(game_pairs.size(), 10u);
    EXPECT_EQ(game_pairs.at("seq_id"), "");
    EXPECT_EQ(game_pairs.at("custom_content"), "");
    EXPECT_EQ(game_pairs.at("app_id"), "7");

    // Tags are taken when a producer is made: the error client's came before the install GUID.
    EXPECT_EQ(Map(error.group.tags).at("idfa"), "");
    EXPECT_EQ(Map(game.group.tags).at("idfa"), "guid-1");

    // Three producers were refused at about the same time; the permit let one ask, the others reused.
    EXPECT_EQ(sls_.TokensIssued(), 1u);
}

TEST_F(TelemetryEndToEndTest, RevokedCredentialsAreRenewedOnceTheReuseWindowHasPassed) {
    StartReporter();
    ASSERT_TRUE(reporter_->ReportEvent("first", "{}"));
    reporter_->Flush();
    ASSERT_TRUE(sls_.WaitForBatches(1, kEndToEndWait));

    // The next upload is now refused. Advancing the frozen clock by 6s moves past the reuse
    // window, so the refusal leads to a new token request instead of the cached answer.
    sls_.RevokeCredentials();
    clock_.Advance(6s);
    ASSERT_TRUE(reporter_->ReportEvent("second", "{}"));
    reporter_->Flush();
    ASSERT_TRUE(sls_.WaitForBatches(2, kEndToEndWait));

    EXPECT_EQ(sls_.UploadsRefused(), 1u);  // the log service said 401 once
    // One token at start-up and one after the revocation.
    EXPECT_EQ(sls_.TokensIssued(), 2u);
    EXPECT_EQ(Map(sls_.Batches()[1].group.logs.at(0).contents).at("event_name"), "second");
}

}  // namespace
