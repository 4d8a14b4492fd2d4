/*
 * Keeps the launcher's base domains and rewrites download URLs onto them. A default list is chosen
 * once from the SDK region and the brand setting. An active list is then filled from the policy
 * domains, that default list or a per-region remote config, and the use count of each active
 * domain is reset whenever the active list is replaced. SelectDownloadUrl picks an active domain
 * by index and swaps it into the URL's host, while hosts holding an IPv4 address go to the
 * back-door private domain instead. One mutex guards the lists, counts, option and country code;
 * the remote config pointer is atomic and is read without it.
 */
#include "app/domain_delegate.h"

#include <algorithm>
#include <exception>
#include <regex>
#include <utility>

#include <json/value.h>

#include "app/back_door_mgr.h"
#include "app/deployment_endpoints.h"
#include "app/launcher_option.h"
#include "httpmgr/rest_client.h"
#include "pulib/url.h"
#include "store/json_base.h"
#include "store/launcher_init_mgr.h"
#include "timber/timber.h"

namespace {

constexpr int kUserCountryTries = 2;
constexpr int kUserCountryTimeoutSeconds = 3;

// Whether host holds four dot-separated numbers 0-255 anywhere, as the pattern below says. Every match holds
// three dots, so a host with fewer (most names) is answered without running the pattern.
bool HoldsIpv4Address(const std::string& host) {
    // Static, so the pattern is compiled once, on the first call, and shared by every later call.
    static const std::regex kIpv4(
        R"(\b((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)",
        std::regex::ECMAScript | std::regex::optimize);
    if (std::count(host.begin(), host.end(), '.') < 3)
        return false;
    return std::regex_search(host, kIpv4);
}

// The entries that may stand in the active list, in order; the others are named in a warning.
std::vector<std::string> UsableDomains(const std::vector<std::string>& domains, const char* source) {
    std::vector<std::string> usable;
    usable.reserve(domains.size());
    for (const std::string& domain : domains) {
        if (PULIB::IsHttpsBaseUrl(domain)) {
            usable.push_back(domain);
        } else {
            TLOGW("%s: domain \"%s\" skipped: not an https base URL", source, domain.c_str());
        }
    }
    return usable;
}

}  // namespace

// Built on the first call from the init manager, the endpoint table and the back-door manager, so
// those must be usable by then; later calls return the same object.
CDomainDelegate& CDomainDelegate::GetInstance() {
    static CDomainDelegate instance(CLauncherInitMgr::GetInstance(), GAMELAUNCHER::GetDeploymentEndpoints(),
                                    CBackDoorMgr::GetInstance());
    return instance;
}

CDomainDelegate::CDomainDelegate(const CLauncherInitMgr& init,
                                 const GAMELAUNCHER::DeploymentEndpoints& endpoints,
                                 const CBackDoorMgr& back_door)
    : init_(init), endpoints_(endpoints), back_door_(back_door) {}

void CDomainDelegate::SetLauncherOption(std::shared_ptr<GAMELAUNCHER::tagLauncherOption> option) {
    std::lock_guard lock(mutex_);
    option_ = std::move(option);
}

void CDomainDelegate::SetResConfig(const IDomainResConfig* config) {
    res_config_.store(config);
}

bool CDomainDelegate::Init() {
    FUNC_TRACE();
    {
        std::lock_guard lock(mutex_);
        // Set only while empty, so a repeat Init keeps the first choice: region "cn" takes the cn
        // table, otherwise a nonzero UseKorvane takes brand and zero takes global. The first entry
        // then sets the option's policy URLs.
        if (default_domain_list_.empty()) {
            const auto& tables = endpoints_.domains;
            if (init_.GetSdkRegion() == "cn") {
                default_domain_list_ = tables.cn;
            } else {
                default_domain_list_ = init_.GetUseKorvane() != 0 ? tables.brand : tables.global;
            }
        }
        if (option_ && !default_domain_list_.empty())
            option_->ApplyEnv(default_domain_list_.front());
    }
    // The lock ends first because CheckDomain and GetDefaultDomainList take mutex_ themselves. The
    // result is false when no usable https domain was found, unless the country lookup below
    // succeeds and sets it true.
    bool result = CheckDomain(GetDefaultDomain());
    if (init_.GetUseRemoteDomain() != 0)
        AskUserCountry(result);
    return result;
}

