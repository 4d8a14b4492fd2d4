#pragma once
// timber::IEnvIdProvider: where the log set-up learns the launcher's environment id.
//
// The id is the "vorn_env_id" of the launcher's version file, which the launcher's version store reads
// at process start. That store implements this interface and hands itself to SetEnvIdProvider before the
// log set-up runs (timber::InitFileLog); the core library reads no version file of its own.
//
// Threads: set and read from any thread; a provider is kept alive by the shared pointer it is set with.

#include <memory>
#include <string>

namespace timber {

class IEnvIdProvider {
public:
    virtual ~IEnvIdProvider() = default;
    // The "vorn_env_id" (UTF-8); empty while unknown or when the version file has none.
    virtual std::string vornEnvId() const = 0;
};

// Replaces the process-wide provider; null removes it.
void SetEnvIdProvider(std::shared_ptr<const IEnvIdProvider> provider);
// The provider's id, or an empty text when none is set.
std::string GetVornEnvId();

}  // namespace timber
