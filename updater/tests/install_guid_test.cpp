// The updater's install GUID over the SDK service's device query: stored values, the answers' cases and
// the query's signing, against a TLS publisher and a registry of the test's own.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "httpmgr/http_client_curl.h"
#include "publisher/test_server.h"
#include "pulib/strings.h"
#include "sdkservice/sdk_service.h"
#include "store/launcher_init_mgr.h"
#include "testkit/temp_dir.h"
#include "timber/forest.h"
#include "timber/memory_tree.h"
#include "tqn/conf.h"
#include "tqn/guid.h"
#include "tqn/guid_migrate.h"
#include "updater/install_guid.h"

namespace {

// The same pair goes into the launcher config and into the fake service's key pairs, so queries
// sign and verify; the log test also searches lines for both.
constexpr const char* kAccess = "0123456789abcdef0123456789abcdef";
constexpr const char* kSecret = "fedcba9876543210fedcba9876543210";
constexpr const char* kAppId = "1001";

class InstallGuidTest : public ::testing::Test {
protected:
    // The device-query service runs on the TLS publisher, and the launcher config carries the
    // nonprod keys the updater signs with.
    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        sdk_.Install(pub_.server());
        // Read through VANTOR_MACHINE_ID_FILE, so MachineGuid below returns this id.
        testkit::WriteFile(dir_.path() / "machine-id", "0123456789abcdef0123456789abcdef\n");
        CLauncherInitMgr::GetInstance().Parse(
            std::string(
                R"({"app_name":"V","app_id":"1","game_id":"9","exe_name":"g","nonprod_access_key":")") +
            kAccess + R"(","nonprod_sign_secret":")" + kSecret + R"("})");
        machine_ = tqn::MachineGuid();
        ASSERT_FALSE(machine_.empty());
        // Drops the trailing '/' of the root URL so the service paths can be appended.
        sdk_url_ = pub_.Url("/");
        sdk_url_.pop_back();
    }

    updater::InstallGuid Guid() {
        // Trusting the publisher's CA file lets the TLS connection succeed.
        auto curl = httpmgr::MakeHttpClientCurl();
        curl->setCaFile(pub_.ca_file());
        return updater::InstallGuid(curl);
    }

    // Resolves once; the GUID handed to done ("<none>" when done was not called).
    std::string Resolve(const std::string& app_id = kAppId, bool* result = nullptr) {
        std::string got = "<none>";
        updater::InstallGuid guid = Guid();
        // Done writes the GUID straight into got through the reference capture.
        const bool ok = guid.GetGUID(sdk_url_, "uat", app_id, [&](const std::string& g) { got = g; });
        if (result != nullptr) {
            *result = ok;
        }
        return got;
    }

    testkit::TempDir dir_;
    // Declared after dir_ so the directory exists before these paths are taken from it.
    testkit::ScopedEnv registry_{"VANTOR_REGISTRY_DIR", dir_.Sub("registry")};
    testkit::ScopedEnv machine_id_{"VANTOR_MACHINE_ID_FILE", dir_.Sub("machine-id")};
    publisher::TestServer pub_{{.tls = true}};
    sdkservice::SdkService sdk_;
    std::string machine_;
    std::string sdk_url_;
};

