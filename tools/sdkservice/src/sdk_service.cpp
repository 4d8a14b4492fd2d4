#include "sdkservice/sdk_service.h"

#include <climits>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "publisher/options_file.h"
#include "pulib/url.h"
#include "sdkutil/json_text.h"
#include "sdkutil/sign_text.h"

namespace sdkservice {
namespace {

// Splits an application/x-www-form-urlencoded body on '&' and URL-decodes each name and value; a
// pair with no '=' maps to an empty value, and a repeated name keeps its last value, so
// "a=1&a=2&b" gives {a:"2", b:""}.
std::map<std::string, std::string> DecodeForm(const std::string& body) {
    std::map<std::string, std::string> form;
    size_t start = 0;
    // Uses <= so the text after the final '&' is read too; an empty body or a trailing '&' only
    // yields an empty pair, which is skipped.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            const std::string name = PULIB::UrlDecode(pair.substr(0, eq));
            // When eq is npos, substr(0, npos) above already took the whole pair as the name.
            form[name] = eq == std::string::npos ? std::string() : PULIB::UrlDecode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return form;
}

// Gives an empty string for an absent name, so a missing field and an empty one look the same to
// the signature check.
std::string FormValue(const std::map<std::string, std::string>& form, const std::string& name) {
    const auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

}  // namespace

// The service's whole mutable state, kept in a shared_ptr so the route lambdas can outlive the
// SdkService object.
struct SdkService::State {
    mutable std::mutex mutex;
    UserCountryAnswer user_country;
    std::size_t user_country_requests = 0;
    // Vornway answers keyed by environment id, the text between kVornwayPrefix and ".json" in the
    // request path.
    std::map<std::string, RawAnswer> vornway;
    std::size_t vornway_requests = 0;
    DeviceQueryOptions device_query;
    std::vector<DeviceQueryRecord> device_queries;
    UserAgreementAnswer user_agreement;
    std::vector<std::string> user_agreement_bodies;
    RawAnswer announcement;
    std::vector<std::string> announcement_bodies;
    // Set only by Install; while it is null, delay changes are stored but never reach any server.
    publisher::Server* server = nullptr;

    publisher::Response Vornway(const publisher::Request& request) {
        std::lock_guard lock(mutex);
        ++vornway_requests;
        const std::string prefix = kVornwayPrefix;
        const std::string suffix = ".json";
        const std::string& path = request.path;
        // Requires at least one character of id before the ".json" suffix, so a path of prefix +
        // "uat.json" gives the id "uat", while prefix + ".json" falls through to the 404 answer.
        if (path.size() > prefix.size() + suffix.size() && path.ends_with(suffix)) {
            const std::string id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
            const auto found = vornway.find(id);
            if (found != vornway.end())
                return publisher::Response::Json(found->second.body, found->second.status);
        }
        return publisher::Response::Json(R"({"error":{"code":404,"msg":"no such environment"}})", 404);
    }

    // Records every device query, signed or not, and then answers in this order: a signature
    // refusal, then raw_body if one is set, then a generated is_binded answer.
    publisher::Response QueryDevice(const publisher::Request& request) {
        std::lock_guard lock(mutex);
        DeviceQueryRecord record;
        record.form = DecodeForm(request.body);
        record.access_key = request.Param("access_key");
        record.timestamp = request.Param("timestamp");
        record.user_agent = request.Header("User-Agent");
        record.content_type = request.Header("Content-Type");
        const nlohmann::json model{{"app_id", FormValue(record.form, "app_id")},
                                   {"player_id", FormValue(record.form, "player_id")}};
        // The signed text covers only app_id and player_id from the form; any other form field can
        // change without breaking the signature.
        const std::string canonical = json_to_sign_string(model, true);
        const std::string signature = request.Param("signature");
        // Accepts the request if any configured pair matches; an empty timestamp never matches,
        // and with no key pairs every query is refused.
        for (const SignKeyPair& pair : device_query.key_pairs) {
            if (pair.access_key == record.access_key && !record.timestamp.empty() &&
                md5_hex(sdk_sign_source(pair.access_key, record.timestamp, canonical, pair.sign_secret)) ==
                    signature) {
                record.signature_ok = true;
            }
        }
        const bool signature_ok = record.signature_ok;
        const std::string player_id = FormValue(record.form, "player_id");
        // Keeps the record before deciding on the answer, so refused queries are still visible
        // through DeviceQueries.
        device_queries.push_back(std::move(record));
        // The refusal uses the default status of Response::Json, not device_query.status.
        if (!signature_ok)
            return publisher::Response::Json(R"({"error":{"code":40001,"msg":"bad signature"}})");
        if (!device_query.raw_body.empty())
            return publisher::Response::Json(device_query.raw_body, device_query.status);
        // A player absent from bound counts as not bound, the same as an explicit false.
        const auto bound = device_query.bound.find(player_id);
        const bool is_binded = bound != device_query.bound.end() && bound->second;
        return publisher::Response::Json(nlohmann::json{{"data", {{"is_binded", is_binded}}}}.dump(),
                                         device_query.status);
    }

