#include "filelog/env_id_provider.h"

#include <mutex>

namespace timber {
namespace {

struct ProviderSlot {
    std::mutex mutex;
    std::shared_ptr<const IEnvIdProvider> provider;
};

// Created on first use, so a provider set during static initialisation is not lost.
ProviderSlot& slot() {
    static ProviderSlot s;
    return s;
}

}  // namespace

void SetEnvIdProvider(std::shared_ptr<const IEnvIdProvider> provider) {
    std::lock_guard lock(slot().mutex);
    // The replaced provider leaves with the parameter, after the lock, in case its destructor asks for
    // the id.
    slot().provider.swap(provider);
}

std::string GetVornEnvId() {
    std::shared_ptr<const IEnvIdProvider> provider;
    {
        std::lock_guard lock(slot().mutex);
        provider = slot().provider;
    }
    return provider ? provider->vornEnvId() : std::string();
}

}  // namespace timber
