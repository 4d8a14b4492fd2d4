/*
 * Runs the token and log-upload services behind the routes the header describes, all on one shared
 * State. Token checks a signed request and, when it holds, stores freshly generated credentials in
 * State's map and returns them. Upload then accepts a batch only when its access key id, security
 * token and request signature match a stored credential, decodes the LZ4 log group, gives it a
 * request id, keeps it, wakes WaitForBatches and may append it to a JSON-lines file.
 * RevokeCredentials clears the map, so uploads fail until Token or IssueCredentials adds a new
 * entry.
 */
#include "slsservice/sls_service.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

#include "publisher/options_file.h"

#include "sdkutil/sign_text.h"
#include "sdkutil/url_encode.h"

namespace slsservice {
namespace {

using publisher::Response;

// What Upload needs to check a request signed under one access key id.
struct Credential {
    std::string secret;
    std::string token;
};

// Draws each character from the 62 letters and digits with std::random_device.
std::string RandomText(std::size_t length) {
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    // sizeof kAlphabet counts the terminating '\0', so - 2 gives the last letter's index, 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text.push_back(kAlphabet[pick(device)]);
    return text;
}

// Token refusals carry their code in the body under the default status of Response::Json, as the
// header describes.
Response TokenError(int code, const std::string& message) {
    nlohmann::json answer = {{"error", {{"code", code}, {"message", message}}}};
    return Response::Json(answer.dump());
}

// Upload errors put the real HTTP status on the response and a code string in the body.
Response UploadError(int status, const std::string& code, const std::string& message) {
    nlohmann::json answer = {{"errorCode", code}, {"errorMessage", message}};
    return Response::Json(answer.dump(), status);
}

// The request's member as text; false when it is missing or not a string.
bool Text(const nlohmann::json& body, const char* name, std::string& out) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Accepts 1 to 12 decimal digits only, so stoull can neither throw nor overflow; the largest value
// is 999999999999.
bool ParseSize(const std::string& text, std::size_t& out) {
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    out = static_cast<std::size_t>(std::stoull(text));
    return true;
}

bool SameText(const std::string& a, const std::string& b) {
    // Constant time over the length of a, so a wrong signature tells nothing of the right one.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Formats as ISO 8601 UTC, so 0 gives "1970-01-01T00:00:00Z".
std::string UtcText(std::time_t seconds) {
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

struct SlsService::State {
    // Set once by the constructor and only read afterwards, so handlers read it without the mutex.
    ServiceOptions options;

    mutable std::mutex mutex;  // guards everything below
    mutable std::condition_variable changed;
    std::string endpoint;
    std::map<std::string, Credential> credentials;  // access key id -> secret and token
    std::vector<ReceivedBatch> batches;
    std::size_t tokens_issued = 0;
    std::size_t tokens_refused = 0;
    std::size_t uploads_refused = 0;
    // Counter behind the request ids; the first batch gets REQ0000000000000001.
    std::uint64_t next_request = 1;

    IssuedCredentials Issue() {
        // The random text is generated before the lock is taken, so the lock covers only the map
        // insert.
        IssuedCredentials issued{"LKID" + RandomText(16), RandomText(30), RandomText(64)};
        std::lock_guard lock(mutex);
        // A repeated id would overwrite the earlier entry; more than one credential can be valid
        // at once.
        credentials[issued.access_key_id] = {issued.access_key_secret, issued.security_token};
        return issued;
    }

    Response Token(const publisher::Request& request);
    Response Upload(const publisher::Request& request);
    void Store(const ReceivedBatch& batch);

    // Counts the refusal under the lock, then builds the error answer.
    Response RefuseToken(int code, const std::string& message) {
        std::lock_guard lock(mutex);
        ++tokens_refused;
        return TokenError(code, message);
    }
    Response RefuseUpload(const std::string& message) {
        std::lock_guard lock(mutex);
        ++uploads_refused;
        return UploadError(401, "Unauthorized", message);
    }
};

// Refusals come in order: malformed (40001), wrong app_id (40002), bad signature (40003); only a
// request that passes all three gets credentials.
Response SlsService::State::Token(const publisher::Request& request) {
    nlohmann::json body;
    // accept() checks the JSON first, so parse() below never throws on a bad body.
    if (!nlohmann::json::accept(request.body))
        return RefuseToken(40001, "malformed request");
    body = nlohmann::json::parse(request.body);
    std::string channel_id, lang, nonce_str, os_type, version, key, sign;
    // A non-object body gets end() here and is refused as malformed; app_id must be a non-negative
    // integer, so -7 or "7" fails.
    const auto app_id = body.is_object() ? body.find("app_id") : body.end();
    if (app_id == body.end() || !app_id->is_number_unsigned() || !Text(body, "channel_id", channel_id) ||
        !Text(body, "lang", lang) || !Text(body, "nonce_str", nonce_str) || !Text(body, "os_type", os_type) ||
        !Text(body, "version", version) || !Text(body, "key", key) || !Text(body, "sign", sign)) {
        return RefuseToken(40001, "malformed request");
    }
    if (app_id->get<std::uint64_t>() != options.app_id)
        return RefuseToken(40002, "unknown application");
    // Built from this service's own app_id and key; app_id is already known to equal the request's
    // value.
    const std::string text = "app_id=" + std::to_string(options.app_id) + "&channel_id=" + channel_id +
                             "&lang=" + lang + "&nonce_str=" + nonce_str + "&os_type=" + os_type +
                             "&version=" + version + "&key=" + options.app_key;
    // An empty app_key refuses every request; the encoded text's MD5 hex is upper-cased and
    // compared exactly with sign, so a lower-case sign fails.
    if (options.app_key.empty() || !SameText(Upper(md5_hex(url_encode(text))), sign))
        return RefuseToken(40003, "bad signature");

    // The credentials are stored before the answer is written; the tokens_issued count is raised
    // later under a separate lock.
    const IssuedCredentials issued = Issue();
    const std::time_t expires = std::time(nullptr) + options.expiration_seconds;
    nlohmann::json answer = {{"access_key_id", issued.access_key_id},
                             {"access_key_secret", issued.access_key_secret},
                             {"security_token", issued.security_token},
                             {"dgc_log_store_name", ""},
                             {"dgc_project_name", ""},
                             {"expedite_endpoint", ""},
                             {"expiration", UtcText(expires)},
                             {"expiration_seconds", options.expiration_seconds},
                             {"expiration_utc", static_cast<std::int64_t>(expires)},
                             {"logstore", options.logstore},
                             {"logstore_game", ""},
                             {"project", options.project},
                             {"project_game", ""},
                             {"sdk_error_logstore", options.sdk_error_logstore},
                             {"error", {{"code", 0}, {"message", ""}}}};
    // Reads endpoint under the lock because Install may set it while requests run.
    std::lock_guard lock(mutex);
    answer["endpoint"] = endpoint;
    ++tokens_issued;
    return Response::Json(answer.dump());
}

// Checks the request shape (400), then the credentials and signature (401, counted as refusals),
// then the body (400), and keeps the batch only after all of these pass.
Response SlsService::State::Upload(const publisher::Request& request) {
    const std::string prefix = kUploadPrefix;
    // The logstore is the rest of the path after kUploadPrefix; min() stops a shorter path from
    // throwing.
    const std::string logstore = request.path.substr(std::min(request.path.size(), prefix.size()));
    // Shape errors answer 400 and do not count toward UploadsRefused.
    if (logstore.empty() || request.Header("x-log-apiversion") != "1" ||
        request.Header("x-log-compresstype") != "lz4") {
        return UploadError(400, "InvalidRequest", "unsupported request");
    }
    const std::string authorization = request.Header("Authorization");
    constexpr std::string_view kScheme = "LOGKIT ";
    // The expected form is "LOGKIT <id>:<signature>"; the first ':' splits them, so the signature
    // may itself contain ':'.
    const std::size_t colon = authorization.find(':');
    if (authorization.compare(0, kScheme.size(), kScheme) != 0 || colon == std::string::npos)
        return RefuseUpload("no credentials");
    const std::string id = authorization.substr(kScheme.size(), colon - kScheme.size());
    const std::string signature = authorization.substr(colon + 1);
    const std::string token = request.Header("x-log-security-token");
    const std::string project = request.Header("x-log-project");
    Credential credential;
    bool known = false;
    {
        // Copies the credential out so the hashing and signing below run without the lock.
        std::lock_guard lock(mutex);
        if (const auto it = credentials.find(id); it != credentials.end()) {
            credential = it->second;
            known = true;
        }
    }
    if (!known)
        return RefuseUpload("unknown access key");
    // Both a wrong and a missing x-log-security-token header fail here.
    if (!SameText(credential.token, token))
        return RefuseUpload("security token does not match");

    // raw_size is both signed and used below as the exact size for LZ4 decompression.
    std::size_t raw_size = 0;
    if (!ParseSize(request.Header("x-log-bodyrawsize"), raw_size))
        return UploadError(400, "InvalidRequest", "bad x-log-bodyrawsize");
    const std::string sha256 = logkit::Sha256Hex(request.body);
    if (sha256 != request.Header("x-log-contentsha256"))
        return UploadError(400, "InvalidRequest", "body digest does not match");
    // The signed path uses the encoded logstore, so the client must sign the same encoding.
    const std::string path = prefix + url_encode(logstore);
    const std::string expected =
        logkit::SignText(credential.secret, logkit::StringToSign(path, project, raw_size, sha256, token));
    if (!SameText(expected, signature))
        return RefuseUpload("signature does not match");

    std::string raw;
    // The request id is left empty here and assigned under the lock once the body has decoded.
    ReceivedBatch batch{logstore, project, "", {}};
    // A body that fails to decompress to raw_size bytes or to decode as a log group gets 400 and
    // is not kept.
    if (!logkit::Lz4Decompress(request.body, raw_size, raw) || !logkit::DecodeLogGroup(raw, batch.group))
        return UploadError(400, "InvalidRequest", "body is not a log group");
    {
        std::lock_guard lock(mutex);
        char id_text[24];
        // Ids rise by one per kept batch and are printed as 16 upper-case hex digits after "REQ".
        std::snprintf(id_text, sizeof id_text, "REQ%016llX", static_cast<unsigned long long>(next_request++));
        batch.request_id = id_text;
        batches.push_back(batch);
    }
    // Notifies after the lock is released, so a woken WaitForBatches can take the mutex at once.
    changed.notify_all();
    // Store runs after the batch is already visible, and takes the mutex itself for the write.
    Store(batch);
    Response answer = Response::Json("{}");
    answer.headers.emplace_back("x-log-requestid", batch.request_id);
    return answer;
}

// Writes nothing when store_dir is empty; otherwise appends one JSON line per batch to the
// logstore's file.
void SlsService::State::Store(const ReceivedBatch& batch) {
    if (options.store_dir.empty())
        return;
    // ordered_json keeps keys in insertion order, so every line begins with logstore, project and
    // request_id.
    nlohmann::ordered_json line = {{"logstore", batch.logstore},
                                   {"project", batch.project},
                                   {"request_id", batch.request_id},
                                   {"topic", batch.group.topic},
                                   {"source", batch.group.source}};
    line["tags"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : batch.group.tags)
        line["tags"][key] = value;
    line["logs"] = nlohmann::ordered_json::array();
    for (const auto& log : batch.group.logs) {
        nlohmann::ordered_json contents = nlohmann::ordered_json::object();
        for (const auto& [key, value] : log.contents)
            contents[key] = value;
        line["logs"].push_back({{"time", log.time}, {"contents", contents}});
    }
    // Invalid UTF-8 in log text is replaced rather than thrown, so one bad byte cannot lose the
    // line.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::error_code error;
    // An error here is ignored; if the directory is missing, fopen below fails and the line is
    // dropped.
    std::filesystem::create_directories(options.store_dir, error);
    // The logstore comes from the request path: keep it to one plain file name.
    std::string name = batch.logstore;
    // Every character other than letters, digits, '-' and '_' becomes '_', so "client/../x"
    // becomes "client____x".
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    }
    // Shares the state mutex, so writing also holds back handlers and accessors until the line is
    // written.
    std::lock_guard lock(mutex);  // one writer at a time, so lines never interleave
    if (std::FILE* file = std::fopen((options.store_dir / (name + ".jsonl")).c_str(), "ab")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// Parses into a local ServiceOptions and assigns out only on success; the error names only the
// file and member, never the key's value.
bool LoadServiceOptions(const std::filesystem::path& file, ServiceOptions& out, std::string& error) {
    nlohmann::json json;
    if (!publisher::ReadJsonObjectFile(file, json, error))
        return false;
    ServiceOptions options;
    for (const auto& [key, value] : json.items()) {
        const auto text_member = [&](std::string& target) {
            if (!value.is_string())
                return false;
            target = value.get<std::string>();
            return true;
        };
        bool ok = false;
        if (key == "app_id") {
            // Refuses negative numbers, floats and values above UINT32_MAX before narrowing to
            // uint32_t.
            ok = value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX;
            if (ok)
                options.app_id = value.get<std::uint32_t>();
        } else if (key == "expiration_seconds") {
            // Expiration must be 1 through INT32_MAX seconds; zero or negative is refused.
            ok = value.is_number_integer() && value.get<std::int64_t>() > 0 &&
                 value.get<std::int64_t>() <= INT32_MAX;
            if (ok)
                options.expiration_seconds = value.get<std::int32_t>();
        } else if (key == "store_dir") {
            // Read through a string because text_member writes to a std::string, then assigned as
            // a path.
            std::string dir;
            ok = text_member(dir);
            options.store_dir = dir;
        } else if (key == "app_key") {
            ok = text_member(options.app_key);
        } else if (key == "endpoint") {
            ok = text_member(options.endpoint);
        } else if (key == "project") {
            ok = text_member(options.project);
        } else if (key == "logstore") {
            ok = text_member(options.logstore);
        } else if (key == "sdk_error_logstore") {
            ok = text_member(options.sdk_error_logstore);
        } else {
            error = file.string() + ": unknown member \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = file.string() + ": member \"" + key + "\" has a wrong value";
            return false;
        }
    }
    // app_id is required even when its value is 0, and an app_key of "" counts as missing.
    if (!json.contains("app_id") || options.app_key.empty()) {
        error = file.string() + ": app_id and app_key are required";
        return false;
    }
    out = std::move(options);
    return true;
}

// endpoint is copied before options is moved, as the move would leave options.endpoint empty.
SlsService::SlsService(ServiceOptions options) : state_(std::make_shared<State>()) {
    state_->endpoint = options.endpoint;
    state_->options = std::move(options);
}

SlsService::~SlsService() = default;

// Fills in the server's base URL only when no endpoint was configured, so Install after a
// configured endpoint keeps it.
void SlsService::Install(publisher::Server& server) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->endpoint.empty())
            state_->endpoint = server.BaseUrl();
    }
    // The lambdas hold this shared_ptr, keeping State valid for the routes after SlsService is
    // destroyed.
    auto state = state_;
    server.routes().Add("POST", kTokenPath, [state](const publisher::Request& r) { return state->Token(r); });
    server.routes().Add("POST", std::string(kUploadPrefix) + "*",
                        [state](const publisher::Request& r) { return state->Upload(r); });
}

Response SlsService::HandleToken(const publisher::Request& request) {
    return state_->Token(request);
}
Response SlsService::HandleUpload(const publisher::Request& request) {
    return state_->Upload(request);
}

IssuedCredentials SlsService::IssueCredentials() {
    return state_->Issue();
}

std::size_t SlsService::TokensIssued() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokens_issued;
}

std::size_t SlsService::TokensRefused() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokens_refused;
}

std::size_t SlsService::UploadsRefused() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads_refused;
}

std::vector<ReceivedBatch> SlsService::Batches() const {
    std::lock_guard lock(state_->mutex);
    return state_->batches;
}

bool SlsService::WaitForBatches(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Checks the count under the lock before waiting, so it returns true at once when enough
    // batches are already kept, and rechecks on each notify from Upload.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->batches.size() >= count; });
}

// Clears only the credentials; counters and the batches kept so far stay.
void SlsService::RevokeCredentials() {
    std::lock_guard lock(state_->mutex);
    state_->credentials.clear();
}

}  // namespace slsservice
