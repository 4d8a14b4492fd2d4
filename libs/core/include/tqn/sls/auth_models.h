#pragma once
// The telemetry token request and the token service's answer, with their JSON forms.
//
// SLSAuthReq is only written: one member per field under the field's name, app_id as an unsigned
// number, keys in ascending byte order. SLSAuthRes and SLSAuthError are only read, with the rules of
// data_spec.h: missing or null keys keep the field; a present "error" object is read from a default
// SLSAuthError and replaces the field; a value of the wrong type raises the JSON library's error at that
// member and ends the reading (the JSON model helpers catch and log it).
//
// The answer carries temporary credentials (access_key_secret, security_token): callers must not log it.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace tqn::sls {

struct SLSAuthReq {
    uint32_t app_id = 0;
    std::string channel_id;
    std::string lang;
    std::string sign;
    std::string nonce_str;
    std::string os_type;
    std::string version;
    std::string key;
};

struct SLSAuthError {
    int32_t code = 0;
    std::string message;

    bool operator==(const SLSAuthError&) const = default;
};

struct SLSAuthRes {
    std::string access_key_id;
    std::string access_key_secret;
    std::string dgc_log_store_name;
    std::string dgc_project_name;
    std::string endpoint;
    std::string expedite_endpoint;
    std::string expiration;
    int32_t expiration_seconds = 0;
    int64_t expiration_utc = 0;
    std::string logstore;
    std::string logstore_game;
    std::string project;
    std::string project_game;
    std::string sdk_error_logstore;
    std::string security_token;
    SLSAuthError error;

    bool operator==(const SLSAuthRes&) const = default;
};

void to_json(nlohmann::json& j, const SLSAuthReq& request);
void from_json(const nlohmann::json& j, SLSAuthError& error);
void from_json(const nlohmann::json& j, SLSAuthRes& answer);

}  // namespace tqn::sls
