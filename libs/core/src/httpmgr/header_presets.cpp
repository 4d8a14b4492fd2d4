/*
 * Sets request headers, with User-Agent from a process-wide provider held under g_provider_mutex.
 * The provider is copied out under the lock and called outside it, so a provider may itself call
 * SetUserAgentProvider without deadlock. A provider result that tests false leaves User-Agent
 * unset.
 */
#include "httpmgr/header_presets.h"

#include <mutex>
#include <utility>

namespace httpmgr {
namespace {

std::mutex g_provider_mutex;
UserAgentProvider g_provider;

}  // namespace

void SetUserAgentProvider(UserAgentProvider provider) {
    UserAgentProvider old;
    {
        std::lock_guard lock(g_provider_mutex);
        old = std::exchange(g_provider, std::move(provider));
    }
    // `old` goes here, outside the lock: whatever it captured may take locks of its own.
}

void FormHeaders(const HttpRequestPtr& request) {
    if (!request)
        return;
    UserAgentProvider provider;
    {
        std::lock_guard lock(g_provider_mutex);
        provider = g_provider;
    }
    if (provider) {
        if (const auto agent = provider())
            request->setHeader("User-Agent", *agent);
    }
    request->setHeader("Content-Type", kFormContentType);
    request->setContentLength();
}

// Unlike FormHeaders, the agent is fixed when the function is made and the provider is never
// asked.
std::function<void(const HttpRequestPtr&)> JsonHeaders(std::string user_agent) {
    return [user_agent = std::move(user_agent)](const HttpRequestPtr& request) {
        if (!request)
            return;
        request->setHeader("User-Agent", user_agent);
        request->setHeader("Content-Type", kJsonContentType);
        request->setContentLength();
    };
}

}  // namespace httpmgr
