#pragma once
// um::FakeUpgradeEndpoints: the upgrade support's service endpoints for tests (never linked into a
// program). Everything lives in memory and is set through Edit:
//   domains    an active list of loopback hosts ("http://127.0.0.1:<port>") with a use count each:
//              SelectDownloadUrl puts domains[index % size] in front of the URL's path (counted with
//              count_use), SetDomainStatus 0 / 1 / 2 lowers, raises or removes a domain from the active
//              list, SelectDomainByUseCount gives every active domain a count and answers the least used
//              (the first of equals); GetDomainAt answers domains[index % size]
//   switches   the CDN values and the override-file values as set; P2P is off unless a test sets
//              pcdn_ready (PcdnInit's answer; the rewrite then appends pcdn_suffix)
//   downloads  Download answers download_code and writes it into the item; RestGet answers rest_answer;
//              every call is recorded
// Install it with um::SetUpgradeEndpoints and remove it (null) at the end of the test. Any thread may call.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/download_item.h"
#include "upgrade/upgrade_endpoints.h"

namespace um {

struct FakeEndpointValues {
    std::vector<std::string> domains = {"http://127.0.0.1:1", "http://127.0.0.1:2"};
    std::map<std::string, std::int32_t> use_counts;  // counted domains
    std::vector<std::uint32_t> select_indexes;       // the index of every SelectDownloadUrl call
    std::vector<std::string> doh_servers;
    std::int32_t duration = 0;   // GetHostsIntSetting1
    std::int32_t threshold = 0;  // GetHostsIntSetting2
    bool parallel = false;       // IsHostsFlagSet; GetHostsEntry adds duration and threshold above 0
    bool pcdn_type = false;
    bool game_on = false;
    bool launcher_on = false;
    bool pcdn_debug = false;
    std::string game_pack_version_url;
    std::string stable_info_url;
    std::string launcher_version_url;
    bool pcdn_ready = false;
    std::string pcdn_suffix = "&pcdn=1";
    int pcdn_init_calls = 0;
    int pcdn_destroy_calls = 0;
    int download_code = 0;
    std::vector<GAMELAUNCHER::DownloadItem> downloads;
    EndpointAnswer rest_answer;
    std::vector<std::string> rest_urls;
    std::string channel_name;
};

class FakeUpgradeEndpoints : public UpgradeEndpoints {
public:
    void Edit(const std::function<void(FakeEndpointValues&)>& edit);
    FakeEndpointValues Values() const;

    std::vector<std::string> GetDomainList() override;
    std::string GetDomainAt(std::uint32_t index) override;
    std::string SelectDownloadUrl(const std::string& url, std::uint32_t index, bool count_use) override;
    void SetDomainStatus(const std::string& domain, int status) override;
    std::string SelectDomainByUseCount() override;
    std::vector<std::string> GetDohServers() override;
    bool GetHostsEntry() override;
    std::int32_t GetHostsIntSetting1() override;
    std::int32_t GetHostsIntSetting2() override;
    bool IsHostsFlagSet() override;
    bool IsPcdnType() override;

    bool IsGameOn() override;
    bool IsLauncherOn() override;
    bool IsPcdnDebug() override;
    std::string GetGamePackVersionUrl() override;
    std::string GetStableInfoUrl() override;
    std::string GetLauncherVersionUrl() override;

    bool PcdnInit() override;
    std::string PcdnRewriteDownloadUrl(const std::string& url) override;
    void PcdnDestroy() override;

    int Download(GAMELAUNCHER::DownloadItem& item) override;
    EndpointAnswer RestGet(const std::string& url, int timeout_seconds) override;
    std::string GetChannelName() override;

private:
    mutable std::mutex mutex_;
    FakeEndpointValues values_;
};

}  // namespace um
