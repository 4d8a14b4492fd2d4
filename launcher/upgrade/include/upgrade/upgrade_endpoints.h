#pragma once
// um::UpgradeEndpoints: the launcher's service endpoints that the game upgrade code uses, behind one
// interface, so that the upgrade code can be tested against a fake (FakeUpgradeEndpoints in
// launcher/upgrade/testing) instead of the process-wide services:
//   domains          CDomainDelegate: the active download domains with their use counts, download-host
//                    choice, DNS-over-HTTPS resolvers and the CDN switches of the resource configuration
//   override file    CBackDoorMgr (save/envConfig.dat): the manifest switches, the forced P2P path and the
//                    back-door service URLs
//   P2P helper       CPCdnHelper: opening, URL rewriting, closing
//   downloads        NetMgr::Download of one DownloadItem, waiting for its end
//   REST             a plain GET with a time-out (the back-door manifests)
//   channel name     "channel_name" of the resource configuration
//
// Every operation has a default: the answer of its service before that service has started: no domains (a
// URL keeps its host, nothing is counted), every switch off, no resolvers and no URLs, P2P not available,
// downloads and GETs failing (10001, and -1 with an empty body) and an empty channel name.
//
// The installed endpoints answer GetUpgradeEndpoints(). Without installed ones that is the production set,
// ProductionUpgradeEndpoints, which forwards the domain calls to CDomainDelegate, the override-file calls to
// CBackDoorMgr, the P2P calls to CPCdnHelper, Download to NetMgr::Download and RestGet to
// httpmgr::RestClient. The resource configuration lives above this library: the application installs a
// production set whose channel-name source reads it.
//
// Threads: SetUpgradeEndpoints and GetUpgradeEndpoints may run on any thread at once; a caller keeps the
// shared pointer for the length of its calls. Every operation may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace GAMELAUNCHER {
struct DownloadItem;
}
class CDomainDelegate;
class CBackDoorMgr;

namespace um {

// The answer of a REST GET.
struct EndpointAnswer {
    std::int32_t code = -1;  // HTTP status, or the transfer's error number, or -1
    std::string body;
};

class UpgradeEndpoints {
public:
    virtual ~UpgradeEndpoints() = default;

    // ---- Domains ----
    // The active download domains ("scheme://host"), filled from the defaults when empty.
    virtual std::vector<std::string> GetDomainList();
    // The domain at index modulo the number of domains (the policy addresses follow it); empty without any.
    virtual std::string GetDomainAt(std::uint32_t index);
    // url with its scheme and host replaced by the active domain at index modulo their number; with
    // count_use that domain's use count goes up by one. Without domains url comes back unchanged.
    virtual std::string SelectDownloadUrl(const std::string& url, std::uint32_t index, bool count_use);
    // status 0: the domain's use count down by one; 1: up by one; 2: the domain leaves the active list.
    virtual void SetDomainStatus(const std::string& domain, int status);
    // An active domain for a download leaving a slow host; empty when there is none.
    virtual std::string SelectDomainByUseCount();
    virtual std::vector<std::string> GetDohServers();
    // The slow-host switch: parallel download 2, threshold and duration above 0.
    virtual bool GetHostsEntry();
    virtual std::int32_t GetHostsIntSetting1();  // slow-host duration, seconds
    virtual std::int32_t GetHostsIntSetting2();  // slow-host threshold, KiB per second
    virtual bool IsHostsFlagSet();               // parallel download of package volumes
    virtual bool IsPcdnType();                   // CDN type 2: P2P acceleration

    // ---- Developer override file ----
    virtual bool IsGameOn();
    virtual bool IsLauncherOn();
    virtual bool IsPcdnDebug();
    virtual std::string GetGamePackVersionUrl();
    virtual std::string GetStableInfoUrl();
    virtual std::string GetLauncherVersionUrl();

    // ---- P2P helper ----
    virtual bool PcdnInit();                                             // true when ready
    virtual std::string PcdnRewriteDownloadUrl(const std::string& url);  // url unchanged on failure
    virtual void PcdnDestroy();

    // ---- Downloads, REST, resource configuration ----
    // Downloads item to its path and writes the outcome into it (succeeded, progress, error_code); returns
    // when the download has ended, with its result code (0 success).
    virtual int Download(GAMELAUNCHER::DownloadItem& item);
    virtual EndpointAnswer RestGet(const std::string& url, int timeout_seconds);
    virtual std::string GetChannelName();
};

// The program's endpoints (see above). channel_name answers GetChannelName; empty: no channel name.
class ProductionUpgradeEndpoints : public UpgradeEndpoints {
public:
    explicit ProductionUpgradeEndpoints(std::function<std::string()> channel_name = {});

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
    static CDomainDelegate& Domains();
    static CBackDoorMgr& BackDoor();

    std::function<std::string()> channel_name_;
};

// Installs endpoints (null: the production set again).
void SetUpgradeEndpoints(std::shared_ptr<UpgradeEndpoints> endpoints);
// The installed endpoints, else the production set; never null.
std::shared_ptr<UpgradeEndpoints> GetUpgradeEndpoints();

}  // namespace um