// Makes up to kUserCountryTries GETs of the option's country URL, which is empty when no option is
// set. The first 200 answer is parsed and makes result true even when the domain list failed. A
// non-200 answer is logged and retried, an exception leaves result as the caller passed it, and
// after the last failed try it keeps that value.
void CDomainDelegate::AskUserCountry(bool& result) {
    std::string url;
    {
        std::lock_guard lock(mutex_);
        if (option_)
            url = option_->GetIplUserCountryUrl();
    }
    const bool listed = result;
    const httpmgr::RestClient rest;
    for (int attempt = 1; attempt <= kUserCountryTries; ++attempt) {
        try {
            const httpmgr::RestAnswer answer = rest.Get(url, kUserCountryTimeoutSeconds);
            if (answer.code == 200) {
                ParseUserCountryConfig(answer.body);
                result = true;
                return;
            }
            TLOGE("user country config response failed.policy_url: %s, code: %d, retry_count: %d. ",
                  url.c_str(), answer.code, attempt);
        } catch (const std::exception& e) {
            TLOGE("get user country failed.error: %s", e.what());
            result = listed;
        }
    }
}

void CDomainDelegate::ParseUserCountryConfig(const std::string& body) {
    Json::Value root;
    if (!CJsonBase::ParseText(body, root)) {
        TLOGE("parse user country config failed.data: %s.", body.c_str());
    } else if (root.isObject() && root["code"].isInt()) {
        const int code = root["code"].asInt();
        if (code != 200) {
            const std::string msg = CJsonBase::GetString(root, "msg", "");
            TLOGE("user country config response failed.code: %d, msg: %s.", code, msg.c_str());
            return;
        }
        const Json::Value& data = root["data"];
        if (data.isObject() && data["country_code"].isString()) {
            std::lock_guard lock(mutex_);
            user_country_code_ = data["country_code"].asString();
        }
    }
    TLOGI("user country: %s", GetUserCountryCode().c_str());
}

// Filtering runs before the lock. With no usable entry it returns false and leaves the active list
// and counts as they were. Otherwise every count restarts at zero and the filtered list becomes
// active; a duplicate entry stays twice in the list but shares one count.
bool CDomainDelegate::CheckDomain(const std::vector<std::string>& domains) {
    FUNC_TRACE();
    std::vector<std::string> usable = UsableDomains(domains, "domain list");
    std::lock_guard lock(mutex_);
    if (usable.empty()) {
        TLOGE("domain list is empty.");
        return false;
    }
    domain_use_count_.clear();
    for (const std::string& domain : usable)
        domain_use_count_[domain] = 0;
    domain_list_ = std::move(usable);
    return true;
}

// Policy domain first, then the backup policy domains in order, with empty and non-https entries
// dropped; when none is left the default list is returned instead.
std::vector<std::string> CDomainDelegate::GetDefaultDomain() const {
    FUNC_TRACE();
    std::vector<std::string> policy;
    if (const std::string domain = init_.GetPolicyDomain(); !domain.empty())
        policy.push_back(domain);
    for (const std::string& domain : init_.GetBakPolicyDomainList()) {
        if (!domain.empty())
            policy.push_back(domain);
    }
    policy = UsableDomains(policy, "policy domains");
    if (!policy.empty())
        return policy;
    return GetDefaultDomainList();
}

std::vector<std::string> CDomainDelegate::GetDefaultDomainList() const {
    std::lock_guard lock(mutex_);
    return default_domain_list_;
}

// Caller holds mutex_. Domains copied in here get no count entry, so SetDomainStatus ignores them
// and SelectDomainByUseCount passes them over until CheckDomain runs.
void CDomainDelegate::FillActiveLocked() {
    if (!domain_list_.empty())
        return;
    domain_list_ = default_domain_list_;
}

std::vector<std::string> CDomainDelegate::GetDomainList() {
    std::lock_guard lock(mutex_);
    FillActiveLocked();
    return domain_list_;
}

std::vector<std::string> CDomainDelegate::GetDohServers() const {
    return endpoints_.doh_servers;
}

// Indexes the default list, not the active one, wrapping by its size: index 5 over three entries
// gives entry 2. The chosen domain also becomes the base of the option's policy URLs.
std::string CDomainDelegate::GetDomainAt(std::uint32_t index) {
    std::lock_guard lock(mutex_);
    if (default_domain_list_.empty())
        return {};
    std::string domain = default_domain_list_[index % default_domain_list_.size()];
    if (option_)
        option_->ApplyEnv(domain);
    return domain;
}

