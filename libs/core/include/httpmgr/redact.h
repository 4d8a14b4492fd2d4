#pragma once
// Secret redaction for log lines: the one place that decides what of a request or an answer may be
// written to the log.
//
// A field is secret when its name, lower-cased (and percent-decoded in query texts), contains "key",
// "sign", "secret", "token", "password" or "authorization": app_key, access_key_id, sign, signature,
// access_key_secret, security_token, X-Token... Its value is written as "***".
//
//   RedactText(R"({"key":"abc","app_id":1})")         -> {"app_id":1,"key":"***"}
//   RedactText("https://h/p?access_key=a&x=1")        -> https://h/p?access_key=***&x=1
//   RedactText("app_id=1&sign=ABC")                   -> app_id=1&sign=***
//
// Stateless; any thread; never throws.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace httpmgr {

inline constexpr const char* kRedacted = "***";

// Whether a field of this name holds a secret.
bool IsSecretName(const std::string& name);

// The value as it may be logged for a field of this name: "***" for a secret field, else the value.
std::string RedactField(const std::string& name, const std::string& value);

// A copy of the JSON value in which every member with a secret name, at any depth, is "***".
nlohmann::json RedactJson(const nlohmann::json& value);

// A text as it may be logged. A JSON object or array is redacted member by member and written compactly;
// any other text is read as a URL or a query/form text: in the part after the first "?" (or the whole
// text when there is no "?"), the value of every "name=value" pair with a secret name becomes "***".
std::string RedactText(const std::string& text);

}  // namespace httpmgr
