/*
 * Answers the upgrade support's endpoint calls from one FakeEndpointValues record guarded by one
 * mutex: each override locks, reads or updates the record and returns. Tests set answers with Edit
 * and read back a copy of every counter and recorded call with Values. SelectDownloadUrl and
 * SetDomainStatus change the use counts that SelectDomainByUseCount later compares. Removing a
 * domain shifts the domain that any later index maps to.
 */
#include "upgrade/testing/fake_upgrade_endpoints.h"

#include <algorithm>

#include "pulib/url.h"

namespace um {

// The callback runs under the lock, so it must not call back into this fake, which would lock the
// same non-recursive mutex again.
void FakeUpgradeEndpoints::Edit(const std::function<void(FakeEndpointValues&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(values_);
}

// Returns a copy, so a test can inspect the values without holding the lock while other threads
// keep calling.
FakeEndpointValues FakeUpgradeEndpoints::Values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

std::vector<std::string> FakeUpgradeEndpoints::GetDomainList() {
    std::lock_guard lock(mutex_);
    return values_.domains;
}

std::string FakeUpgradeEndpoints::GetDomainAt(std::uint32_t index) {
    std::lock_guard lock(mutex_);
    // The index wraps modulo the list size: with two domains, index 5 answers domains[1]. An empty
    // list answers an empty string instead of taking a modulo by zero.
    return values_.domains.empty() ? std::string() : values_.domains[index % values_.domains.size()];
}

std::string FakeUpgradeEndpoints::SelectDownloadUrl(const std::string& url, std::uint32_t index,
                                                    bool count_use) {
    std::lock_guard lock(mutex_);
    // Every call is recorded, even when the list is empty and the URL comes back unchanged.
    values_.select_indexes.push_back(index);
    if (values_.domains.empty())
        return url;
    // Same wrap as GetDomainAt: index 3 over two domains picks domains[1].
    const std::string& domain = values_.domains[index % values_.domains.size()];
    // Only counted calls raise the domain's use count, which SelectDomainByUseCount later
    // compares.
    if (count_use)
        ++values_.use_counts[domain];
    return PULIB::ReplaceUrlHost(url, domain);
}

void FakeUpgradeEndpoints::SetDomainStatus(const std::string& domain, int status) {
    std::lock_guard lock(mutex_);
    // A domain not yet in use_counts starts at zero, so status 0 on it leaves -1. Any status other
    // than 0, 1 or 2 changes nothing.
    if (status == 0) {
        --values_.use_counts[domain];
    } else if (status == 1) {
        ++values_.use_counts[domain];
    } else if (status == 2) {
        // Removing the domain shifts later entries down, so the same index may map to another
        // domain afterwards; its count is dropped too.
        std::erase(values_.domains, domain);
        values_.use_counts.erase(domain);
    }
}

std::string FakeUpgradeEndpoints::SelectDomainByUseCount() {
    std::lock_guard lock(mutex_);
    std::string best;
    // operator[] gives each active domain a zero count if it has none. Strictly less keeps the
    // first of equals: with counts A=1, B=0, C=0, B is answered. An empty list answers an empty
    // string.
    for (const std::string& domain : values_.domains) {
        const std::int32_t count = values_.use_counts[domain];
        if (best.empty() || count < values_.use_counts[best])
            best = domain;
    }
    return best;
}

std::vector<std::string> FakeUpgradeEndpoints::GetDohServers() {
    std::lock_guard lock(mutex_);
    return values_.doh_servers;
}

bool FakeUpgradeEndpoints::GetHostsEntry() {
    std::lock_guard lock(mutex_);
    // True only when all three hold: parallel with duration 1 and threshold 1000000 answers true,
    // but threshold 0 answers false.
    return values_.parallel && values_.threshold > 0 && values_.duration > 0;
}

std::int32_t FakeUpgradeEndpoints::GetHostsIntSetting1() {
    std::lock_guard lock(mutex_);
    return values_.duration;
}

std::int32_t FakeUpgradeEndpoints::GetHostsIntSetting2() {
    std::lock_guard lock(mutex_);
    return values_.threshold;
}

bool FakeUpgradeEndpoints::IsHostsFlagSet() {
    std::lock_guard lock(mutex_);
    return values_.parallel;
}

bool FakeUpgradeEndpoints::IsPcdnType() {
    std::lock_guard lock(mutex_);
    return values_.pcdn_type;
}

bool FakeUpgradeEndpoints::IsGameOn() {
    std::lock_guard lock(mutex_);
    return values_.game_on;
}

bool FakeUpgradeEndpoints::IsLauncherOn() {
    std::lock_guard lock(mutex_);
    return values_.launcher_on;
}

bool FakeUpgradeEndpoints::IsPcdnDebug() {
    std::lock_guard lock(mutex_);
    return values_.pcdn_debug;
}

std::string FakeUpgradeEndpoints::GetGamePackVersionUrl() {
    std::lock_guard lock(mutex_);
    return values_.game_pack_version_url;
}

std::string FakeUpgradeEndpoints::GetStableInfoUrl() {
    std::lock_guard lock(mutex_);
    return values_.stable_info_url;
}

std::string FakeUpgradeEndpoints::GetLauncherVersionUrl() {
    std::lock_guard lock(mutex_);
    return values_.launcher_version_url;
}

bool FakeUpgradeEndpoints::PcdnInit() {
    std::lock_guard lock(mutex_);
    // Counts every call whatever the answer; pcdn_ready alone decides whether init reports
    // success.
    ++values_.pcdn_init_calls;
    return values_.pcdn_ready;
}

std::string FakeUpgradeEndpoints::PcdnRewriteDownloadUrl(const std::string& url) {
    std::lock_guard lock(mutex_);
    // Checks pcdn_ready, not whether PcdnInit was called: with pcdn_ready set and the default
    // suffix, "u?a=1" becomes "u?a=1&pcdn=1".
    return values_.pcdn_ready ? url + values_.pcdn_suffix : url;
}

void FakeUpgradeEndpoints::PcdnDestroy() {
    std::lock_guard lock(mutex_);
    ++values_.pcdn_destroy_calls;
}

int FakeUpgradeEndpoints::Download(GAMELAUNCHER::DownloadItem& item) {
    std::lock_guard lock(mutex_);
    // A download_code of 0 marks the item succeeded at progress 100. Any other code leaves
    // progress 0 and is copied into error_code. The item is recorded after these writes, so the
    // record holds the answered state.
    item.succeeded = values_.download_code == 0;
    item.progress = item.succeeded ? 100 : 0;
    item.error_code = values_.download_code;
    values_.downloads.push_back(item);
    return values_.download_code;
}

// The time-out is ignored; the URL is recorded and the same rest_answer is returned for every
// call.
EndpointAnswer FakeUpgradeEndpoints::RestGet(const std::string& url, int) {
    std::lock_guard lock(mutex_);
    values_.rest_urls.push_back(url);
    return values_.rest_answer;
}

std::string FakeUpgradeEndpoints::GetChannelName() {
    std::lock_guard lock(mutex_);
    return values_.channel_name;
}

}  // namespace um
