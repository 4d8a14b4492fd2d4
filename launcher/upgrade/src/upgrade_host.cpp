/*
 * Keeps one process-wide UpgradeHost behind a mutex and lets PostHostTask hand work to it.
 */
#include "upgrade/upgrade_host.h"

#include <mutex>

namespace um {
namespace {

std::mutex g_host_mutex;
std::shared_ptr<UpgradeHost> g_host;

}  // namespace

void SetUpgradeHost(std::shared_ptr<UpgradeHost> host) {
    std::lock_guard<std::mutex> lock(g_host_mutex);
    g_host = std::move(host);
}

std::shared_ptr<UpgradeHost> GetUpgradeHost() {
    std::lock_guard<std::mutex> lock(g_host_mutex);
    return g_host;
}

void PostHostTask(std::function<void()> task) {
    const std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    // With no host, or when PostTask returns false, the task runs at once on the calling thread
    // instead.
    if (!host || !host->PostTask(task))
        task();
}

}  // namespace um
