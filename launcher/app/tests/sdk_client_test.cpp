// The SDK API client and the start-up delegate against the publisher's SDK routes over HTTPS.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/api_mgr.h"
#include "app/app_delegate.h"
#include "app/deployment_endpoints.h"
#include "app/launcher_option.h"
#include "app_test_support.h"
#include "filelog/env_id_provider.h"
#include "publisher/test_server.h"
#include "pulib/strings.h"
#include "sdkservice/sdk_service.h"
#include "store/launcher_init_mgr.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/forest.h"
#include "timber/memory_tree.h"
#include "tqn/conf.h"
#include "tqn/guid.h"
#include "tqn/sls/sls_reporter.h"
#include "tqn/utils/thread_pool.h"

namespace {

using namespace std::chrono_literals;

// Fixed credentials placed in the product config; later tests check none of them appears in a log
// line.
constexpr const char* kClientAccess = "0123456789abcdef0123456789abcdef";
constexpr const char* kClientSecret = "fedcba9876543210fedcba9876543210";
constexpr const char* kAppKey = "00112233445566778899aabbccddeeff";
// Also names the route the vornway answer is served on and the last folder of the log directory.
constexpr const char* kEnvId = "uat1";

// Waits until done() holds; false after the time-out.
bool WaitForAnswer(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return testkit::WaitUntil(done, {}, timeout);
}

// Every call of a device callback, in order, with the thread it ran on.
struct DeviceCalls {
    // query tells the calls of one test apart; thread shows where the callback ran.
    struct Call {
        int query;
        bool ok;
        bool bound;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Call> calls;

    lau::ApiMgr::DeviceCallback For(int query) {
        // Captures this, so the DeviceCalls must outlive every callback handed out, as it does in
        // the loop test where the ApiMgr dies first.
        return [this, query](bool ok, bool bound) {
            std::lock_guard lock(mutex);
            calls.push_back({query, ok, bound, std::this_thread::get_id()});
        };
    }
    std::vector<Call> Get() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class SdkClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing below works if the TLS test server failed to start.
        ASSERT_TRUE(pub_.ok());
        sdk_.Install(pub_.server());
        // Read in binary so the CA bytes are copied unchanged into the program's certificate file.
        std::ifstream ca(pub_.ca_file(), std::ios::binary);
        program_.Write("resource/cer/cacert.pem",
                       std::string((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>()));
        // Read through VANTOR_MACHINE_ID_FILE, so MachineGuid gives the same value for the whole
        // test.
        testkit::WriteFile(dir_.path() / "machine-id", "0123456789abcdef0123456789abcdef\n");
        app_test::SetVersionFile(std::string(R"({"version":"1.2.3","version_code":3,"vorn_env_id":")") +
                                 kEnvId + R"("})");
        app_test::SetProductConfig(
            std::string(R"({"app_name":"V","app_id":"1001","game_id":"9","exe_name":"g",)") +
            R"("user_agreement":"https://init.test/terms",)" +
            R"("privacy_agreement":"https://init.test/privacy",)" + R"("nonprod_app_key":")" + kAppKey +
            R"(","nonprod_access_key":")" + kClientAccess + R"(","nonprod_sign_secret":")" + kClientSecret +
            R"("})");
        CLauncherInitMgr::GetInstance().SetUserAgreement("https://init.test/terms");
        CLauncherInitMgr::GetInstance().SetPrivacyAgreement("https://init.test/privacy");
        // Defaults again, so no Conf value leaks from an earlier test.
        tqn::Conf::Instance()->Set(tqn::Conf{});
        device_ = "pc-" + tqn::MachineGuid();
        // Guards against an empty machine GUID, which would leave only the prefix.
        ASSERT_NE(device_, "pc-");
        // Default service answer: the client's key pair is known and this device is bound.
        sdk_.SetDeviceQuery({.key_pairs = {{kClientAccess, kClientSecret}}, .bound = {{device_, true}}});
        // Becomes the User-Agent of device queries, as the signing test checks.
        options_->SetFileVersion("1.2.3.4");
        api_->SetLauncherOption(options_);
    }

