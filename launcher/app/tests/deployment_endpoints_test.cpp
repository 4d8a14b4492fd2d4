/*
 * Tests the deployment endpoints. The built-in defaults must all be https URLs of the expected
 * shape. A file at resource/data/endpoints.json in the program folder overrides only the members
 * it names. A refused text is dropped whole: the defaults stay and exactly one error line names
 * the fault.
 */
#include "app/deployment_endpoints.h"

#include <gtest/gtest.h>

#include <string>

#include "app_test_support.h"
#include "pulib/url.h"
#include "timber/memory_tree.h"

namespace {

using GAMELAUNCHER::DeploymentEndpoints;

TEST(DeploymentEndpoints, DefaultsHaveTheirForms) {
    const DeploymentEndpoints d = GAMELAUNCHER::DefaultDeploymentEndpoints();
    for (const auto* group : {&d.ipl_hosts, &d.gateway}) {
        for (const std::string& url : {group->cn, group->brand, group->global})
            EXPECT_TRUE(PULIB::IsHttpsBaseUrl(url)) << url;
    }
    // These counts pin the default domain list of each region: three, two and three.
    EXPECT_EQ(d.domains.cn.size(), 3u);
    EXPECT_EQ(d.domains.brand.size(), 2u);
    EXPECT_EQ(d.domains.global.size(), 3u);
    for (const auto* list : {&d.domains.cn, &d.domains.brand, &d.domains.global}) {
        for (const std::string& url : *list)
            EXPECT_TRUE(PULIB::IsHttpsBaseUrl(url)) << url;
    }
    ASSERT_EQ(d.doh_servers.size(), 2u);
    for (const std::string& url : d.doh_servers)
        EXPECT_TRUE(PULIB::IsHttpsUrl(url) && url.ends_with("/dns-query")) << url;
}

TEST(DeploymentEndpoints, FileInTheProgramFolder) {
    const app_test::ProgramDir dir;
    const DeploymentEndpoints defaults = GAMELAUNCHER::DefaultDeploymentEndpoints();
    timber::ScopedMemoryTree logs;

    DeploymentEndpoints absent = defaults;
    // A missing file is not an error: Load returns true, the defaults stay and nothing is logged.
    EXPECT_TRUE(GAMELAUNCHER::LoadDeploymentEndpoints(GAMELAUNCHER::DeploymentEndpointsPath(), absent));
    EXPECT_EQ(absent, defaults);
    EXPECT_TRUE(logs->records().empty());

    // Members left out keep their defaults. An upper-case scheme and an IPv6 host with a port
    // pass. An empty doh_servers list replaces the defaults. An unknown member is only logged.
    dir.Write("resource/data/endpoints.json", R"({
        "ipl_hosts": {"global": "https://127.0.0.1:8443"},
        "domains": {"global": ["https://127.0.0.1:8443", "HTTPS://localhost:8444"]},
        "doh_servers": [],
        "gateway": {"cn": "https://[::1]:9000"},
        "extra": 1
    })");
    DeploymentEndpoints loaded = defaults;
    EXPECT_TRUE(GAMELAUNCHER::LoadDeploymentEndpoints(GAMELAUNCHER::DeploymentEndpointsPath(), loaded));
    DeploymentEndpoints expected = defaults;
    expected.ipl_hosts.global = "https://127.0.0.1:8443";
    expected.domains.global = {"https://127.0.0.1:8443", "HTTPS://localhost:8444"};
    expected.doh_servers.clear();
    expected.gateway.cn = "https://[::1]:9000";
    EXPECT_EQ(loaded, expected);
    EXPECT_TRUE(logs->contains("unknown member \"extra\" ignored"));
}

// A refused file is ignored whole: no member of it is taken, and one error line names the fault.
TEST(DeploymentEndpoints, RefusedFilesKeepTheDefaults) {
    struct Case {
        const char* text;
        const char* line;
    };
    // Each case breaks one rule: a base URL must be https with no path or trailing slash, a domain
    // list must not be empty, a DoH entry must be an https URL, and each member must have its JSON
    // type.
    const Case cases[] = {
        {"not json", "is not a JSON object"},
        {"[1]", "is not a JSON object"},
        {R"({"doh_servers": [], "ipl_hosts": {"cn": "http://ipl.test"}})",
         "ipl_hosts.cn is not an https base URL"},
        {R"({"doh_servers": [], "gateway": {"brand": "https://gw.test/"}})",
         "gateway.brand is not an https base URL"},
        {R"({"doh_servers": [], "domains": {"cn": []}})", "domains.cn is empty"},
        {R"({"doh_servers": [], "domains": {"brand": ["https://a.test", "https://b.test/p"]}})",
         "domains.brand holds an entry that is not an https base URL"},
        {R"({"doh_servers": ["http://1.1.1.1/dns-query"]})",
         "doh_servers holds an entry that is not an https URL"},
        {R"({"doh_servers": "https://1.1.1.1/dns-query"})", "doh_servers is not an array"},
        {R"({"domains": ["https://a.test"]})", "domains is not an object"},
        {R"({"ipl_hosts": {"global": 5}})", "ipl_hosts.global is not an https base URL"},
    };
    const DeploymentEndpoints defaults = GAMELAUNCHER::DefaultDeploymentEndpoints();
    for (const Case& c : cases) {
        timber::ScopedMemoryTree logs;
        DeploymentEndpoints endpoints = defaults;
        EXPECT_FALSE(GAMELAUNCHER::ParseDeploymentEndpoints(c.text, "endpoints.json", endpoints)) << c.text;
        EXPECT_EQ(endpoints, defaults) << c.text;
        EXPECT_EQ(logs->count(c.line), 1u) << c.text;
        // The log must hold this one record and no other.
        EXPECT_EQ(logs->records().size(), 1u) << c.text;
    }

    const app_test::ProgramDir dir;
    dir.Write("resource/data/endpoints.json", "");
    DeploymentEndpoints endpoints = defaults;
    // An empty file, unlike a missing one, makes Load return false, with the defaults kept.
    EXPECT_FALSE(GAMELAUNCHER::LoadDeploymentEndpoints(GAMELAUNCHER::DeploymentEndpointsPath(), endpoints));
    EXPECT_EQ(endpoints, defaults);
}

}  // namespace
