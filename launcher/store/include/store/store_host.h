#pragma once
// lau::IStoreHost: what the data stores ask of the application object, which is built above this library.
//
// The application installs its host once at start-up with SetStoreHost and removes it (null) at shutdown;
// tests install fakes. Without a host the stores get the answers of a host that knows nothing: an empty
// current language, no language hand-off, no upgrade controller.
//
// Threads: SetStoreHost and GetStoreHost may run on any thread at once. A caller keeps the shared pointer
// for the length of its calls, so a host removed meanwhile is released only after them. The stores call a
// host with none of their own locks held, so a host may call back into them.

#include <memory>
#include <string>

namespace lau {

class IStoreHost {
public:
    virtual ~IStoreHost() = default;

    // Code of the current user-interface language (UTF-8), as the launcher options hold it.
    virtual std::string CurrentLanguage() = 0;
    // Hands over the language code the settings migration found: the application stores it as the last
    // language (through CSettingMgr::SaveCurLanguage) and writes it to the registry.
    virtual void SaveLastLangName(const std::string& code) = 0;
    // Whether the upgrade controller exists.
    virtual bool HasUpgradeCtrl() = 0;
};

// Installs host (null removes it).
void SetStoreHost(std::shared_ptr<IStoreHost> host);
// The installed host, or the one that knows nothing; never null.
std::shared_ptr<IStoreHost> GetStoreHost();

}  // namespace lau
