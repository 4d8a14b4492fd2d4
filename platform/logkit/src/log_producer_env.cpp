// The kit's process-wide environment: libcurl's global state, counted by users so that no caller can
// shut it down under another.

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "internal.h"

namespace {

std::mutex g_mutex;  // guards everything below
int g_init_users = 0;
int g_producer_users = 0;
// True from a successful curl_global_init until curl_global_cleanup runs.
bool g_up = false;
std::string g_ca_file;
log_producer_diagnostic_function g_diagnostic = nullptr;
void* g_diagnostic_user = nullptr;

// Cleanup needs both counts at zero, so an env_destroy call cannot tear libcurl down while a
// producer still uses it. Callers must hold g_mutex.
void ShutDownWhenUnusedLocked() {
    if (g_up && g_init_users == 0 && g_producer_users == 0) {
        curl_global_cleanup();
        g_up = false;
    }
}

}  // namespace

extern "C" {

log_producer_result log_producer_env_init(int32_t /*flags*/) {
    std::lock_guard lock(g_mutex);
    // Only the first init runs curl_global_init. A failed init returns early and is not counted.
    if (!g_up) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return LOG_PRODUCER_INVALID;
        g_up = true;
    }
    ++g_init_users;
    return LOG_PRODUCER_OK;
}

void log_producer_env_destroy(void) {
    std::lock_guard lock(g_mutex);
    // Destroy calls that have no matching init are ignored, so the count never goes negative.
    if (g_init_users == 0)
        return;
    --g_init_users;
    ShutDownWhenUnusedLocked();
}

void log_producer_env_set_ca_file(const char* path) {
    std::lock_guard lock(g_mutex);
    g_ca_file = path ? path : "";
}

void log_producer_env_set_diagnostic(log_producer_diagnostic_function function, void* user) {
    std::lock_guard lock(g_mutex);
    g_diagnostic = function;
    g_diagnostic_user = user;
}

}  // extern "C"

namespace logkit::detail {

bool AddProducerUser() {
    std::lock_guard lock(g_mutex);
    // Once the environment is down, no new user is admitted.
    if (!g_up)
        return false;
    ++g_producer_users;
    return true;
}

void RemoveProducerUser() {
    std::lock_guard lock(g_mutex);
    if (g_producer_users > 0)
        --g_producer_users;
    ShutDownWhenUnusedLocked();
}

std::string EnvironmentCaFile() {
    std::lock_guard lock(g_mutex);
    return g_ca_file;
}

void Diagnose(int level, const std::string& message) {
    log_producer_diagnostic_function function;
    void* user;
    {
        std::lock_guard lock(g_mutex);
        function = g_diagnostic;
        user = g_diagnostic_user;
    }
    if (function)
        function(level, message.c_str(), user);
}

}  // namespace logkit::detail