    void PointConfAtPublisher(const std::string& app_id = "1001") {
        tqn::Conf::Instance()->Update([&](tqn::Conf& c) {
            c.base_url = pub_.Url("");
            // Default 1001 matches the product config's app_id.
            c.app_id = app_id;
            c.vorn_env_id = kEnvId;
        });
    }

    app_test::ProgramDir program_;
    testkit::TempDir dir_;
    // Members initialize in declaration order, so dir_ must stay above these environment overrides
    // that read it.
    testkit::ScopedEnv registry_{"VANTOR_REGISTRY_DIR", dir_.Sub("registry")};
    testkit::ScopedEnv machine_id_{"VANTOR_MACHINE_ID_FILE", dir_.Sub("machine-id")};
    testkit::ScopedEnv home_{"HOME", dir_.Sub("home")};
    // TLS on, so the client really talks HTTPS.
    publisher::TestServer pub_{{.tls = true}};
    sdkservice::SdkService sdk_;
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_ =
        std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    std::unique_ptr<lau::ApiMgr> api_ = std::make_unique<lau::ApiMgr>();
    std::string device_;
};

TEST_F(SdkClientTest, DeviceQueryCallsBackExactlyOnceOnEveryPath) {
    struct Case {
        const char* name;
        sdkservice::DeviceQueryOptions service;
        bool ok;
        bool bound;
    };
    const std::vector<Case> cases = {
        {"bound", {.key_pairs = {{kClientAccess, kClientSecret}}, .bound = {{device_, true}}}, true, true},
        {"not bound",
         {.key_pairs = {{kClientAccess, kClientSecret}}, .bound = {{"pc-other", true}}},
         true,
         false},
        {"status 500",
         {.key_pairs = {{kClientAccess, kClientSecret}}, .status = 500, .raw_body = "{}"},
         false,
         false},
        {"not JSON", {.key_pairs = {{kClientAccess, kClientSecret}}, .raw_body = "<html>"}, false, false},
        {"no is_binded",
         {.key_pairs = {{kClientAccess, kClientSecret}}, .raw_body = R"({"data":{"bound":true}})"},
         false,
         false},
        {"is_binded not a boolean",
         {.key_pairs = {{kClientAccess, kClientSecret}}, .raw_body = R"({"data":{"is_binded":"true"}})"},
         false,
         false},
        {"signed with another pair",
         {.key_pairs = {{kClientAccess, kAppKey}}, .bound = {{device_, true}}},
         false,
         false},
    };
    PointConfAtPublisher();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk_.SetDeviceQuery(c.service);
        // Counted per case because the service keeps records across cases.
        const std::size_t before = sdk_.DeviceQueries().size();
        DeviceCalls calls;
        {
            // A fresh ApiMgr per case so each case starts with its own worker.
            lau::ApiMgr api;
            api.SetLauncherOption(options_);
            api.QueryDevice(calls.For(1));
            ASSERT_TRUE(WaitForAnswer([&] { return !calls.Get().empty(); }));
        }  // the worker is joined here: no late second call can follow
        const auto got = calls.Get();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].ok, c.ok);
        EXPECT_EQ(got[0].bound, c.bound);
        // Exactly one request per query, even when the answer is rejected.
        EXPECT_EQ(sdk_.DeviceQueries().size(), before + 1);
    }
}

TEST_F(SdkClientTest, DeviceQueryIsSignedFormEncodedAndCarriesTheFileVersion) {
    // An app id with & and = checks that form encoding keeps it one field.
    PointConfAtPublisher("10&x=2");
    DeviceCalls calls;
    api_->QueryDevice(calls.For(1));
    ASSERT_TRUE(WaitForAnswer([&] { return calls.Get().size() == 1; }));
    const auto queries = sdk_.DeviceQueries();
    ASSERT_EQ(queries.size(), 1u);
    const sdkservice::DeviceQueryRecord& q = queries[0];
    EXPECT_TRUE(q.signature_ok) << "the signature is taken over the raw app id";
    // Exactly these two fields, with the app id decoded back to its raw text.
    EXPECT_EQ(q.form, (std::map<std::string, std::string>{{"app_id", "10&x=2"}, {"player_id", device_}}));
    EXPECT_EQ(q.access_key, kClientAccess);
    EXPECT_EQ(q.user_agent, "1.2.3.4");
    EXPECT_EQ(q.content_type, "application/x-www-form-urlencoded");
}