// An empty url comes back empty. Otherwise the host becomes active[index % size], so with two
// active domains index 3 picks the second. When the active list and the defaults are both empty,
// the url is returned unchanged.
std::string CDomainDelegate::SelectDownloadUrl(const std::string& url, std::uint32_t index, bool count_use) {
    if (url.empty()) {
        TLOGE("download url is empty.");
        return url;
    }
    // The override file is fixed after start-up, so only the lists need the lock.
    if (HoldsIpv4Address(PULIB::GetUrlHost(url, false))) {
        // IPv4 hosts skip the lists and counts: they take the private domain when one is set, and
        // otherwise the URL is kept.
        const std::string private_domain = back_door_.GetGamePrivateDomain();
        return private_domain.empty() ? url : PULIB::ReplaceUrlHost(url, private_domain);
    }
    std::string domain;
    {
        std::lock_guard lock(mutex_);
        FillActiveLocked();
        if (domain_list_.empty())
            return url;
        domain = domain_list_[index % domain_list_.size()];
        // operator[] adds an entry at 1 for a domain that had none, such as one copied in by
        // FillActiveLocked or removed by SetDomainStatus.
        if (count_use)
            ++domain_use_count_[domain];
    }
    return PULIB::ReplaceUrlHost(url, domain);
}

// Returns the first active domain, in list order, whose count is below one (zero or negative).
// Domains without a count entry are passed over, and an empty string means none qualifies.
std::string CDomainDelegate::SelectDomainByUseCount() {
    std::lock_guard lock(mutex_);
    for (const std::string& domain : domain_list_) {
        const auto found = domain_use_count_.find(domain);
        if (found != domain_use_count_.end() && found->second < 1)
            return domain;
    }
    return {};
}

// Only domains with a count entry are touched: status 0 lowers the count by one, 1 raises it, 2
// removes the entry, and any other value does nothing. A removed domain stays in the active list,
// so SelectDownloadUrl can still pick it.
void CDomainDelegate::SetDomainStatus(const std::string& domain, int status) {
    FUNC_TRACE();
    std::lock_guard lock(mutex_);
    const auto found = domain_use_count_.find(domain);
    if (found == domain_use_count_.end())
        return;
    switch (status) {
        case 0:
            --found->second;
            break;
        case 1:
            ++found->second;
            break;
        case 2:
            domain_use_count_.erase(found);
            break;
        default:
            break;
    }
}

// Runs only when remote domains are enabled. Without a config, or when it returns no hosts for the
// country code (which may still be empty), CheckDomain gets an empty list and the active list
// stays as it was.
void CDomainDelegate::RefreshFromResConfig() {
    if (init_.GetUseRemoteDomain() == 0)
        return;
    std::vector<std::string> hosts;
    if (const IDomainResConfig* config = res_config_.load())
        hosts = config->GetHostsByRegion(GetUserCountryCode());
    CheckDomain(hosts);
}

std::int32_t CDomainDelegate::GetHostsIntSetting1() const {
    const IDomainResConfig* config = res_config_.load();
    return config ? config->GetTrafficDuration() : 0;
}

std::int32_t CDomainDelegate::GetHostsIntSetting2() const {
    const IDomainResConfig* config = res_config_.load();
    return config ? config->GetTrafficThreshold() : 0;
}

bool CDomainDelegate::IsHostsFlagSet() const {
    const IDomainResConfig* config = res_config_.load();
    return config ? config->IsParallelDownloadEnabled() : false;
}

// True only when the flag is set and both settings are positive; with no config set, every part
// reads false or zero.
bool CDomainDelegate::GetHostsEntry() const {
    return IsHostsFlagSet() && GetHostsIntSetting2() > 0 && GetHostsIntSetting1() > 0;
}

// With no config set this is false.
bool CDomainDelegate::IsPcdnType() const {
    const IDomainResConfig* config = res_config_.load();
    return config ? config->GetCdnType() == 2 : false;
}

std::string CDomainDelegate::GetUserCountryCode() const {
    std::lock_guard lock(mutex_);
    return user_country_code_;
}

// A copy taken under the lock, so callers can read it while counts keep changing.
std::map<std::string, std::int32_t> CDomainDelegate::GetUseCounts() const {
    std::lock_guard lock(mutex_);
    return domain_use_count_;
}
