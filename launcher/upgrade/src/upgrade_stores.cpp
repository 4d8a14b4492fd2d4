/*
 * Provides the UpgradeStores interface through which the upgrade code reaches settings, launcher
 * init and version data, storage paths, stable info and the pack records. ProductionStores
 * forwards each call to the process-wide singletons. SetUpgradeStores installs a replacement under
 * a mutex, and GetUpgradeStores returns that replacement, or one shared ProductionStores when none
 * is set.
 */
#include "upgrade/upgrade_stores.h"

#include <mutex>

#include "store/game_ver_data.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "store/stable_info.h"
#include "store/storage_mgr.h"
#include "upgrade/upgrade_pack_files.h"

namespace um {
namespace {

// Holds no state: each call looks up its singleton anew.
class ProductionStores : public UpgradeStores {
public:
    std::wstring GetGamePath() override { return Settings().GetGamePath(); }
    std::wstring GetDefaultPathForGame() override { return Settings().GetDefaultPathForGame(); }
    bool IsGamePathExist() override { return Settings().IsGamePathExist(); }
    std::int64_t GetGameVerCode() override { return Settings().GetGameVerCode(); }
    bool HasGameVerCode() override { return Settings().HasGameVerCode(); }
    // Hands back the future of the settings save, so callers can wait for it or chain work on it.
    std::shared_future<int> SaveGameInfo(const std::wstring& path, const std::wstring& version,
                                         std::int32_t ver_code) override {
        return Settings().SaveGameInfo(path, version, ver_code);
    }

    std::int32_t GetUpgradeThreadNum() override {
        return CLauncherInitMgr::GetInstance().GetUpgradeThreadNum();
    }
    std::int32_t GetCrossVersionPolicy() override {
        return CLauncherInitMgr::GetInstance().GetCrossVersionPolicy();
    }

    std::int32_t GetLauncherVersionCode() override { return CLauncherVerMgr::GetInstance().GetVersionCode(); }
    std::string GetLauncherEnv() override { return CLauncherVerMgr::GetInstance().GetEnv(); }
    std::string GetVornEnvId() override { return CLauncherVerMgr::GetInstance().GetVornEnvId(); }
    bool IsUat() override { return CLauncherVerMgr::GetInstance().IsUat(); }

    std::wstring PathForGameDir() override { return Storage()->pathForGameDir(); }
    std::wstring PathForTempVerDir(std::int32_t ver_code) override {
        return Storage()->pathForTempVerDir(ver_code);
    }
    std::wstring PathForGamePackZip(std::int32_t ver_code) override {
        return Storage()->pathForGamePackZip(ver_code);
    }
    std::wstring PathForGamePackZipVolume(std::int32_t ver_code) override {
        return Storage()->pathForGamePackZipVolume(ver_code);
    }
    std::wstring PathForGameGidFile() override { return Storage()->pathForGameGidFile(); }
    std::wstring PathForLauncherGidFile() override { return Storage()->pathForLauncherGidFile(); }

    bool InitStableInfo(bool code_flag) override { return CStableInfo::GetInstance().Init(code_flag); }
    std::int64_t GetStableVersionCode() override { return CStableInfo::GetInstance().GetVersionCode(); }

    IUpgradePack& GameUpgradePack() override { return CGameUpgradePack::GetInstance(); }
    IUpgradePack& LauncherUpgradePack() override { return CLauncherUpgradePack::GetInstance(); }

private:
    static CSettingMgr& Settings() { return CSettingMgr::GetInstance(); }
    static std::shared_ptr<lau::StorageMgr> Storage() { return lau::StorageMgr::Instance(); }
};

// A non-null g_stores takes precedence over the production object; setting null restores the
// fallback.
std::mutex g_stores_mutex;
std::shared_ptr<UpgradeStores> g_stores;

}  // namespace

// out is changed only when CGameVerData reads the file successfully.
bool UpgradeStores::LoadGameVerData(const std::wstring& path, GameVerInfo& out) {
    CGameVerData data;
    if (!data.Init(path))
        return false;
    out = data.GetVerInfo();
    return true;
}

void SetUpgradeStores(std::shared_ptr<UpgradeStores> stores) {
    std::lock_guard<std::mutex> lock(g_stores_mutex);
    g_stores = std::move(stores);
}

// The pointer is copied under the lock, so the caller keeps the object alive even if it is
// replaced later.
std::shared_ptr<UpgradeStores> GetUpgradeStores() {
    {
        std::lock_guard<std::mutex> lock(g_stores_mutex);
        if (g_stores)
            return g_stores;
    }
    // A function-local static, created once on first use and thread-safe since C++11.
    static const std::shared_ptr<UpgradeStores> production = std::make_shared<ProductionStores>();
    return production;
}

}  // namespace um
