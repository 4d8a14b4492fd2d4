// The telemetry reporter's configuration steps and its clients, without the network.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "timber/memory_tree.h"
#include "tqn/conf.h"
#include "tqn/sls/device_tags.h"
#include "tqn/sls/sls_reporter.h"

namespace {

using tqn::sls::DataSpec;
using tqn::sls::MaskMacAddress;
using tqn::sls::SLSClient;
using tqn::sls::SLSReporter;

// Fills the shared configuration the reporter reads. game_id 42 is expected as logstore client-42,
// lang as the tag language, and vorn_env_id as common.env_id. The empty density_dpi is expected to
// replace a screen size already in the data spec.
void SetConf(const std::string& base_url, const std::string& sdk_env = "dev") {
    tqn::Conf::Instance()->Update([&](tqn::Conf& c) {
        c.base_url = base_url;
        c.sdk_env = sdk_env;
        c.app_id = "7";
        c.game_id = "42";
        c.lang = "de";
        c.density_dpi = "";
        c.app_key = "0123456789abcdef0123456789abcdef";
        c.vorn_env_id = "uat";
    });
}

// Init runs in SetUp, so each test starts from an initialised reporter with no Config yet.
class SLSReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetConf("https://sdk.test");
        ASSERT_TRUE(reporter_.Init());
    }

    timber::ScopedMemoryTree logs_;
    SLSReporter reporter_;
};

TEST_F(SLSReporterTest, FirstConfigGivesOnlyTheErrorClientAProducer) {
    ASSERT_TRUE(reporter_.Config({}, ""));
    ASSERT_TRUE(reporter_.errorClient() && reporter_.sdkClient() && reporter_.gameClient());
    EXPECT_TRUE(reporter_.errorClient()->hasProducer());
    EXPECT_EQ(reporter_.errorClient()->logstore(), "client_sdk_error");
    EXPECT_FALSE(reporter_.sdkClient()->hasProducer());
    EXPECT_FALSE(reporter_.gameClient()->hasProducer());
    EXPECT_FALSE(reporter_.gameClient()->logstoreSet());
    // Without a producer, both send calls are expected to return 1 and send nothing.
    EXPECT_EQ(reporter_.gameClient()->sendEvent({}), 1);
    EXPECT_EQ(reporter_.gameClient()->sendLog({}), 1);
    // Reporting still returns true; the send's result 1 only shows up in the log.
    EXPECT_TRUE(reporter_.ReportEvent("launcher_login", "{}"));  // sent nowhere, logged
    EXPECT_TRUE(logs_->contains("add log error 1"));

    // The second Config (the install GUID is known) brings the other two; the error client stays as it was.
    ASSERT_TRUE(reporter_.Config(
        [](std::shared_ptr<tqn::sls::SharedDataSpec> data_spec, std::shared_ptr<tqn::sls::SharedSLSConf>) {
            data_spec->Update([](DataSpec& s) { s.tags.idfa = s.tags.real_idfa = "guid"; });
        },
        "{}"));
    EXPECT_TRUE(reporter_.sdkClient()->hasProducer());
    EXPECT_EQ(reporter_.sdkClient()->logstore(), "client-sdk");
    EXPECT_TRUE(reporter_.gameClient()->hasProducer());
    EXPECT_EQ(reporter_.gameClient()->logstore(), "client-42");
    // The error client's pre-config line appears once across both Config calls, so the second call
    // leaves that client as it was.
    EXPECT_EQ(logs_->count("log_config_pre: logstore=client_sdk_error"), 1u);
    EXPECT_EQ(reporter_.dataSpec()->Get().tags.idfa, "guid");
    // With a producer, the same send that returned 1 before now returns 0.
    EXPECT_EQ(reporter_.gameClient()->sendEvent({}), 0);
}

TEST_F(SLSReporterTest, ATextThatIsNotJsonStillCreatesTheProducers) {
    // Text that does not parse is not logged as a data spec, and producer creation still goes
    // ahead.
    ASSERT_TRUE(reporter_.Config({}, "not json"));
    EXPECT_FALSE(logs_->contains("data_spec_json"));
    EXPECT_TRUE(reporter_.sdkClient()->hasProducer());
    EXPECT_TRUE(reporter_.gameClient()->hasProducer());
}

