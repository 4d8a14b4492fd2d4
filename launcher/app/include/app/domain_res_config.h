#pragma once
// IDomainResConfig: what the download-host selection (CDomainDelegate) reads from the server's resource
// configuration: the download hosts offered for a region, the slow-download settings, the parallel-download
// switch and the CDN type drawn by weight. The home-page content's CResConfigMgr implements it; the
// application installs that object with CDomainDelegate::SetResConfig at start-up. Without one installed the
// delegate reads no hosts, 0 for the numbers and false for the switch.
//
// Every call reads the configuration as it stands at that moment. Implementations answer from any thread.

#include <cstdint>
#include <string>
#include <vector>

class IDomainResConfig {
public:
    virtual ~IDomainResConfig() = default;

    // Base URLs ("https://host"): the hosts of the first custom group that lists region exactly, else the
    // default hosts; empty when there are none.
    virtual std::vector<std::string> GetHostsByRegion(const std::string& region) const = 0;
    // Seconds a download may stay slow before its host is switched; 0 when not configured.
    virtual std::int32_t GetTrafficDuration() const = 0;
    // Speed in units of 1024 bytes per second below which a download counts as slow; 0 when not configured.
    virtual std::int32_t GetTrafficThreshold() const = 0;
    // Whether the downloads of one file list may be spread over several hosts.
    virtual bool IsParallelDownloadEnabled() const = 0;
    // The CDN type drawn by weight (2: the P2P acceleration route).
    virtual std::int32_t GetCdnType() const = 0;
};
