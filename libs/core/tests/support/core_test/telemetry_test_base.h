#pragma once
// Fixture base of the telemetry end-to-end tests: the local publisher over HTTPS with the telemetry routes
// (slsservice), its test CA as the program's CA bundle in a temp program folder, tqn::Conf pointed at it
// with the service's application key, a frozen clock for the token cache and an HTTP manager that trusts
// the bundle. A test adds its own tqn::Conf values in SetUp after calling this SetUp; TearDown puts
// tqn::Conf and the clock back.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_manager.h"
#include "publisher/test_server.h"
#include "slsservice/sls_service.h"
#include "testkit/temp_dir.h"
#include "tqn/clock.h"
#include "tqn/conf.h"
#include "tqn/sls/sls_client_auth.h"
#include "tqn/sls/sls_reporter.h"

namespace core_test {

class TelemetryTestBase : public ::testing::Test {
protected:
    explicit TelemetryTestBase(slsservice::ServiceOptions options) : sls_(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        testkit::WriteFile(program_.path() / "resource" / "cer" / "cacert.pem", pub_->ca_pem());
        sls_.Install(pub_.server());
        const std::string app_key = kAppKey;
        tqn::Conf::Instance()->Update([&](tqn::Conf& c) {
            c.base_url = pub_.Url("");
            c.app_key = app_key;
        });
        // A frozen clock far from the last release: the first refresh asks, later ones reuse.
        clock_.Advance(NextStart());
        tqn::sls::SLSClientAuth::Instance()->SetClock(clock_);
        manager_->setClient(httpmgr::MakeHttpClientCurl());  // trusts the program's bundle: the test CA
    }

    void TearDown() override {
        reporter_.reset();
        tqn::sls::SLSClientAuth::Instance()->SetClock(tqn::Clock::System());
        tqn::Conf::Instance()->Set(saved_conf_);
    }

    static constexpr const char* kAppKey = "5ec7e75ec7e75ec7e75ec7e75ec7e75e";

    // Each test's clock starts a day after the previous test's, so a cached answer never outlives its test
    // when several run in one process.
    static std::chrono::milliseconds NextStart() {
        static std::chrono::hours offset{0};
        offset += std::chrono::hours(24);
        return offset;
    }

    tqn::Conf saved_conf_ = tqn::Conf::Instance()->Get();
    testkit::TempDir program_;
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", program_.path().string()};
    publisher::TestServer pub_{{.tls = true}};
    slsservice::SlsService sls_;
    tqn::ManualClock clock_;
    std::shared_ptr<httpmgr::HttpManager> manager_ = httpmgr::MakeHttpManager();
    std::shared_ptr<tqn::sls::SLSReporter> reporter_;
};

}  // namespace core_test