    // Keeps each request body, then answers with raw_body verbatim when set, or else a
    // data.eula_url_info object built from the two URLs.
    publisher::Response UserAgreement(const publisher::Request& request) {
        std::lock_guard lock(mutex);
        user_agreement_bodies.push_back(request.body);
        if (!user_agreement.raw_body.empty())
            return publisher::Response::Json(user_agreement.raw_body, user_agreement.status);
        const nlohmann::json info{{"privacy_url", user_agreement.privacy_url},
                                  {"term_url", user_agreement.term_url}};
        return publisher::Response::Json(nlohmann::json{{"data", {{"eula_url_info", info}}}}.dump(),
                                         user_agreement.status);
    }

    publisher::Response Announcement(const publisher::Request& request) {
        std::lock_guard lock(mutex);
        announcement_bodies.push_back(request.body);
        return publisher::Response::Json(announcement.body, announcement.status);
    }

    // Builds the body from code, msg and country_code unless raw_body is set; nlohmann::json
    // orders keys, so the test expects "code", "data", "msg" in that order.
    publisher::Response UserCountry() {
        std::lock_guard lock(mutex);
        ++user_country_requests;
        const UserCountryAnswer& answer = user_country;
        std::string body = answer.raw_body;
        if (body.empty()) {
            body = nlohmann::json{{"code", answer.code},
                                  {"msg", answer.msg},
                                  {"data", {{"country_code", answer.country_code}}}}
                       .dump();
        }
        return publisher::Response::Json(std::move(body), answer.status);
    }

