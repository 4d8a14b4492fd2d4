#pragma once
// GAMELAUNCHER::DeploymentEndpoints: the publisher's service addresses that a deployment decides, with
// built-in defaults, optionally replaced by a plain JSON file resource/data/endpoints.json in the program
// folder. Tests and the demo point the launcher at a local publisher this way.
//
// Every address is an https URL with a host (PULIB::IsHttpsUrl). The IP-location hosts, the domain table
// entries and the gateways are base URLs: "https://host[:port]", no path, no trailing slash
// (PULIB::IsHttpsBaseUrl). The DNS-over-HTTPS entries are full URLs ("https://1.1.1.1/dns-query").
//
// The file (UTF-8 JSON object; every member optional, a member given replaces that default whole):
//   {
//     "ipl_hosts":   {"cn": URL, "brand": URL, "global": URL},
//     "domains":     {"cn": [URL, ...], "brand": [URL, ...], "global": [URL, ...]},
//     "doh_servers": [URL, ...],
//     "gateway":     {"cn": URL, "brand": URL, "global": URL}
//   }
// Within "ipl_hosts", "domains" and "gateway" each of the three keys is optional too. A domain table may
// not be empty; the DNS-over-HTTPS list may (no DNS-over-HTTPS, as a loopback publisher needs). Members
// the launcher does not know are named in a warning and otherwise ignored.
//
// Failures: a file that is not JSON, whose root is not an object, or that holds any member of the wrong
// type or any URL of the wrong form gives one error line naming the file and the member, and the whole
// file is ignored: the defaults stay, nothing is half-applied. No file is the normal case and is silent.
//
// Threads: GetDeploymentEndpoints reads the file once, on its first call (start-up, before other threads
// use it); afterwards every thread reads the same unchanging record. The other functions keep no state.

#include <string>
#include <vector>

namespace GAMELAUNCHER {

// One address per region and brand choice: "cn" the mainland region (product configuration "sdk_region"
// exactly "cn"), "brand" the global brand ("use_korvane" non-zero), "global" the maker's own global
// services.
struct RegionalEndpoint {
    std::string cn;
    std::string brand;
    std::string global;

    bool operator==(const RegionalEndpoint&) const = default;
};

struct RegionalDomains {
    std::vector<std::string> cn;
    std::vector<std::string> brand;
    std::vector<std::string> global;

    bool operator==(const RegionalDomains&) const = default;
};

struct DeploymentEndpoints {
    RegionalEndpoint ipl_hosts;            // IP-location service hosts
    RegionalDomains domains;               // default domain tables of the download-host selection
    std::vector<std::string> doh_servers;  // DNS-over-HTTPS resolvers handed to the downloaders
    // Vornway gateways. The mainland one serves every region but "global"; for "global" the brand or
    // the maker's one (see tqn::Conf::Apply for the rule).
    RegionalEndpoint gateway;

    bool operator==(const DeploymentEndpoints&) const = default;
};

// The built-in defaults.
DeploymentEndpoints DefaultDeploymentEndpoints();

// Replaces the members of endpoints that text gives, after checking the whole text (see above). False,
// endpoints untouched, with an error line naming source, when the text is refused.
bool ParseDeploymentEndpoints(const std::string& text, const std::string& source,
                              DeploymentEndpoints& endpoints);

// Reads the file at path into endpoints: true and untouched when there is no file; the result of
// ParseDeploymentEndpoints otherwise (an unreadable or empty file is refused with an error line).
bool LoadDeploymentEndpoints(const std::wstring& path, DeploymentEndpoints& endpoints);

// PULIB::GetModuleDir() + "/resource/data/endpoints.json".
std::wstring DeploymentEndpointsPath();

// The process-wide record: the defaults, replaced by the file at DeploymentEndpointsPath() when it is
// valid. Read on the first call; never changes afterwards.
const DeploymentEndpoints& GetDeploymentEndpoints();

}  // namespace GAMELAUNCHER