TEST_F(SLSReporterTest, TextIsMergedIntoTheDataSpecAsAPatch) {
    reporter_.dataSpec()->Update([](DataSpec& s) {
        s.tags.imei = "old";
        s.tags.mac_address = "a4:5e:60:12:34:56";
    });
    // Applied as a merge patch. Null removes a member: imei goes back to the tags' default and
    // source is removed. Members the patch does not name keep their values. The patch's game_id
    // also changes the game logstore.
    ASSERT_TRUE(reporter_.Config({}, R"({"topic":"t2","source":null,"tags":{"imei":null,"game_id":"9"}})"));
    const DataSpec data_spec = reporter_.dataSpec()->Get();
    EXPECT_EQ(data_spec.topic, "t2");
    EXPECT_EQ(data_spec.tags.imei, "");        // removed from the tags object: the tags' default
    EXPECT_EQ(data_spec.tags.language, "de");  // still in the patched form
    EXPECT_EQ(data_spec.tags.game_id, "9");
    EXPECT_EQ(reporter_.gameClient()->logstore(), "client-9");
    EXPECT_TRUE(logs_->contains("data_spec_json: "));
    EXPECT_TRUE(logs_->contains("conf_jsonstr: "));
    // The device record: at debug level, its MAC address masked, the address itself nowhere.
    for (const timber::MemoryRecord& record : logs_->records()) {
        if (record.message.find("data_spec_json: ") != std::string::npos) {
            EXPECT_EQ(record.level, timber::Debug);
            EXPECT_NE(record.message.find("a4:5e:60:**:**:**"), std::string::npos) << record.message;
        }
    }
    EXPECT_FALSE(logs_->contains("12:34:56"));
    EXPECT_EQ(MaskMacAddress(""), "");
    // The last three groups are masked whether the separator is a colon or a dash.
    EXPECT_EQ(MaskMacAddress("A4-5E-60-1F-2B-3C"), "A4-5E-60-**-**-**");
}

TEST_F(SLSReporterTest, ApplyConfCopiesTheSharedConfigurationOnlyWithABaseUrl) {
    reporter_.dataSpec()->Update([](DataSpec& s) { s.tags.density_dpi = "1920x1080"; });
    // Config is expected to copy the conf only when base_url is set. "Prod" here tests that the
    // prod flag needs an exact, case-sensitive match.
    SetConf("https://sdk.test", "Prod");
    ASSERT_TRUE(reporter_.Config({}, ""));
    auto data_spec = reporter_.dataSpec()->Get();
    auto conf = reporter_.conf()->Get();
    EXPECT_FALSE(conf.prod);  // only the exact text "prod"
    EXPECT_EQ(conf.host, "https://sdk.test");
    // The token path is fixed and does not come from the configuration.
    EXPECT_EQ(conf.token_path, "/api/sdk/sls/token");
    EXPECT_EQ(conf.app_key, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(data_spec.tags.density_dpi, "");  // the configuration's, replacing the screen size
    EXPECT_EQ(data_spec.tags.language, "de");
    EXPECT_EQ(data_spec.common.app_id, "7");
    EXPECT_EQ(data_spec.common.env_id, "uat");

    // With base_url empty, the new app_id and "prod" are both expected to be ignored.
    SetConf("", "prod");
    tqn::Conf::Instance()->Update([](tqn::Conf& c) { c.app_id = "8"; });
    ASSERT_TRUE(reporter_.Config({}, ""));
    EXPECT_EQ(reporter_.dataSpec()->Get().common.app_id, "7");
    EXPECT_FALSE(reporter_.conf()->Get().prod);
}

// The callback runs with no lock of the reporter held: it may configure the reporter again. Run on a thread
// of its own, so a reporter that deadlocks fails the test instead of hanging it (the reporter is then left
// behind, never destroyed).
TEST(SLSReporterCallbackTest, TheCallbackMayCallConfigAgain) {
    SetConf("https://sdk.test");
    // Allocated on the heap so that, if the thread hangs, the test can return without destroying
    // an object that thread still uses.
    auto* reporter = new SLSReporter;
    ASSERT_TRUE(reporter->Init());
    // The promise is shared so the detached thread keeps it alive even after the test has
    // returned.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> configured = done->get_future();
    std::thread([reporter, done] {
        bool inner = false;
        const bool ok = reporter->Config(
            [reporter, &inner](std::shared_ptr<tqn::sls::SharedDataSpec>,
                               std::shared_ptr<tqn::sls::SharedSLSConf>) {
                // The nested Config runs inside the outer Config's callback, the re-entry under
                // test.
                inner = reporter->Config({}, "{}");
            },
            "{}");
        done->set_value(ok && inner);
    }).detach();
    // Thirty seconds is far longer than a working Config needs; reaching it means the thread is
    // stuck.
    ASSERT_EQ(configured.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "Config held a lock while its callback ran";
    EXPECT_TRUE(configured.get());
    EXPECT_TRUE(reporter->gameClient()->hasProducer());
    delete reporter;
}

TEST(SLSReporterLifeTest, ClientsOutsideASharedPointerAndAfterTheirEnd) {
    SLSClient loose;
    testing::internal::CaptureStderr();
    // A client that is not owned by a shared pointer is expected to report an exception on stderr
    // and leave its senders unbound.
    loose.BindSenders();
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Exception: ", 0), 0u);
    EXPECT_FALSE(loose.sendEvent);

    auto client = std::make_shared<SLSClient>();
    client->BindSenders();
    const auto send = client->sendEvent;
    client.reset();
    // A sender copied before its client was destroyed is expected to return 1 rather than use the
    // destroyed client.
    EXPECT_EQ(send({}), 1);

    SLSReporter never_initialised;
    // Config on a reporter that was never initialised still returns true, but it creates no
    // clients and reporting fails.
    EXPECT_TRUE(never_initialised.Config({}, "{}"));
    EXPECT_FALSE(never_initialised.ReportEvent("x", "y"));
    EXPECT_FALSE(never_initialised.errorClient());
}

}  // namespace
