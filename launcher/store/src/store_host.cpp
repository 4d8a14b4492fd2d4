/*
 * Holds the process-wide store host behind a mutex. Until a host is set, or after it is reset to
 * null, GetStoreHost returns one shared fallback host that reports no language, ignores language
 * saves and has no upgrade control.
 */
#include "store/store_host.h"

#include <mutex>

namespace lau {
namespace {

class NoStoreHost : public IStoreHost {
public:
    std::string CurrentLanguage() override { return {}; }
    void SaveLastLangName(const std::string&) override {}
    bool HasUpgradeCtrl() override { return false; }
};

std::mutex g_host_mutex;
std::shared_ptr<IStoreHost> g_host;

}  // namespace

void SetStoreHost(std::shared_ptr<IStoreHost> host) {
    std::lock_guard<std::mutex> lock(g_host_mutex);
    g_host = std::move(host);
}

std::shared_ptr<IStoreHost> GetStoreHost() {
    {
        std::lock_guard<std::mutex> lock(g_host_mutex);
        if (g_host)
            return g_host;
    }
    static const std::shared_ptr<IStoreHost> no_host = std::make_shared<NoStoreHost>();
    return no_host;
}

}  // namespace lau
