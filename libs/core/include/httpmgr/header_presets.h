#pragma once
// Header presets: request hooks that callers hand to HttpManager::runSync and friends.
//
//   manager->runSyncWrapper(request, httpmgr::FormHeaders, parser);                  // SDK API calls
//   manager->post(host, path, body, httpmgr::JsonHeaders(conf->user_agent), parser);  // token request
//
// Each preset sets "User-Agent", then "Content-Type", then calls HttpRequest::setContentLength (POST only).
//
// FormHeaders takes the user agent from the launcher options record of the application object. Until that
// object exists the core library reaches it through the provider installed with SetUserAgentProvider: it
// answers std::nullopt while there is no options record (then no "User-Agent" header is set), else the
// options' user-agent text, sent unchanged even when empty. Without a provider no "User-Agent" is set.
// The provider may be installed or replaced from any thread; it is called on the requesting thread, with
// no lock of ours held.

#include <functional>
#include <optional>
#include <string>

#include "httpmgr/http_request.h"

namespace httpmgr {

inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

using UserAgentProvider = std::function<std::optional<std::string>()>;

// Installs (or, with an empty function, removes) the provider behind FormHeaders.
void SetUserAgentProvider(UserAgentProvider provider);

// The form preset: User-Agent from the provider, "application/x-www-form-urlencoded", Content-Length.
void FormHeaders(const HttpRequestPtr& request);

// The JSON preset: a hook that sets the captured user agent, "application/json; charset=utf-8" and
// Content-Length.
std::function<void(const HttpRequestPtr&)> JsonHeaders(std::string user_agent);

}  // namespace httpmgr
