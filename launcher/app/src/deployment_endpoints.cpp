/*
 * Provides the hosts the launcher contacts: built-in defaults, optionally overridden member by
 * member from a JSON file in the program's resource folder. The file is read only once, on the
 * first call to GetDeploymentEndpoints, and the result is kept for the rest of the process.
 * EndpointsReader works on a copy of the endpoints it is given and checks every member that is
 * present. The first invalid member rejects the whole file, so the caller keeps its values instead
 * of a half-applied mix. Absent or null members keep their prior values, and unknown member names
 * only log a warning.
 */
#include "app/deployment_endpoints.h"

#include <set>
#include <utility>

#include <json/value.h>

#include "pulib/encrypted_file.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/url.h"
#include "store/json_base.h"
#include "timber/timber.h"
#include "tqn/conf.h"

namespace GAMELAUNCHER {
namespace {

std::string GlobalGateway(const char* domain) {
    return std::string("https://") + tqn::kGlobalGatewayLabel + "." + domain;
}

// Reads and checks the file's members into a copy; the first fault ends the reading with its message.
class EndpointsReader {
public:
    EndpointsReader(const std::string& source, DeploymentEndpoints endpoints)
        : source_(source), endpoints_(std::move(endpoints)) {}

    bool Read(const Json::Value& root) {
        for (const std::string& name : root.getMemberNames()) {
            if (name != "ipl_hosts" && name != "domains" && name != "doh_servers" && name != "gateway")
                TLOGW("%s: unknown member \"%s\" ignored", source_.c_str(), name.c_str());
        }
        // Evaluation stops at the first failing group, whose Fail call has already logged the
        // offending member.
        return ReadRegional(root, "ipl_hosts", endpoints_.ipl_hosts) &&
               ReadDomains(root, endpoints_.domains) &&
               ReadList(root, "doh_servers", "doh_servers", false, true, endpoints_.doh_servers) &&
               ReadRegional(root, "gateway", endpoints_.gateway);
    }

    const DeploymentEndpoints& endpoints() const { return endpoints_; }

private:
    // Regions are read in this order, which also decides which fault is reported first.
    static constexpr const char* kRegions[] = {"cn", "brand", "global"};

    bool Fail(const std::string& member, const char* what) const {
        TLOGE("%s: %s %s; the built-in endpoints are used", source_.c_str(), member.c_str(), what);
        return false;
    }

    static std::string* RegionField(RegionalEndpoint& endpoint, std::string_view region) {
        // Any region other than cn or brand maps to global. The callers here pass only the
        // kRegions names.
        return region == "cn" ? &endpoint.cn : region == "brand" ? &endpoint.brand : &endpoint.global;
    }
    static std::vector<std::string>* RegionField(RegionalDomains& domains, std::string_view region) {
        return region == "cn" ? &domains.cn : region == "brand" ? &domains.brand : &domains.global;
    }

    // An object member holding any of "cn", "brand", "global"; absent or null: nothing to do.
    const Json::Value* Group(const Json::Value& root, const char* key, bool& ok) const {
        ok = true;
        // On a const Json::Value, operator[] returns a null value for a missing key, so an absent
        // key and an explicit null are treated alike.
        const Json::Value& group = root[key];
        if (group.isNull())
            return nullptr;
        if (!group.isObject()) {
            // The failure is reported through ok, because a null return on its own also means the
            // group is absent.
            ok = Fail(key, "is not an object");
            return nullptr;
        }
        for (const std::string& name : group.getMemberNames()) {
            if (name != "cn" && name != "brand" && name != "global")
                TLOGW("%s: unknown member \"%s.%s\" ignored", source_.c_str(), key, name.c_str());
        }
        return &group;
    }

    bool ReadRegional(const Json::Value& root, const char* key, RegionalEndpoint& out) const {
        bool ok = true;
        const Json::Value* group = Group(root, key, ok);
        if (group == nullptr)
            return ok;
        for (const char* region : kRegions) {
            const Json::Value& value = (*group)[region];
            // A region that is left out keeps its prior value, so a file may override, for
            // example, only gateway.global.
            if (value.isNull())
                continue;
            const std::string member = std::string(key) + "." + region;
            if (!value.isString() || !PULIB::IsHttpsBaseUrl(value.asString()))
                return Fail(member, "is not an https base URL (\"https://host[:port]\")");
            *RegionField(out, region) = value.asString();
        }
        return true;
    }

    bool ReadDomains(const Json::Value& root, RegionalDomains& out) const {
        bool ok = true;
        const Json::Value* group = Group(root, "domains", ok);
        if (group == nullptr)
            return ok;
        for (const char* region : kRegions) {
            // Domain lists must be non-empty arrays of base URLs, so a region can never end up
            // with no host at all.
            if (!ReadList(*group, region, std::string("domains.") + region, true, false,
                          *RegionField(out, region)))
                return false;
        }
        return true;
    }