TEST_F(SdkClientTest, DeviceQueriesRunInOrderOnOneWorker) {
    PointConfAtPublisher();
    DeviceCalls calls;
    api_->QueryDevice(calls.For(1));
    api_->QueryDevice(calls.For(2));
    ASSERT_TRUE(WaitForAnswer([&] { return calls.Get().size() == 2; }));
    const auto got = calls.Get();
    EXPECT_EQ(got[0].query, 1);
    EXPECT_EQ(got[1].query, 2);
    // Both ran on the same worker thread, not on the caller.
    EXPECT_EQ(got[0].thread, got[1].thread);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(got[0].ok && got[0].bound && got[1].ok && got[1].bound);
}

TEST_F(SdkClientTest, DeviceQueryWithoutManagerOrAddressFailsAtOnce) {
    DeviceCalls calls;
    // Conf has no base URL yet, so this query cannot be sent.
    api_->QueryDevice(calls.For(1));  // no SDK address yet
    PointConfAtPublisher();
    api_->SetHttpManager(nullptr);
    api_->QueryDevice(calls.For(2));
    // Read without waiting: both failures are expected to call back synchronously on the calling
    // thread.
    const auto got = calls.Get();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& call : got) {
        EXPECT_FALSE(call.ok);
        EXPECT_FALSE(call.bound);
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
    // Neither call reached the server.
    EXPECT_TRUE(sdk_.DeviceQueries().empty());
}

// OnLaunch over the publisher as gateway and SDK host.
class AppDelegateTest : public SdkClientTest {
protected:
    void SetUp() override {
        SdkClientTest::SetUp();
        // All three gateway addresses lead to the test server.
        endpoints_.gateway = {pub_.Url(""), pub_.Url(""), pub_.Url("")};
        options_->SetLanguage("en");
        options_->SetGid("gid-1");
    }
    void TearDown() override {
        delegate_->Shutdown();
        // Restores the log threshold that tests lower to 1.
        timber::Forest::instance().setThreshold(threshold_);
    }
    void SetVornway(const std::string& body, int status = 200) { sdk_.SetVornway(kEnvId, {status, body}); }
    // A complete vornway answer whose SDK host and server list point at the test server; app_info
    // can be swapped to test bad ids.
    std::string Full(const std::string& app_info = R"({"app_id":"2002","game_id":"77"})") {
        return R"({"base_url":{"sdk":")" + pub_.Url("") + R"(","sdk_server_list":[")" + pub_.Url("") +
               R"("],"dap_report":"https://dap.test"},"app_info":)" + app_info + "}";
    }

    GAMELAUNCHER::DeploymentEndpoints endpoints_;
    // Depends on api_ and endpoints_, which are initialized before it by declaration order.
    std::shared_ptr<lau::AppDelegate> delegate_ = std::make_shared<lau::AppDelegate>(api_.get(), &endpoints_);
    // Captured at construction so TearDown can put it back.
    int threshold_ = timber::Forest::instance().threshold();
};