    // Call with mutex held.
    void ApplyDelayLocked() const {
        // Before Install there is no server; Install calls this again once server is set.
        if (server == nullptr)
            return;
        // The delay is applied by the server's fault table on the GET route, not by UserCountry
        // itself, so HandleUserCountry called directly is never delayed.
        server->faults().Set(kUserCountryPath, {.method = "GET", .times = -1, .delay = user_country.delay});
    }
};

// Only copies the options in; the user-country delay takes effect when Install runs.
SdkService::SdkService(ServiceOptions options) : state_(std::make_shared<State>()) {
    state_->user_country = std::move(options.user_country);
    state_->vornway = std::move(options.vornway);
    state_->device_query = std::move(options.device_query);
    state_->user_agreement = std::move(options.user_agreement);
    state_->announcement = std::move(options.announcement);
}

SdkService::~SdkService() = default;

void SdkService::Install(publisher::Server& server) {
    // Holding the mutex while routes are added keeps a concurrent SetUserCountry from applying a
    // delay before server is stored.
    std::lock_guard lock(state_->mutex);
    state_->server = &server;
    state_->ApplyDelayLocked();
    // Each lambda captures this shared_ptr copy, which keeps State alive for as long as the routes
    // exist.
    auto state = state_;
    server.routes().Add("GET", kUserCountryPath,
                        [state](const publisher::Request&) { return state->UserCountry(); });
    server.routes().Add("GET", std::string(kVornwayPrefix) + "*",
                        [state](const publisher::Request& request) { return state->Vornway(request); });
    server.routes().Add("POST", kQueryDevicePath,
                        [state](const publisher::Request& request) { return state->QueryDevice(request); });
    server.routes().Add("POST", kUserAgreementPath,
                        [state](const publisher::Request& request) { return state->UserAgreement(request); });
    server.routes().Add("POST", kAnnouncementPath,
                        [state](const publisher::Request& request) { return state->Announcement(request); });
}

void SdkService::SetAnnouncement(RawAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->announcement = std::move(answer);
}

std::vector<std::string> SdkService::AnnouncementBodies() const {
    std::lock_guard lock(state_->mutex);
    return state_->announcement_bodies;
}

void SdkService::SetVornway(const std::string& env_id, RawAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->vornway[env_id] = std::move(answer);
}

void SdkService::SetDeviceQuery(DeviceQueryOptions options) {
    std::lock_guard lock(state_->mutex);
    state_->device_query = std::move(options);
}

void SdkService::SetUserAgreement(UserAgreementAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->user_agreement = std::move(answer);
}

std::size_t SdkService::VornwayRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->vornway_requests;
}

std::vector<DeviceQueryRecord> SdkService::DeviceQueries() const {
    std::lock_guard lock(state_->mutex);
    return state_->device_queries;
}

std::vector<std::string> SdkService::UserAgreementBodies() const {
    std::lock_guard lock(state_->mutex);
    return state_->user_agreement_bodies;
}

void SdkService::SetUserCountry(UserCountryAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->user_country = std::move(answer);
    // Re-applies the delay so a new value reaches the installed server's fault table at once.
    state_->ApplyDelayLocked();
}

// Counts the request like the installed route but skips the server's delay fault.
publisher::Response SdkService::HandleUserCountry(const publisher::Request&) {
    return state_->UserCountry();
}

std::size_t SdkService::UserCountryRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->user_country_requests;
}

