#pragma once
// The home page's content controller as the program wires it, against the local publisher on loopback hosts
// (TLS): a program folder of the test's own, an empty product configuration and back-door answer, English,
// and the default domains on the publisher's first hosts. The controller tests of each content kind derive
// from it.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/back_door_mgr.h"
#include "app/deployment_endpoints.h"
#include "app/domain_delegate.h"
#include "app/launcher_option.h"
#include "app/net_mgr.h"
#include "downloader/downloader.h"
#include "home/launcher_wnd_ctrl.h"
#include "home/res_config_mgr.h"
#include "publisher/test_server.h"
#include "store/launcher_init_mgr.h"
#include "store/store_host.h"
#include "testkit/temp_dir.h"

namespace home_testing {

struct EmptyInitMgr : CLauncherInitMgr {
    EmptyInitMgr() { Parse("{}"); }
};
struct EmptyBackDoor : CBackDoorMgr {
    EmptyBackDoor() { Parse("{}"); }
};

class EnglishStore : public lau::IStoreHost {
public:
    std::string CurrentLanguage() override { return "en"; }
    void SaveLastLangName(const std::string&) override {}
    bool HasUpgradeCtrl() override { return false; }
};

class HomeCtrlFixture : public ::testing::Test {
protected:
    // The publisher listens on `hosts` loopback addresses.
    explicit HomeCtrlFixture(std::size_t hosts)
        : pub_({.addresses = publisher::LoopbackHosts(hosts), .tls = true}) {}

    static void SetUpTestSuite() { DOWNLOADER::Downloader::GlobalInit(); }

    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        lau::SetStoreHost(std::make_shared<EnglishStore>());
        options_->SetLanguage("en");
        options_->SetCaFile(pub_.ca_file());
    }
    void TearDown() override {
        CResConfigMgr::GetInstance().Clear();
        lau::SetStoreHost(nullptr);
    }

    // The default domains are the first n publisher hosts.
    void SetDomains(std::size_t n) {
        endpoints_.domains = {};
        for (std::size_t i = 0; i < n; ++i) {
            endpoints_.domains.global.push_back(pub_->BaseUrl(i));
        }
        domains_ = std::make_unique<CDomainDelegate>(init_, endpoints_, back_door_);
        domains_->SetLauncherOption(options_);
        domains_->Init();
    }
    // A controller on the domains, posting its tasks through post (none: it runs them where it is called).
    std::shared_ptr<lau::LauncherWndCtrl> MakeCtrl(std::function<bool(std::function<void()>)> post = {}) {
        lau::LauncherWndCtrl::Services services;
        services.post_task = std::move(post);
        services.options = options_;
        services.net = &net_;
        services.domains = domains_.get();
        return std::make_shared<lau::LauncherWndCtrl>(std::move(services));
    }

    testkit::TempDir program_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", program_.path().string()};
    publisher::TestServer pub_;
    GAMELAUNCHER::NetMgr net_;
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_ =
        std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    EmptyInitMgr init_;
    EmptyBackDoor back_door_;
    GAMELAUNCHER::DeploymentEndpoints endpoints_ = GAMELAUNCHER::DefaultDeploymentEndpoints();
    std::unique_ptr<CDomainDelegate> domains_;
    std::shared_ptr<lau::LauncherWndCtrl> ctrl_;
};

}  // namespace home_testing
