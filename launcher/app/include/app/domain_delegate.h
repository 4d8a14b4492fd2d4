#pragma once
// CDomainDelegate: which base URL ("scheme://host", no path, no trailing slash) stands in front of the
// launcher's CDN downloads, and which one its policy addresses are built from.
//
// It keeps:
//   - the default domain list: the region's built-in table of the deployment endpoints, copied by the first
//     Init ("sdk_region" exactly "cn": the mainland table; else the brand table when "use_korvane" is
//     non-zero; else the global table);
//   - the active list that downloads rotate over: the product configuration's policy domains ("policy_domain"
//     then every "bak_policy_domain"), or the default list when there are none; later, when
//     "use_remote_domain" is set, the resource configuration's hosts for the user's country;
//   - a use count per active domain, with which parallel downloads spread over the hosts and a slow download
//     finds a free one ("free": counted and below 1; counts may go negative);
//   - the user's country code, asked once by Init from the user-country service.
// Domains are compared as exact byte strings.
//
// Every domain that enters the active list is an https base URL (PULIB::IsHttpsBaseUrl): empty entries and
// any other text (plain http, a path, a trailing slash) are skipped with a warning line, so a URL re-hosted
// with a domain never loses its host and never travels unprotected.
//
// Seams: the options record (SetLauncherOption) receives the policy domain through ApplyEnv and gives the
// user-country address; the resource configuration (SetResConfig) gives the remote hosts and the traffic
// settings. The product configuration, the deployment endpoints and the developer override file are read
// through the references given at construction (the process-wide objects for GetInstance).
//
// Start-up: the application calls SetLauncherOption and SetResConfig(&CResConfigMgr::GetInstance()), then
// Init once, after the product configuration and the IP-location address are known. RefreshFromResConfig runs
// after each load of the resource configuration.
//
// Before Init every list is empty: SelectDownloadUrl gives the URL back unchanged, GetDomainAt an empty text,
// and nothing is counted.
//
// User-country request (Init, when "use_remote_domain" is non-zero): at most 2 GETs of the options record's
// user-country address through httpmgr::RestClient (certificates and host names verified), 3 seconds each,
// no pause between them. Status 200 ends the tries and its body is read: {"code": 200, "data":
// {"country_code": TEXT}} stores the code; any other "code" logs "user country config response
// failed.code: %d, msg: %s."; a body that is not JSON logs "parse user country config failed.data: %s.". Any
// other status, a failed transfer included (libcurl's number), logs "user country config response
// failed.policy_url: %s, code: %d, retry_count: %d. " and tries again. The country code changes only on a
// good answer.
//
// Threads: every operation may run on any thread; one lock guards the lists, the counts, the country code and
// the seams, and ApplyEnv runs under it so two threads never rebuild the policy addresses at once. No
// operation calls out while holding the lock except ApplyEnv. The resource configuration is read without
// this lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/domain_res_config.h"

class CBackDoorMgr;
class CLauncherInitMgr;

namespace GAMELAUNCHER {
struct DeploymentEndpoints;
struct tagLauncherOption;
}  // namespace GAMELAUNCHER

class CDomainDelegate {
public:
    // The process-wide instance over CLauncherInitMgr, GetDeploymentEndpoints() and CBackDoorMgr, built on
    // first use and kept until process exit.
    static CDomainDelegate& GetInstance();

    // An instance of its own (tests); the three sources must outlive it.
    CDomainDelegate(const CLauncherInitMgr& init, const GAMELAUNCHER::DeploymentEndpoints& endpoints,
                    const CBackDoorMgr& back_door);
    CDomainDelegate(const CDomainDelegate&) = delete;
    CDomainDelegate& operator=(const CDomainDelegate&) = delete;

    // The options record that receives the policy domain and gives the user-country address; null: none.
    void SetLauncherOption(std::shared_ptr<GAMELAUNCHER::tagLauncherOption> option);
    // The resource configuration; null: none (no hosts, 0, false). The object must outlive its use here (the
    // application installs the process-wide CResConfigMgr).
    void SetResConfig(const IDomainResConfig* config);

    // Copies the default table (first call only), hands its first domain to ApplyEnv, activates
    // GetDefaultDomain() and asks the user country (see above). True when the user-country service answered
    // with status 200, else the result of activating the list.
    bool Init();
    // Replaces the active list with the usable entries of domains (duplicates stay) and restarts every count
    // at 0. With no usable entry: "domain list is empty.", nothing changes, false.
    bool CheckDomain(const std::vector<std::string>& domains);
    // The usable policy domains of the product configuration, in order; the default list when there are none.
    std::vector<std::string> GetDefaultDomain() const;
    std::vector<std::string> GetDefaultDomainList() const;
    // The active list; filled from the default list first when it is empty.
    std::vector<std::string> GetDomainList();
    // The DNS-over-HTTPS resolvers of the deployment endpoints.
    std::vector<std::string> GetDohServers() const;

    // The default domain at index modulo the list's size, handed to ApplyEnv as well; empty before Init.
    std::string GetDomainAt(std::uint32_t index);
    // url with its scheme and host replaced:
    //   - empty url: "download url is empty.", returned as it is;
    //   - a host holding an IPv4 address (four dot-separated numbers 0-255, also inside a longer name): the
    //     developer override's "game_private_domain" in its place, or url unchanged when that is empty;
    //     nothing counted;
    //   - otherwise the active domain at index modulo its size (the list filled from the default list when
    //     empty), counted +1 when count_use is set. A url without "://" comes back unchanged (but is
    //     counted). Before Init: url unchanged, nothing counted.
    std::string SelectDownloadUrl(const std::string& url, std::uint32_t index, bool count_use);
    // The first active domain that is counted and below 1, or an empty text. The list is not refilled.
    std::string SelectDomainByUseCount();
    // For a counted domain only: status 0 subtracts 1, 1 adds 1, 2 drops its count (it is no longer free
    // until the next CheckDomain); other statuses and uncounted domains change nothing.
    void SetDomainStatus(const std::string& domain, int status);
    // When "use_remote_domain" is set: CheckDomain with the resource configuration's hosts for the user's
    // country (an empty answer keeps the active list and counts).
    void RefreshFromResConfig();

    // The resource configuration's slow-download duration (seconds) and threshold (KiB/s); 0 without one.
    std::int32_t GetHostsIntSetting1() const;
    std::int32_t GetHostsIntSetting2() const;
    // Its parallel-download switch.
    bool IsHostsFlagSet() const;
    // Parallel download on, threshold above 0 and duration above 0.
    bool GetHostsEntry() const;
    // Its CDN type is 2.
    bool IsPcdnType() const;

    std::string GetUserCountryCode() const;
    // The use counts (for checks and logs).
    std::map<std::string, std::int32_t> GetUseCounts() const;

private:
    void ParseUserCountryConfig(const std::string& body);
    void AskUserCountry(bool& result);
    // Fills the active list from the default list when empty; call with mutex_ held.
    void FillActiveLocked();

    const CLauncherInitMgr& init_;
    const GAMELAUNCHER::DeploymentEndpoints& endpoints_;
    const CBackDoorMgr& back_door_;

    mutable std::mutex mutex_;
    std::vector<std::string> default_domain_list_;
    std::vector<std::string> domain_list_;
    std::map<std::string, std::int32_t> domain_use_count_;
    std::string user_country_code_;
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> option_;
    std::atomic<const IDomainResConfig*> res_config_{nullptr};
};