namespace {

// Readers of one member of the options file; each answers false for a member of the wrong type.
bool ReadInteger(const nlohmann::json& member, std::int64_t min, std::int64_t max, std::int64_t& target) {
    // Bounds are inclusive; a float such as 200.0 or a string such as "200" fails
    // is_number_integer and is refused.
    if (!member.is_number_integer() || member.get<std::int64_t>() < min || member.get<std::int64_t>() > max)
        return false;
    target = member.get<std::int64_t>();
    return true;
}

// Accepts only HTTP status codes 100 through 599.
bool ReadStatus(const nlohmann::json& member, int& target) {
    std::int64_t number = 0;
    if (!ReadInteger(member, 100, 599, number))
        return false;
    target = static_cast<int>(number);
    return true;
}

bool ReadText(const nlohmann::json& member, std::string& target) {
    if (!member.is_string())
        return false;
    target = member.get<std::string>();
    return true;
}

// Gives false for an unknown member name as well as for a wrong type, so a misspelt key makes the
// whole load fail.
bool ReadUserCountryMember(const std::string& name, const nlohmann::json& member, UserCountryAnswer& answer) {
    std::int64_t number = 0;
    if (name == "status")
        return ReadStatus(member, answer.status);
    if (name == "code") {
        if (!ReadInteger(member, INT32_MIN, INT32_MAX, number))
            return false;
        answer.code = static_cast<std::int32_t>(number);
        return true;
    }
    // Caps the delay at 600000 ms, ten minutes; a negative value is refused.
    if (name == "delay_ms") {
        if (!ReadInteger(member, 0, 600000, number))
            return false;
        answer.delay = std::chrono::milliseconds(number);
        return true;
    }
    if (name == "msg")
        return ReadText(member, answer.msg);
    if (name == "country_code")
        return ReadText(member, answer.country_code);
    if (name == "raw_body")
        return ReadText(member, answer.raw_body);
    return false;
}

// Reads one whole environment entry; an empty object is accepted and leaves the RawAnswer at its
// defaults.
bool ReadVornwayAnswer(const nlohmann::json& value, RawAnswer& answer) {
    if (!value.is_object())
        return false;
    for (const auto& [name, member] : value.items()) {
        bool ok = false;
        if (name == "status") {
            ok = ReadStatus(member, answer.status);
        } else if (name == "body") {
            // A string body is used verbatim; an object is stored in its compact dump, so {"a": 1}
            // becomes {"a":1}.
            ok = member.is_string() || member.is_object();
            if (ok)
                answer.body = member.is_string() ? member.get<std::string>() : member.dump();
        }
        if (!ok)
            return false;
    }
    return true;
}

// Unlike ReadVornwayAnswer, this reads one member at a time for the announcement answer.
bool ReadRawAnswerMember(const std::string& name, const nlohmann::json& member, RawAnswer& answer) {
    if (name == "status")
        return ReadStatus(member, answer.status);
    if (name == "body" && (member.is_string() || member.is_object())) {
        answer.body = member.is_string() ? member.get<std::string>() : member.dump();
        return true;
    }
    return false;
}

bool ReadDeviceQueryMember(const std::string& name, const nlohmann::json& member,
                           DeviceQueryOptions& options) {
    if (name == "status")
        return ReadStatus(member, options.status);
    if (name == "raw_body")
        return ReadText(member, options.raw_body);
    if (name == "key_pairs") {
        if (!member.is_array())
            return false;
        // Each pair must be an object with exactly access_key and sign_secret, both strings; one
        // bad pair fails the whole file.
        for (const nlohmann::json& pair : member) {
            SignKeyPair read;
            if (!pair.is_object() || !pair.contains("access_key") || !pair.contains("sign_secret") ||
                pair.size() != 2 || !ReadText(pair["access_key"], read.access_key) ||
                !ReadText(pair["sign_secret"], read.sign_secret))
                return false;
            options.key_pairs.push_back(std::move(read));
        }
        return true;
    }
    if (name == "bound") {
        if (!member.is_object())
            return false;
        // Values must be JSON booleans; 1 or "true" is refused.
        for (const auto& [device, bound] : member.items()) {
            if (!bound.is_boolean())
                return false;
            options.bound[device] = bound.get<bool>();
        }
        return true;
    }
    return false;
}

bool ReadUserAgreementMember(const std::string& name, const nlohmann::json& member,
                             UserAgreementAnswer& answer) {
    if (name == "status")
        return ReadStatus(member, answer.status);
    if (name == "privacy_url")
        return ReadText(member, answer.privacy_url);
    if (name == "term_url")
        return ReadText(member, answer.term_url);
    if (name == "raw_body")
        return ReadText(member, answer.raw_body);
    return false;
}

}  // namespace

// Parses into a local ServiceOptions and writes out only on full success, so a failed load leaves
// the caller's options as they were, as the test checks with "KEPT".
bool LoadServiceOptions(const std::filesystem::path& file, ServiceOptions& out, std::string& error) {
    nlohmann::json json;
    if (!publisher::ReadJsonObjectFile(file, json, error))
        return false;
    ServiceOptions options;
    for (const auto& [key, value] : json.items()) {
        const bool known = key == "user_country" || key == "vornway" || key == "device_query" ||
                           key == "user_agreement" || key == "announcement";
        // Every top-level member must be one of the five sections and must be an object.
        if (!known || !value.is_object()) {
            error = file.string() + ": member \"" + key + "\" is unknown or not an object";
            return false;
        }
        for (const auto& [name, member] : value.items()) {
            bool ok = false;
            // For vornway, operator[] creates the environment entry before it is read; a bad entry
            // fails the load, so it never reaches out.
            if (key == "user_country")
                ok = ReadUserCountryMember(name, member, options.user_country);
            else if (key == "vornway")
                ok = ReadVornwayAnswer(member, options.vornway[name]);
            else if (key == "device_query")
                ok = ReadDeviceQueryMember(name, member, options.device_query);
            else if (key == "user_agreement")
                ok = ReadUserAgreementMember(name, member, options.user_agreement);
            else if (key == "announcement")
                ok = ReadRawAnswerMember(name, member, options.announcement);
            // The error names the member as section.member, for example "user_country.colour".
            if (!ok) {
                error =
                    file.string() + ": member \"" + key + "." + name + "\" is unknown or of the wrong type";
                return false;
            }
        }
    }
    out = std::move(options);
    return true;
}

}  // namespace sdkservice