TEST_F(InstallGuidTest, TheAnswerDecidesBetweenTheMachineGuidAndANewOne) {
    enum Want { kMachineStored, kMachineNotStored, kNewStored };
    struct Case {
        const char* name;
        int status;
        std::string body;
        Want want;
    };
    // Only a top-level boolean true binds the machine GUID; any other 200 answer, even non-JSON or
    // blank, makes a new GUID; status 500 and an empty body fall back to the machine GUID without
    // storing it.
    const Case cases[] = {
        {"bound", 200, R"({"is_binded":true})", kMachineStored},
        {"not bound", 200, R"({"is_binded":false})", kNewStored},
        {"no is_binded", 200, R"({"data":{"is_binded":true}})", kNewStored},
        {"is_binded a text", 200, R"({"is_binded":"true"})", kNewStored},
        {"not JSON", 200, "<html>", kNewStored},
        {"status 500", 500, R"({"is_binded":true})", kMachineNotStored},
        {"a blank answer", 200, " ", kNewStored},
        {"an empty answer", 200, "", kMachineNotStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the stored value makes each case send a query instead of reusing the last
        // case's GUID.
        tqn::InstallGuidRegistry::Write(kAppId, "");
        sdk_.SetDeviceQuery({.key_pairs = {{kAccess, kSecret}}, .status = c.status, .raw_body = c.body});
        pub_->faults().ClearAll();
        if (c.body.empty())  // the service always answers something: the empty answer is the server's
            pub_->faults().Set(sdkservice::kQueryDevicePath, {.method = "POST", .status = 200});
        const std::string got = Resolve();
        const std::string stored = tqn::InstallGuidRegistry::Read(kAppId);
        switch (c.want) {
            case kMachineStored:
                EXPECT_EQ(got, machine_);
                EXPECT_EQ(stored, machine_);
                break;
            case kMachineNotStored:
                EXPECT_EQ(got, machine_);
                EXPECT_EQ(stored, "");
                break;
            case kNewStored:
                // A new GUID is "v2" followed by a lowercase 8-4-4-4-12 hex UUID.
                EXPECT_TRUE(
                    std::regex_match(got, std::regex("v2[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                     "[0-9a-f]{12}")))
                    << got;
                EXPECT_EQ(stored, got);
                break;
        }
        // The text form must match what done received in every case.
        EXPECT_EQ(PULIB::WideToUtf8(updater::InstallGuidText()), got);
    }
}

TEST_F(InstallGuidTest, TheQueryIsSignedOverRawValuesAndLogsNoSecret) {
    sdk_.SetDeviceQuery({.key_pairs = {{kAccess, kSecret}}, .raw_body = R"({"is_binded":true})"});
    timber::Forest::instance().setThreshold(1);
    timber::ScopedMemoryTree logs;
    // An app id with characters a form value must encode still signs and arrives as it stands.
    ASSERT_EQ(Resolve("a&b=c"), machine_);
    const std::vector<sdkservice::DeviceQueryRecord> queries = sdk_.DeviceQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_TRUE(queries[0].signature_ok);
    // The form holds the raw value, not its URL-encoded form.
    EXPECT_EQ(queries[0].form.at("app_id"), "a&b=c");
    EXPECT_EQ(queries[0].form.at("player_id"), "pc-" + machine_);
    // Exactly two fields: app_id and player_id.
    EXPECT_EQ(queries[0].form.size(), 2u);
    EXPECT_EQ(queries[0].content_type, "application/x-www-form-urlencoded");
    // No log line may show "signature=" followed by 32 hex digits, nor either key.
    const std::regex signature("signature=[0-9a-f]{32}");
    for (const std::string& line : logs->lines()) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(kAccess), std::string::npos) << line;
        EXPECT_FALSE(std::regex_search(line, signature)) << line;
    }
}

TEST_F(InstallGuidTest, WithoutAQueryStoredValuesNoAppIdOrNoMachineGuid) {
    sdk_.SetDeviceQuery({.key_pairs = {{kAccess, kSecret}}, .raw_body = R"({"is_binded":true})"});
    // A stored value is used: nothing is sent.
    tqn::InstallGuidRegistry::Write(kAppId, "v2stored");
    EXPECT_EQ(Resolve(), "v2stored");
    // The start-up's callback makes it the telemetry's idfa.
    EXPECT_TRUE(Guid().GetGUID(sdk_url_, "uat", kAppId, updater::KeepInstallGuidAsIdfa));
    EXPECT_EQ(tqn::Conf::Instance()->Read([](const tqn::Conf& c) { return c.idfa; }), "v2stored");
    // No app id: false, and done is not called.
    bool result = true;
    EXPECT_EQ(Resolve("", &result), "<none>");
    EXPECT_FALSE(result);
    // Also covers the two resolves above: the stored value was used without a query.
    EXPECT_TRUE(sdk_.DeviceQueries().empty());
    // No machine GUID: a new v2 GUID, nothing sent.
    tqn::InstallGuidRegistry::Write(kAppId, "");
    // An unreadable machine-id file leaves MachineGuid empty.
    testkit::WriteFile(dir_.path() / "machine-id", "not an id\n");
    ASSERT_EQ(tqn::MachineGuid(), "");
    const std::string got = Resolve();
    // rfind at position 0 checks that the GUID starts with "v2".
    EXPECT_EQ(got.rfind("v2", 0), 0u) << got;
    EXPECT_EQ(tqn::InstallGuidRegistry::Read(kAppId), got);
    EXPECT_TRUE(sdk_.DeviceQueries().empty());
}

}  // namespace
