/*
 * Converts the log service's sign-in request to JSON and reads its answer and error records back
 * under the shared member-reading rules. The request is written whole, one key per member. Each
 * read first demands a JSON object, then replaces a member only when its key is present and not
 * null, so a wrong-typed member stops the read there and leaves later members as they were.
 */
#include "tqn/sls/auth_models.h"

#include <nlohmann/json.hpp>

#include "../json_fields.h"

namespace tqn::sls {

// Assigning a fresh object first drops whatever j held before.
void to_json(nlohmann::json& j, const SLSAuthReq& request) {
    j = nlohmann::json::object();
    j["app_id"] = request.app_id;
    j["channel_id"] = request.channel_id;
    j["lang"] = request.lang;
    j["sign"] = request.sign;
    j["nonce_str"] = request.nonce_str;
    j["os_type"] = request.os_type;
    j["version"] = request.version;
    j["key"] = request.key;
}

void from_json(const nlohmann::json& j, SLSAuthError& error) {
    detail::RequireObject(j);
    detail::ReadInt(j, "code", error.code);
    detail::ReadText(j, "message", error.message);
}

// The nested error is read last, so an answer that stops at an earlier wrong-typed member keeps
// the error it already held.
void from_json(const nlohmann::json& j, SLSAuthRes& answer) {
    detail::RequireObject(j);
    detail::ReadText(j, "access_key_id", answer.access_key_id);
    detail::ReadText(j, "access_key_secret", answer.access_key_secret);
    detail::ReadText(j, "dgc_log_store_name", answer.dgc_log_store_name);
    detail::ReadText(j, "dgc_project_name", answer.dgc_project_name);
    detail::ReadText(j, "endpoint", answer.endpoint);
    detail::ReadText(j, "expedite_endpoint", answer.expedite_endpoint);
    detail::ReadText(j, "expiration", answer.expiration);
    detail::ReadInt(j, "expiration_seconds", answer.expiration_seconds);
    detail::ReadInt(j, "expiration_utc", answer.expiration_utc);
    detail::ReadText(j, "logstore", answer.logstore);
    detail::ReadText(j, "logstore_game", answer.logstore_game);
    detail::ReadText(j, "project", answer.project);
    detail::ReadText(j, "project_game", answer.project_game);
    detail::ReadText(j, "sdk_error_logstore", answer.sdk_error_logstore);
    detail::ReadText(j, "security_token", answer.security_token);
    detail::ReadNested(j, "error", answer.error);
}

}  // namespace tqn::sls
