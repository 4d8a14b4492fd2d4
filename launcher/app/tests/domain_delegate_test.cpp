/*
 * Tests how CDomainDelegate chooses, checks and rotates download domains. Each case builds a
 * Delegate bundle that parses its own product configuration and override JSON and wires them to
 * the default deployment endpoints and a shared launcher option. The case then drives Init,
 * CheckDomain, SelectDownloadUrl, SetDomainStatus or the use-count walk, and compares the lists,
 * counts, policy host and captured log lines. FakeResConfig supplies region hosts and traffic
 * settings for RefreshFromResConfig and the hosts getters. UserCountryTest runs Init against a
 * local HTTPS publisher with the SDK service installed on it, so good and failing country answers
 * show up in the logs and request counts.
 */
#include "app/domain_delegate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/back_door_mgr.h"
#include "app/deployment_endpoints.h"
#include "app/launcher_option.h"
#include "app_test_support.h"
#include "publisher/test_server.h"
#include "sdkservice/sdk_service.h"
#include "timber/memory_tree.h"

namespace {

using Domains = std::vector<std::string>;

const std::string kA = "https://a.example";
const std::string kB = "https://b.example";
const std::string kC = "https://c.example";

// The subclass only adds a constructor that parses the given JSON at once, so each Delegate
// carries a product configuration of its own.
struct FreshInitMgr : CLauncherInitMgr {
    explicit FreshInitMgr(const std::string& json) { Parse(json); }
};
// The default "{}" parses to an override set with no entries.
struct FreshBackDoor : CBackDoorMgr {
    explicit FreshBackDoor(const std::string& json = "{}") { Parse(json); }
};

class FakeResConfig : public IDomainResConfig {
public:
    // Looks up the exact region first. An unknown region falls back to the hosts under the empty
    // key, or to an empty list when that key is absent. For example, hosts {"SG": {C}, "": {B}}
    // gives {C} for "SG" and {B} for "MY".
    std::vector<std::string> GetHostsByRegion(const std::string& region) const override {
        const auto found = hosts.find(region);
        return found != hosts.end() ? found->second : (hosts.count("") ? hosts.at("") : Domains{});
    }
    std::int32_t GetTrafficDuration() const override { return duration; }
    std::int32_t GetTrafficThreshold() const override { return threshold; }
    bool IsParallelDownloadEnabled() const override { return parallel; }
    std::int32_t GetCdnType() const override { return cdn_type; }

