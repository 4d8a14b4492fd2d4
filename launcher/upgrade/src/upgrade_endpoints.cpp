/*
 * Gives the upgrade code one object for every network and configuration query it makes. The base
 * UpgradeEndpoints answers each query with an empty, false or zero value, hands URLs back
 * unchanged, and fails downloads and REST calls with a log line. ProductionUpgradeEndpoints
 * forwards each call to the launcher's process-wide singletons for domains, back-door settings,
 * PCDN, downloads and REST. SetUpgradeEndpoints installs a replacement under a mutex, and
 * GetUpgradeEndpoints returns it when one is set, otherwise one production instance made on first
 * need.
 */
#include "upgrade/upgrade_endpoints.h"

#include <mutex>
#include <utility>

#include "app/back_door_mgr.h"
#include "app/domain_delegate.h"
#include "app/download_item.h"
#include "app/net_mgr.h"
#include "app/pcdn_helper.h"
#include "httpmgr/rest_client.h"
#include "timber/timber.h"

namespace um {

constexpr int kNoDownloadService = 10001;  // DOWNLOADER's UNKNOWN_ERROR

// The base answers from here on are inert defaults: an empty list or string, false or 0. Code
// holding a base instance sees no domains, no hosts setting, and every switch off.
std::vector<std::string> UpgradeEndpoints::GetDomainList() {
    return {};
}
std::string UpgradeEndpoints::GetDomainAt(std::uint32_t) {
    return {};
}
// Hands the URL back untouched and ignores the index and the use-count flag, so a caller still has
// an address to use.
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

// Logs the URL, ignores the timeout and returns a default-constructed EndpointAnswer.
EndpointAnswer UpgradeEndpoints::RestGet(const std::string& url, int) {
    TLOGE("no REST client, url = %s.", url.c_str());
    return {};
}

std::string UpgradeEndpoints::GetChannelName() {
    return {};
}

ProductionUpgradeEndpoints::ProductionUpgradeEndpoints(std::function<std::string()> channel_name)
    : channel_name_(std::move(channel_name)) {}

// Each domain query down to IsPcdnType forwards unchanged to the CDomainDelegate singleton through
// Domains().
std::vector<std::string> ProductionUpgradeEndpoints::GetDomainList() {
    return Domains().GetDomainList();
}
std::string ProductionUpgradeEndpoints::GetDomainAt(std::uint32_t index) {
    return Domains().GetDomainAt(index);
}
std::string ProductionUpgradeEndpoints::SelectDownloadUrl(const std::string& url, std::uint32_t index,
                                                          bool count_use) {
    return Domains().SelectDownloadUrl(url, index, count_use);
}
void ProductionUpgradeEndpoints::SetDomainStatus(const std::string& domain, int status) {
    Domains().SetDomainStatus(domain, status);
}
std::string ProductionUpgradeEndpoints::SelectDomainByUseCount() {
    return Domains().SelectDomainByUseCount();
}
std::vector<std::string> ProductionUpgradeEndpoints::GetDohServers() {
    return Domains().GetDohServers();
}
bool ProductionUpgradeEndpoints::GetHostsEntry() {
    return Domains().GetHostsEntry();
}
std::int32_t ProductionUpgradeEndpoints::GetHostsIntSetting1() {
    return Domains().GetHostsIntSetting1();
}
std::int32_t ProductionUpgradeEndpoints::GetHostsIntSetting2() {
    return Domains().GetHostsIntSetting2();
}
bool ProductionUpgradeEndpoints::IsHostsFlagSet() {
    return Domains().IsHostsFlagSet();
}
bool ProductionUpgradeEndpoints::IsPcdnType() {
    return Domains().IsPcdnType();
}

// These six forward to the CBackDoorMgr singleton through BackDoor().
bool ProductionUpgradeEndpoints::IsGameOn() {
    return BackDoor().IsGameOn();
}
bool ProductionUpgradeEndpoints::IsLauncherOn() {
    return BackDoor().IsLauncherOn();
}
bool ProductionUpgradeEndpoints::IsPcdnDebug() {
    return BackDoor().IsPcdnDebug();
}
std::string ProductionUpgradeEndpoints::GetGamePackVersionUrl() {
    return BackDoor().GetGamePackVersionUrl();
}
std::string ProductionUpgradeEndpoints::GetStableInfoUrl() {
    return BackDoor().GetStableInfoUrl();
}
std::string ProductionUpgradeEndpoints::GetLauncherVersionUrl() {
    return BackDoor().GetLauncherVersionUrl();
}

// PCDN state lives in the CPCdnHelper singleton, not in this object.
bool ProductionUpgradeEndpoints::PcdnInit() {
    return CPCdnHelper::GetInstance().Init();
}
std::string ProductionUpgradeEndpoints::PcdnRewriteDownloadUrl(const std::string& url) {
    return CPCdnHelper::GetInstance().RewriteDownloadUrl(url);
}
void ProductionUpgradeEndpoints::PcdnDestroy() {
    CPCdnHelper::GetInstance().Destroy();
}

// Blocks on get() and returns the future's value as the result code.
int ProductionUpgradeEndpoints::Download(GAMELAUNCHER::DownloadItem& item) {
    // NetMgr writes the outcome into the item; its future is ready when the call returns.
    return GAMELAUNCHER::NetMgr::GetInstance().Download(item, {}, {}).get();
}

// A fresh RestClient is built for each request; the status code is copied and the body moved into
// the answer.
EndpointAnswer ProductionUpgradeEndpoints::RestGet(const std::string& url, int timeout_seconds) {
    httpmgr::RestAnswer answer = httpmgr::RestClient().Get(url, timeout_seconds);
    return {answer.code, std::move(answer.body)};
}

// An empty callback gives an empty string instead of calling an empty std::function, which would
// throw std::bad_function_call.
std::string ProductionUpgradeEndpoints::GetChannelName() {
    return channel_name_ ? channel_name_() : std::string();
}

CDomainDelegate& ProductionUpgradeEndpoints::Domains() {
    return CDomainDelegate::GetInstance();
}
CBackDoorMgr& ProductionUpgradeEndpoints::BackDoor() {
    return CBackDoorMgr::GetInstance();
}

namespace {

std::mutex g_endpoints_mutex;
std::shared_ptr<UpgradeEndpoints> g_endpoints;

}  // namespace

void SetUpgradeEndpoints(std::shared_ptr<UpgradeEndpoints> endpoints) {
    std::lock_guard<std::mutex> lock(g_endpoints_mutex);
    g_endpoints = std::move(endpoints);
}

// The lock is released before the fallback below, so the production instance's one-time
// construction never runs under g_endpoints_mutex.
std::shared_ptr<UpgradeEndpoints> GetUpgradeEndpoints() {
    {
        std::lock_guard<std::mutex> lock(g_endpoints_mutex);
        if (g_endpoints)
            return g_endpoints;
    }
    // Built once, by the first call that finds no replacement, with C++ guaranteeing a single
    // initialization across threads. SetUpgradeEndpoints(nullptr) falls back to this same
    // instance.
    static const std::shared_ptr<UpgradeEndpoints> production =
        std::make_shared<ProductionUpgradeEndpoints>();
    return production;
}

}  // namespace um