TEST_F(AppDelegateTest, VornwayAnswersDecideWhatStartUpTakes) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string base_url;  // tqn::Conf base_url afterwards
        std::string app_id;
        std::string dap;
        bool finished;  // OnLaunch ran to its end (the reporter exists)
        const char* line;
    };
    const std::string pub = pub_.Url("");
    const std::vector<Case> cases = {
        {"full", Full(), 200, pub, "2002", "https://dap.test", true, "vorn_svr = "},
        {"without sdk_server_list", R"({"base_url":{"sdk":")" + pub + R"("}})", 200, "", "1001", "", true,
         nullptr},
        {"only dap_report", R"({"base_url":{"dap_report":"https://dap.test"}})", 200, "", "1001",
         "https://dap.test", true, "[vornway] adjwrap svr = https://dap.test"},
        {"numeric ids", Full(R"({"app_id":2002})"), 200, "", "1001", "https://dap.test", false,
         "type must be string"},
        {"status 500", Full(), 500, "", "1001", "", true, "vornway request failed"},
        {"http sdk", R"({"base_url":{"sdk":"http://127.0.0.1:1","sdk_server_list":[]}})", 200, "", "1001", "",
         true, "sdk address is not an https URL with a host"},
    };
    // Level 1 lets the checked lines reach the memory log.
    timber::Forest::instance().setThreshold(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty Conf.
        tqn::Conf::Instance()->Set(tqn::Conf{});
        SetVornway(c.body, c.status);
        const std::size_t agreements = sdk_.UserAgreementBodies().size();
        auto delegate = std::make_shared<lau::AppDelegate>(api_.get(), &endpoints_);
        timber::ScopedMemoryTree logs;
        delegate->OnLaunch(options_);
        const tqn::Conf conf = tqn::Conf::Instance()->Get();
        EXPECT_EQ(conf.base_url, c.base_url);
        EXPECT_EQ(conf.app_id, c.app_id);
        EXPECT_EQ(conf.dap_report_url, c.dap);
        EXPECT_EQ(delegate->reporter() != nullptr, c.finished);
        // The agreement is refreshed only when a base URL was applied: one more body for full,
        // none otherwise.
        EXPECT_EQ(sdk_.UserAgreementBodies().size(), agreements + (c.base_url.empty() ? 0 : 1));
        if (c.line != nullptr) {
            EXPECT_TRUE(logs->contains(c.line)) << c.line;
        }
        delegate->Shutdown();
    }
}

TEST_F(AppDelegateTest, OnLaunchFillsConfResolvesTheGuidAndRefreshesTheAgreementWithoutLoggingSecrets) {
    SetVornway(Full());
    // An empty term URL in the answer must not replace the one already held.
    sdk_.SetUserAgreement({.privacy_url = "https://pub.test/privacy", .term_url = ""});
    timber::Forest::instance().setThreshold(1);
    timber::ScopedMemoryTree logs;
    delegate_->OnLaunch(options_);

    const tqn::Conf conf = tqn::Conf::Instance()->Get();
    EXPECT_EQ(conf.vornway_base_url, pub_.Url(""));
    EXPECT_EQ(conf.app_key, kAppKey);
    // Built from the version file's 1.2.3.
    EXPECT_EQ(conf.user_agent, "launcher/v1.2.3");
    EXPECT_EQ(conf.lang, "en");
    EXPECT_EQ(conf.gid, "gid-1");
    EXPECT_EQ(conf.game_id, "77");

    // The app id from app_info, 2002, goes out as a JSON number with the env id.
    EXPECT_EQ(sdk_.UserAgreementBodies(), std::vector<std::string>{R"({"app_id":2002,"env_id":"uat1"})"});
    EXPECT_EQ(CLauncherInitMgr::GetInstance().GetPrivacyAgreement(), "https://pub.test/privacy");
    EXPECT_EQ(CLauncherInitMgr::GetInstance().GetUserAgreement(), "https://init.test/terms");

    // The bound machine keeps its machine GUID, which reaches tqn::Conf and the reporter's tags.
    ASSERT_TRUE(WaitForAnswer([] { return !tqn::Conf::Instance()->Get().idfa.empty(); }));
    const std::string guid = tqn::MachineGuid();
    EXPECT_EQ(tqn::Conf::Instance()->Get().idfa, guid);
    ASSERT_TRUE(delegate_->reporter());
    const auto tags = delegate_->reporter()->dataSpec()->Get().tags;
    EXPECT_EQ(tags.idfa, guid);
    EXPECT_EQ(tags.real_idfa, guid);
    ASSERT_EQ(sdk_.DeviceQueries().size(), 1u);
    EXPECT_TRUE(sdk_.DeviceQueries()[0].signature_ok);

    // No log line may carry a 32-hex-digit signature or any key.
    const std::regex signature("signature=[0-9a-f]{32}");
    for (const std::string& line : logs->lines()) {
        for (const char* secret : {kClientAccess, kClientSecret, kAppKey})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_FALSE(std::regex_search(line, signature)) << line;
    }
}