    std::map<std::string, Domains> hosts;  // region -> hosts; "" the default hosts
    std::int32_t duration = 0;
    std::int32_t threshold = 0;
    bool parallel = false;
    // The traffic test expects IsPcdnType to be false at this value and true at 2.
    std::int32_t cdn_type = 1;
};

// A delegate over its own product configuration and override file, with the built-in endpoints.
struct Delegate {
    // Members are built in declaration order, so init, back_door, endpoints and option all exist
    // before delegate takes references to them. The option is handed over after construction, so
    // the policy host the delegate writes can be read back through option.
    explicit Delegate(const std::string& init_json, const std::string& back_door_json = "{}")
        : init(init_json), back_door(back_door_json), delegate(init, endpoints, back_door) {
        delegate.SetLauncherOption(option);
    }
    FreshInitMgr init;
    FreshBackDoor back_door;
    GAMELAUNCHER::DeploymentEndpoints endpoints = GAMELAUNCHER::DefaultDeploymentEndpoints();
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> option =
        std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    CDomainDelegate delegate;
};

// Region choice traced: lowercase "cn" selects the cn table, while uppercase "CN" alone falls to
// global. Any use_korvane with "CN" or "sg" selects brand, and an empty configuration gives
// global. With no policy domains, the active list equals that default table, and its first entry
// becomes the policy host.
TEST(DomainDelegate, InitPicksTheRegionsTableAndHandsItsFirstDomainToThePolicyAddresses) {
    const auto tables = GAMELAUNCHER::DefaultDeploymentEndpoints().domains;
    struct Case {
        const char* config;
        Domains expected;
    };
    const Case cases[] = {
        {R"({"sdk_region": "cn"})", tables.cn},
        {R"({"sdk_region": "CN"})", tables.global},
        {R"({"sdk_region": "CN", "use_korvane": 1})", tables.brand},
        {R"({"sdk_region": "sg", "use_korvane": 1})", tables.brand},
        {R"({})", tables.global},
    };
    for (const Case& c : cases) {
        Delegate d(c.config);
        EXPECT_TRUE(d.delegate.Init()) << c.config;
        EXPECT_EQ(d.delegate.GetDefaultDomainList(), c.expected) << c.config;
        EXPECT_EQ(d.delegate.GetDomainList(), c.expected) << "no policy domains: " << c.config;
        EXPECT_EQ(d.option->GetPolicyHost(), c.expected.front()) << c.config;
        // Every built-in domain must carry the https scheme, the same rule that filters policy
        // domains.
        for (const std::string& domain : c.expected)
            EXPECT_EQ(domain.rfind("https://", 0), 0u) << domain;
    }
    // The DoH servers pass through from the endpoints unchanged.
    EXPECT_EQ(Delegate("{}").delegate.GetDohServers(),
              GAMELAUNCHER::DefaultDeploymentEndpoints().doh_servers);
}

// Third case traced: policy A plus backups ["", C] drops the empty backup and activates {A, C}.
// The last case has no usable entry at all, so both the active list and GetDefaultDomain fall back
// to the global table.
TEST(DomainDelegate, ActiveListComesFromTheUsablePolicyDomains) {
    const Domains global = GAMELAUNCHER::DefaultDeploymentEndpoints().domains.global;
    struct Case {
        const char* config;
        Domains expected;
    };
    const Case cases[] = {
        {R"({"policy_domain": "", "bak_policy_domain": []})", global},
        {R"({"bak_policy_domain": ["https://b.example", "https://c.example"]})", {kB, kC}},
        {R"({"policy_domain": "https://a.example", "bak_policy_domain": ["", "https://c.example"]})",
         {kA, kC}},
        // Empty, plain-HTTP or path-carrying entries would lose the host or the protection of a re-hosted
        // URL.
        {R"({"policy_domain": "http://a.example", "bak_policy_domain": ["", "https://b.example/x"]})",
         global},
    };
    for (const Case& c : cases) {
        Delegate d(c.config);
        d.delegate.Init();
        EXPECT_EQ(d.delegate.GetDomainList(), c.expected) << c.config;
        EXPECT_EQ(d.delegate.GetDefaultDomain(), c.expected) << c.config;
    }
}

// CheckDomain does not need Init. It keeps duplicates in the list, yet the count map holds one key
// per domain, each starting at 0.
TEST(DomainDelegate, CheckDomainKeepsDuplicatesAndRefusesAListWithoutUsableEntries) {
    Delegate d("{}");
    EXPECT_TRUE(d.delegate.CheckDomain({kA, kA}));
    EXPECT_EQ(d.delegate.GetDomainList(), (Domains{kA, kA}));
    EXPECT_EQ(d.delegate.GetUseCounts(), (std::map<std::string, std::int32_t>{{kA, 0}}));

    // Raises A's count to 1, so the checks below can show that a refused list leaves the counts
    // alone.
    d.delegate.SelectDownloadUrl("https://x/f", 0, true);
    timber::ScopedMemoryTree logs;
    // An empty list and a list of only empty or plain-HTTP entries both fail. They log "domain
    // list is empty." and keep the earlier list and counts.
    for (const Domains& refused : {Domains{}, Domains{"", "http://plain.example"}}) {
        EXPECT_FALSE(d.delegate.CheckDomain(refused));
        EXPECT_EQ(d.delegate.GetDomainList(), (Domains{kA, kA})) << "the active list stays";
        EXPECT_EQ(d.delegate.GetUseCounts().at(kA), 1) << "the counts stay";
    }
    EXPECT_TRUE(logs->contains("domain list is empty."));
}

// Rows traced: index 7 over {A, B, C} picks 7 % 3 = 1, B, and keeps path and query. An IP-address
// host is returned unchanged and uncounted without a private domain, and is swapped for the
// private domain when one is set. A host whose labels hold a valid dotted quad is treated the same
// way, but 999 is not a valid octet, so index 2 picks C. A bare host becomes just the chosen
// domain. A URL with no scheme comes back unchanged yet still counts A. An empty URL stays empty
// and uncounted.
TEST(DomainDelegate, SelectDownloadUrlRehostsByIndexAndKeepsAddressesForThePrivateDomain) {
    Delegate plain("{}");
    Delegate with_private("{}", R"({"game_private_domain": "https://private.example"})");
    for (Delegate* d : {&plain, &with_private}) {
        d->delegate.Init();
        ASSERT_TRUE(d->delegate.CheckDomain({kA, kB, kC}));
    }
    struct Case {
        Delegate* d;
        const char* url;
        std::uint32_t index;
        std::string expected;
        const char* counted;  // the domain counted, or null
    };
    const Case cases[] = {
        {&plain, "https://cdn.example/game/f.zip?v=1", 7, kB + "/game/f.zip?v=1", "b"},
        {&plain, "https://10.0.0.7:8443/f.zip", 0, "https://10.0.0.7:8443/f.zip", nullptr},
        {&with_private, "https://10.0.0.7:8443/f.zip", 0, "https://private.example/f.zip", nullptr},
        {&with_private, "https://edge.1.2.3.4.example.com/f", 1, "https://private.example/f", nullptr},
        {&with_private, "https://edge.1.2.3.999.example.com/f", 2, kC + "/f", "c"},
        {&plain, "https://cdn.example", 0, kA, "a"},
        {&plain, "no-scheme/f.zip", 0, "no-scheme/f.zip", "a"},
        {&plain, "", 0, "", nullptr},
    };
    for (const Case& c : cases) {
        const auto before = c.d->delegate.GetUseCounts();
        EXPECT_EQ(c.d->delegate.SelectDownloadUrl(c.url, c.index, true), c.expected) << c.url;
        auto expected_counts = before;
        // Expands the short label into its full key, for example "b" into kB.
        if (c.counted)
            ++expected_counts["https://" + std::string(c.counted) + ".example"];
        EXPECT_EQ(c.d->delegate.GetUseCounts(), expected_counts) << c.url;
    }
    // With the last flag false the URL is still rehosted, and 4 wraps to 4 % 3 = 1, B.
    EXPECT_EQ(plain.delegate.SelectDownloadUrl("https://cdn.example/f", 4, false), kB + "/f");
}

// Without Init there is no active list: URLs pass through, any index gives an empty domain, and no
// policy host is written.
TEST(DomainDelegate, BeforeInitNothingIsSelected) {
    Delegate d("{}");
    EXPECT_EQ(d.delegate.SelectDownloadUrl("https://cdn.example/f", 3, true), "https://cdn.example/f");
    EXPECT_EQ(d.delegate.GetDomainAt(5), "");
    EXPECT_TRUE(d.delegate.GetDomainList().empty());
    EXPECT_TRUE(d.delegate.GetUseCounts().empty());
    EXPECT_EQ(d.option->GetPolicyHost(), "");
}

// GetDomainAt indexes the region's default table modulo its size and points the option's policy
// host at the result.
TEST(DomainDelegate, GetDomainAtRotatesTheDefaultListAndRebuildsThePolicyAddresses) {
    Delegate d(R"({"sdk_region": "cn", "policy_domain": "https://a.example"})");
    d.delegate.Init();
    const Domains cn = GAMELAUNCHER::DefaultDeploymentEndpoints().domains.cn;
    EXPECT_EQ(d.delegate.GetDomainAt(4), cn[4 % cn.size()]);
    EXPECT_EQ(d.option->GetPolicyHost(), cn[4 % cn.size()]);
    EXPECT_EQ(d.delegate.GetDomainList(), Domains{kA}) << "the active list is not touched";
}

// Count rules traced: once A has been selected, B at 0 is the free domain; once both are used, the
// walk returns empty. Status 0 lowers a count and may go below zero, and -1 still counts as free.
// Status 2 takes a domain out of the map. Status 1 on domains without a count and the unknown
// status 7 change nothing. A fresh CheckDomain resets every count to 0, so A, first in the list,
// wins again.
TEST(DomainDelegate, UseCountWalkFindsFreeDomains) {
    Delegate d("{}");
    d.delegate.Init();
    ASSERT_TRUE(d.delegate.CheckDomain({kA, kB}));
    d.delegate.SelectDownloadUrl("https://x/f", 0, true);
    EXPECT_EQ(d.delegate.SelectDomainByUseCount(), kB);
    d.delegate.SelectDownloadUrl("https://x/f", 1, true);
    EXPECT_EQ(d.delegate.SelectDomainByUseCount(), "");
    d.delegate.SetDomainStatus(kA, 0);
    EXPECT_EQ(d.delegate.SelectDomainByUseCount(), kA);
    d.delegate.SetDomainStatus(kA, 0);
    EXPECT_EQ(d.delegate.GetUseCounts().at(kA), -1);
    EXPECT_EQ(d.delegate.SelectDomainByUseCount(), kA) << "-1 is free";

    d.delegate.SetDomainStatus(kA, 2);
    d.delegate.SetDomainStatus(kB, 0);
    EXPECT_EQ(d.delegate.SelectDomainByUseCount(), kB) << "status 2 takes A out of the walk";
    d.delegate.SetDomainStatus(kA, 1);
    d.delegate.SetDomainStatus(kC, 1);
    d.delegate.SetDomainStatus(kB, 7);
    EXPECT_EQ(d.delegate.GetUseCounts(), (std::map<std::string, std::int32_t>{{kB, 0}}))
        << "uncounted domains and other statuses change nothing";
    ASSERT_TRUE(d.delegate.CheckDomain({kA, kB}));
    EXPECT_EQ(d.delegate.SelectDomainByUseCount(), kA) << "a new list restarts every count";
}

// Both delegates start on {A} with A counted once. Refreshing with no hosts logs the empty-list
// message and keeps the list and counts. Once default hosts {B, plain HTTP, C} exist, the remote
// delegate filters them to {B, C}, while use_remote_domain 0 keeps the local delegate on {A}.
TEST(DomainDelegate, RefreshFromResConfigActivatesTheRemoteHosts) {
    FakeResConfig res;
    Delegate remote(R"({"use_remote_domain": 1})");
    Delegate local(R"({"use_remote_domain": 0})");
    for (Delegate* d : {&remote, &local}) {
        d->delegate.SetResConfig(&res);
        d->delegate.Init();
        ASSERT_TRUE(d->delegate.CheckDomain({kA}));
        d->delegate.SelectDownloadUrl("https://x/f", 0, true);
    }

    timber::ScopedMemoryTree logs;
    remote.delegate.RefreshFromResConfig();
    EXPECT_TRUE(logs->contains("domain list is empty."));
    EXPECT_EQ(remote.delegate.GetDomainList(), Domains{kA}) << "no hosts keep the list";
    EXPECT_EQ(remote.delegate.GetUseCounts().at(kA), 1) << "and the counts";

    res.hosts[""] = {kB, "http://plain.example", kC};
    remote.delegate.RefreshFromResConfig();
    local.delegate.RefreshFromResConfig();
    EXPECT_EQ(remote.delegate.GetDomainList(), (Domains{kB, kC}));
    EXPECT_EQ(local.delegate.GetDomainList(), Domains{kA}) << "remote domains are off";
}

// Before SetResConfig the getters give zero and false. The loop changes res after it is set, so
// the delegate must read it on each call. GetHostsEntry is true only in the row where parallel is
// on and neither threshold nor duration is zero.
TEST(DomainDelegate, TrafficSettingsComeFromTheResourceConfiguration) {
    Delegate d("{}");
    EXPECT_EQ(d.delegate.GetHostsIntSetting1(), 0);
    EXPECT_FALSE(d.delegate.IsHostsFlagSet());
    EXPECT_FALSE(d.delegate.IsPcdnType());

    FakeResConfig res;
    d.delegate.SetResConfig(&res);
    struct Case {
        bool parallel;
        std::int32_t threshold, duration;
        bool entry;
    };
    for (const Case& c : {Case{true, 100, 5, true}, Case{false, 100, 5, false}, Case{true, 0, 5, false},
                          Case{true, 100, 0, false}}) {
        res.parallel = c.parallel;
        res.threshold = c.threshold;
        res.duration = c.duration;
        EXPECT_EQ(d.delegate.GetHostsIntSetting1(), c.duration);
        EXPECT_EQ(d.delegate.GetHostsIntSetting2(), c.threshold);
        EXPECT_EQ(d.delegate.IsHostsFlagSet(), c.parallel);
        EXPECT_EQ(d.delegate.GetHostsEntry(), c.entry);
    }
    res.cdn_type = 2;
    EXPECT_TRUE(d.delegate.IsPcdnType());
}

// The user-country request against the local publisher over HTTPS; the program's CA bundle is the
// publisher's unless a case says otherwise.
class UserCountryTest : public ::testing::Test {
protected:
    // The publisher must be running before the SDK service is installed on it. Its CA goes into
    // the program's certificate bundle so the HTTPS request can verify the server.
    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        sdk_.Install(pub_.server());
        program_.Write("resource/cer/cacert.pem", ReadCa(pub_.ca_file()));
    }
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    static std::string ReadCa(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Init over a product configuration with remote domains on, asking the publisher.
    std::unique_ptr<Delegate> InitDelegate(bool* result) {
        auto d = std::make_unique<Delegate>(R"({"use_remote_domain": 1})");
        // Points the user-country address at the publisher. This must come before Init, which
        // sends the request.
        d->option->ApplyIpl(pub_.Url(""));
        *result = d->delegate.Init();
        return d;
    }

    app_test::ProgramDir program_;
    publisher::TestServer pub_{{.tls = true}};
    sdkservice::SdkService sdk_;
};

// A good SG answer is stored and logged after exactly one request. A host table with SG and
// default entries then activates {C}, so the stored code selects the region's hosts.
TEST_F(UserCountryTest, StoresTheCountryOfAGoodAnswerAndPicksItsHosts) {
    sdk_.SetUserCountry({.country_code = "SG"});
    timber::ScopedMemoryTree logs;
    bool result = false;
    auto d = InitDelegate(&result);
    EXPECT_TRUE(result);
    EXPECT_EQ(d->delegate.GetUserCountryCode(), "SG");
    EXPECT_TRUE(logs->contains("user country: SG"));
    EXPECT_EQ(sdk_.UserCountryRequests(), 1u);

    FakeResConfig res;
    res.hosts = {{"SG", {kC}}, {"", {kB}}};
    d->delegate.SetResConfig(&res);
    d->delegate.RefreshFromResConfig();
    EXPECT_EQ(d->delegate.GetDomainList(), Domains{kC});
}

// Every failing answer leaves the code empty while Init still succeeds. A code 500 reply and an
// unparsable body are not retried. HTTP 404, a CA mismatch and the time-out each log two attempts,
// with retry_count 1 and 2.
TEST_F(UserCountryTest, BadAnswersLeaveTheCountryCodeUnchanged) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        sdkservice::UserCountryAnswer answer;
        // Requests the service answered; -1: not counted (answers come after the time-out, so that case
        // comes last: its late answers would be counted in the next case).
        int requests;
        std::vector<std::string> lines;
        bool wrong_ca = false;
    };
    const Case cases[] = {
        {"code 500",
         {.code = 500, .msg = "busy"},
         1,
         {"user country config response failed.code: 500, msg: busy."}},
        {"status 404", {.status = 404}, 2, {"code: 404, retry_count: 1. ", "code: 404, retry_count: 2. "}},
        {"not JSON",
         {.raw_body = "<html>"},
         1,
         {"parse user country config failed.data: <html>.", "user country: "}},
        {"wrong CA", {}, 0, {"code: 60, retry_count: 1. ", "code: 60, retry_count: 2. "}, true},
        {"slower than the time-out",
         {.delay = milliseconds(3600)},
         -1,
         {"code: 28, retry_count: 1. ", "code: 28, retry_count: 2. "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second server only supplies a different CA. Writing that CA into the bundle makes the
        // publisher's certificate fail verification, so no request reaches the service.
        publisher::TestServer other({.tls = true});
        program_.Write("resource/cer/cacert.pem", ReadCa(c.wrong_ca ? other.ca_file() : pub_.ca_file()));
        sdk_.SetUserCountry(c.answer);
        const std::size_t before = sdk_.UserCountryRequests();
        timber::ScopedMemoryTree logs;
        bool result = false;
        auto d = InitDelegate(&result);
        EXPECT_TRUE(result) << "the policy list was activated";
        EXPECT_EQ(d->delegate.GetUserCountryCode(), "");
        if (c.requests >= 0) {
            EXPECT_EQ(sdk_.UserCountryRequests() - before, static_cast<std::size_t>(c.requests));
        }
        for (const std::string& line : c.lines)
            EXPECT_TRUE(logs->contains(line)) << line;
    }
}

}  // namespace
