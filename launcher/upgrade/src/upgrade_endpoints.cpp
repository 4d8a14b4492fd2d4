#include "upgrade/upgrade_endpoints.h"

#include <mutex>

#include "app/back_door_mgr.h"
#include "app/download_item.h"
#include "timber/timber.h"

namespace um {
namespace {

// The override file forwards to CBackDoorMgr; the services that this build does not hold yet answer as
// they do before their start-up (see the header).
class ProductionEndpoints : public UpgradeEndpoints {
public:
    std::vector<std::string> GetDomainList() override { return {}; }
    std::string GetDomainAt(std::uint32_t) override { return {}; }
    std::string SelectDownloadUrl(const std::string& url, std::uint32_t, bool) override { return url; }
    void SetDomainStatus(const std::string&, int) override {}
    std::string SelectDomainByUseCount() override { return {}; }
    std::vector<std::string> GetDohServers() override { return {}; }
    bool GetHostsEntry() override { return false; }
    std::int32_t GetHostsIntSetting1() override { return 0; }
    std::int32_t GetHostsIntSetting2() override { return 0; }
    bool IsHostsFlagSet() override { return false; }
    bool IsPcdnType() override { return false; }

    bool IsGameOn() override { return BackDoor().IsGameOn(); }
    bool IsLauncherOn() override { return BackDoor().IsLauncherOn(); }
    bool IsPcdnDebug() override { return BackDoor().IsPcdnDebug(); }
    std::string GetGamePackVersionUrl() override { return BackDoor().GetGamePackVersionUrl(); }
    std::string GetStableInfoUrl() override { return BackDoor().GetStableInfoUrl(); }
    std::string GetLauncherVersionUrl() override { return BackDoor().GetLauncherVersionUrl(); }

    bool PcdnInit() override { return false; }
    std::string PcdnRewriteDownloadUrl(const std::string& url) override { return url; }
    void PcdnDestroy() override {}

    int Download(GAMELAUNCHER::DownloadItem& item) override {
        TLOGE("no download service, url = %s.", item.url.c_str());
        item.succeeded = false;
        item.progress = 0;
        item.error_code = kUnknownError;
        return kUnknownError;
    }
    EndpointAnswer RestGet(const std::string& url, int) override {
        TLOGE("no REST client, url = %s.", url.c_str());
        return {};
    }
    std::string GetChannelName() override { return {}; }

private:
    static constexpr int kUnknownError = 10001;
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