TEST_F(AppDelegateTest, TheVornwayRequestCarriesTheStartUpTimeOutAndTheClientKeepsItsOwn) {
    SetVornway(Full());
    const std::int32_t usual = api_->httpManager()->timeout();
    // The usual time-out must exceed the start-up one, or the restore check proves nothing.
    ASSERT_GT(usual, lau::AppDelegate::kVornwayTimeoutSeconds);
    // A numeric id makes the answer handler throw inside the request: the time-out is put back all the same.
    for (const std::string& body : {Full(), Full(R"({"app_id":2002})")}) {
        SetVornway(body);
        timber::Forest::instance().setThreshold(1);
        timber::ScopedMemoryTree logs;
        delegate_->OnLaunch(options_);
        // The vornway request is expected with the start-up time-out for connecting and twice it
        // for the operation.
        const std::string bound =
            "conn_timeout=" + std::to_string(lau::AppDelegate::kVornwayTimeoutSeconds) +
            ", oper_timeout=" + std::to_string(2 * lau::AppDelegate::kVornwayTimeoutSeconds);
        bool seen = false;
        for (const std::string& line : logs->lines()) {
            seen = seen || (line.find("/vorn/vornway/") != std::string::npos &&
                            line.find(bound) != std::string::npos);
        }
        EXPECT_TRUE(seen) << body;
        // The manager's own time-out is back after both the normal and the throwing answer.
        EXPECT_EQ(api_->httpManager()->timeout(), usual) << body;
    }
}

TEST_F(AppDelegateTest, UserAgreementBodyKeepsTheAppIdAsData) {
    // Plain digits become a JSON number; empty, leading zero, non-digits and a value one above the
    // largest 64-bit unsigned number stay quoted strings, with quotes escaped.
    EXPECT_EQ(lau::UserAgreementBody("2002", "e"), R"({"app_id":2002,"env_id":"e"})");
    EXPECT_EQ(lau::UserAgreementBody("0", "e"), R"({"app_id":0,"env_id":"e"})");
    EXPECT_EQ(lau::UserAgreementBody("", "e"), R"({"app_id":"","env_id":"e"})");
    EXPECT_EQ(lau::UserAgreementBody("007", "e"), R"({"app_id":"007","env_id":"e"})");
    EXPECT_EQ(lau::UserAgreementBody("1,\"x\":1", "e\""), R"({"app_id":"1,\"x\":1","env_id":"e\""})");
    EXPECT_EQ(lau::UserAgreementBody("18446744073709551616", "e"),
              R"({"app_id":"18446744073709551616","env_id":"e"})");
}

TEST_F(AppDelegateTest, OnInitAndShutdownTwice) {
    // The version store hands itself over only from a real Init; the id is all the log set-up reads.
    struct EnvId : timber::IEnvIdProvider {
        std::string vornEnvId() const override { return kEnvId; }
    };
    timber::SetEnvIdProvider(std::make_shared<EnvId>());
    // One worker thread; the manager is expected to keep only a weak reference to it.
    auto pool = std::make_shared<tqn::utils::ThreadPool>(1);
    EXPECT_TRUE(delegate_->OnInit(options_, pool));
    // Cleared right after OnInit so no later test sees this provider.
    timber::SetEnvIdProvider(nullptr);
    ASSERT_TRUE(delegate_->httpManager());
    EXPECT_EQ(delegate_->httpManager()->threadPool().lock(), pool);
    EXPECT_EQ(tqn::Conf::Instance()->Get().vorn_env_id, kEnvId);
    // The log directory is HOME/.vantor/launcher/ followed by the env id.
    EXPECT_EQ(options_->GetLogDir(), PULIB::Utf8ToWide(dir_.Sub("home")) + L"/.vantor/launcher/uat1/");
    delegate_->Shutdown();
    // Shutdown drops the HTTP manager and removes every log tree.
    EXPECT_FALSE(delegate_->httpManager());
    EXPECT_EQ(timber::Forest::instance().treeCount(), 0u);
    // A second Shutdown, and one on a delegate that never ran OnInit, must both be harmless.
    delegate_->Shutdown();
    std::make_shared<lau::AppDelegate>()->Shutdown();
}

}  // namespace