    // An array of URLs; base URLs unless full_urls. Absent or null: nothing to do.
    bool ReadList(const Json::Value& parent, const char* key, const std::string& member, bool non_empty,
                  bool full_urls, std::vector<std::string>& out) const {
        const Json::Value& list = parent[key];
        if (list.isNull())
            return true;
        if (!list.isArray())
            return Fail(member, "is not an array");
        // The non_empty flag separates domain lists, which refuse [], from doh_servers, which
        // accepts it and so can clear the default list.
        if (non_empty && list.empty())
            return Fail(member, "is empty");
        std::vector<std::string> urls;
        for (const Json::Value& entry : list) {
            const bool good = entry.isString() && (full_urls ? PULIB::IsHttpsUrl(entry.asString())
                                                             : PULIB::IsHttpsBaseUrl(entry.asString()));
            if (!good)
                return Fail(member, full_urls ? "holds an entry that is not an https URL with a host"
                                              : "holds an entry that is not an https base URL "
                                                "(\"https://host[:port]\")");
            urls.push_back(entry.asString());
        }
        // The list replaces the previous one as a whole, and only after every entry has passed;
        // entries are never merged.
        out = std::move(urls);
        return true;
    }

    // This is a reference, so the reader must not outlive the source string. Here the reader lives
    // only inside ParseDeploymentEndpoints.
    const std::string& source_;
    DeploymentEndpoints endpoints_;
};

}  // namespace

DeploymentEndpoints DefaultDeploymentEndpoints() {
    DeploymentEndpoints endpoints;
    endpoints.ipl_hosts = {"https://ipl.zaphor.com", "https://ipl-global.korvane.com",
                           "https://ipl-global.zaphor.com"};
    endpoints.domains.cn = {"https://static.zaphor.com", "https://static2.zaphor.com",
                            "https://203.0.113.10"};
    endpoints.domains.brand = {"https://static.korvane.com", "https://static2.korvane.com"};
    endpoints.domains.global = {"https://static-global.zaphor.com", "https://static2-global.zaphor.com",
                                "https://198.51.100.20"};
    endpoints.doh_servers = {"https://1.1.1.1/dns-query", "https://8.8.8.8/dns-query"};
    endpoints.gateway = {tqn::kMainlandGatewayUrl, GlobalGateway(tqn::kGlobalBrandDomain),
                         GlobalGateway(tqn::kMakerDomain)};
    return endpoints;
}

bool ParseDeploymentEndpoints(const std::string& text, const std::string& source,
                              DeploymentEndpoints& endpoints) {
    Json::Value root;
    if (!CJsonBase::ParseText(text, root) || !root.isObject()) {
        TLOGE("%s is not a JSON object; the built-in endpoints are used", source.c_str());
        return false;
    }
    EndpointsReader reader(source, endpoints);
    if (!reader.Read(root))
        return false;
    // endpoints changes only on success. On failure, the caller's values, normally the defaults,
    // stay as they were.
    endpoints = reader.endpoints();
    return true;
}

bool LoadDeploymentEndpoints(const std::wstring& path, DeploymentEndpoints& endpoints) {
    // A missing file is not an error: the defaults stand and the function returns true.
    if (!PULIB::IsFile(path.c_str()))
        return true;
    const std::string source = PULIB::WideToUtf8(path);
    PULIB::CByteBuffer bytes;
    // An existing file that is unreadable or empty returns false, but endpoints is left untouched
    // either way.
    if (!PULIB::IEncryptedFile::ReadWholeFile(path, bytes) || bytes.size == 0) {
        TLOGE("%s cannot be read or is empty; the built-in endpoints are used", source.c_str());
        return false;
    }
    const std::string text(reinterpret_cast<const char*>(bytes.data), bytes.size);
    if (!ParseDeploymentEndpoints(text, source, endpoints))
        return false;
    TLOGI("deployment endpoints read from %s", source.c_str());
    return true;
}

std::wstring DeploymentEndpointsPath() {
    return PULIB::GetModuleDir() + L"/resource/data/endpoints.json";
}

const DeploymentEndpoints& GetDeploymentEndpoints() {
    // The static local is initialized once, and concurrent first calls wait for that single
    // initialization. Edits to the file after it has run are not seen.
    static const DeploymentEndpoints endpoints = [] {
        DeploymentEndpoints loaded = DefaultDeploymentEndpoints();
        // The result is ignored because, on failure, loaded still holds the defaults.
        LoadDeploymentEndpoints(DeploymentEndpointsPath(), loaded);
        return loaded;
    }();
    return endpoints;
}

}  // namespace GAMELAUNCHER
