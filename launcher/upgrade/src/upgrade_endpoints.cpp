#include "upgrade/upgrade_endpoints.h"

#include <mutex>

#include "app/back_door_mgr.h"
#include "app/domain_delegate.h"
#include "app/download_item.h"
#include "httpmgr/rest_client.h"
#include "timber/timber.h"

namespace um {

constexpr int kNoDownloadService = 10001;  // DOWNLOADER's UNKNOWN_ERROR

std::vector<std::string> UpgradeEndpoints::GetDomainList() {
    return {};
}
std::string UpgradeEndpoints::GetDomainAt(std::uint32_t) {
    return {};
}
std::string UpgradeEndpoints::SelectDownloadUrl(const std::string& url, std::uint32_t, bool) {
    return url;
}
void UpgradeEndpoints::SetDomainStatus(const std::string&, int) {}
std::string UpgradeEndpoints::SelectDomainByUseCount() {
    return {};
}
std::vector<std::string> UpgradeEndpoints::GetDohServers() {
    return {};
}
bool UpgradeEndpoints::GetHostsEntry() {
    return false;
}
std::int32_t UpgradeEndpoints::GetHostsIntSetting1() {
    return 0;
}
std::int32_t UpgradeEndpoints::GetHostsIntSetting2() {
    return 0;
}
bool UpgradeEndpoints::IsHostsFlagSet() {
    return false;
}
bool UpgradeEndpoints::IsPcdnType() {
    return false;
}
bool UpgradeEndpoints::IsGameOn() {
    return false;
}
bool UpgradeEndpoints::IsLauncherOn() {
    return false;
}
bool UpgradeEndpoints::IsPcdnDebug() {
    return false;
}
std::string UpgradeEndpoints::GetGamePackVersionUrl() {
    return {};
}
std::string UpgradeEndpoints::GetStableInfoUrl() {
    return {};
}
std::string UpgradeEndpoints::GetLauncherVersionUrl() {
    return {};
}
bool UpgradeEndpoints::PcdnInit() {
    return false;
}
std::string UpgradeEndpoints::PcdnRewriteDownloadUrl(const std::string& url) {
    return url;
}
void UpgradeEndpoints::PcdnDestroy() {}

int UpgradeEndpoints::Download(GAMELAUNCHER::DownloadItem& item) {
    TLOGE("no download service, url = %s.", item.url.c_str());
    item.succeeded = false;
    item.progress = 0;
    item.error_code = kNoDownloadService;
    return kNoDownloadService;
}

EndpointAnswer UpgradeEndpoints::RestGet(const std::string& url, int) {
    TLOGE("no REST client, url = %s.", url.c_str());
    return {};
}

std::string UpgradeEndpoints::GetChannelName() {
    return {};
}

namespace {

class ProductionEndpoints : public UpgradeEndpoints {
public:
    std::vector<std::string> GetDomainList() override { return Domains().GetDomainList(); }
    std::string GetDomainAt(std::uint32_t index) override { return Domains().GetDomainAt(index); }
    std::string SelectDownloadUrl(const std::string& url, std::uint32_t index, bool count_use) override {
        return Domains().SelectDownloadUrl(url, index, count_use);
    }
    void SetDomainStatus(const std::string& domain, int status) override {
        Domains().SetDomainStatus(domain, status);
    }
    std::string SelectDomainByUseCount() override { return Domains().SelectDomainByUseCount(); }
    std::vector<std::string> GetDohServers() override { return Domains().GetDohServers(); }
    bool GetHostsEntry() override { return Domains().GetHostsEntry(); }
    std::int32_t GetHostsIntSetting1() override { return Domains().GetHostsIntSetting1(); }
    std::int32_t GetHostsIntSetting2() override { return Domains().GetHostsIntSetting2(); }
    bool IsHostsFlagSet() override { return Domains().IsHostsFlagSet(); }
    bool IsPcdnType() override { return Domains().IsPcdnType(); }

    EndpointAnswer RestGet(const std::string& url, int timeout_seconds) override {
        httpmgr::RestAnswer answer = httpmgr::RestClient().Get(url, timeout_seconds);
        return {answer.code, std::move(answer.body)};
    }

    bool IsGameOn() override { return BackDoor().IsGameOn(); }
    bool IsLauncherOn() override { return BackDoor().IsLauncherOn(); }
    bool IsPcdnDebug() override { return BackDoor().IsPcdnDebug(); }
    std::string GetGamePackVersionUrl() override { return BackDoor().GetGamePackVersionUrl(); }
    std::string GetStableInfoUrl() override { return BackDoor().GetStableInfoUrl(); }
    std::string GetLauncherVersionUrl() override { return BackDoor().GetLauncherVersionUrl(); }

private:
    static CDomainDelegate& Domains() { return CDomainDelegate::GetInstance(); }
    static CBackDoorMgr& BackDoor() { return CBackDoorMgr::GetInstance(); }
};

std::mutex g_endpoints_mutex;
std::shared_ptr<UpgradeEndpoints> g_endpoints;

}  // namespace

void SetUpgradeEndpoints(std::shared_ptr<UpgradeEndpoints> endpoints) {
    std::lock_guard<std::mutex> lock(g_endpoints_mutex);
    g_endpoints = std::move(endpoints);
}

std::shared_ptr<UpgradeEndpoints> GetUpgradeEndpoints() {
    {
        std::lock_guard<std::mutex> lock(g_endpoints_mutex);
        if (g_endpoints)
            return g_endpoints;
    }
    static const std::shared_ptr<UpgradeEndpoints> production = std::make_shared<ProductionEndpoints>();
    return production;
}

}  // namespace um
