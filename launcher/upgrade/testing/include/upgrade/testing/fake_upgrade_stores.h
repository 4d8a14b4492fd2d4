#pragma once
// um::FakeUpgradeStores: the upgrade support's data stores for tests (never linked into a program). The
// values live in memory and are set through Edit; the file-backed parts work on real files below the
// program folder given at construction:
//   GameUpgradePack()       <program>/save/gamepack.json, matched against the fake's game_ver_code
//   LauncherUpgradePack()   <program>/save/launcher.json, matched against the fake's game_ver_code
//   LoadGameVerData         reads the file at the path, as the production stores do
// Paths, without the production rule's quirks (G = PathForGameDir(), B = GetParentDir(G), with "/"):
//   PathForGameDir          game_path, else default_game_path
//   PathForTempVerDir(n)    B + "temp/" + n      PathForGamePackZip(n)  that + "/gamepack.zip" (".001")
//   PathForGameGidFile      B + "save/gid.txt"   PathForLauncherGidFile <program>/save/gid.txt
// IsGamePathExist asks the file system, like the production store.
//
// Install it with um::SetUpgradeStores and remove it (null) at the end of the test. Any thread may call.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "upgrade/upgrade_pack.h"
#include "upgrade/upgrade_stores.h"

namespace um {

struct FakeStoreValues {
    std::wstring game_path;          // the stored game folder
    std::wstring default_game_path;  // <program>/Demo Game/game unless set
    std::int64_t game_ver_code = -1;
    std::wstring game_version;
    int save_game_info_calls = 0;  // SaveGameInfo counts here
    // SaveGameInfo's answer, as the settings' writer would give it; none set: a save that has ended well.
    std::shared_future<int> game_info_saved;
    std::int32_t upgrade_thread_num = 1;
    std::int32_t cross_version_policy = 0;
    std::int32_t launcher_version_code = 0;
    std::string launcher_env = "prod";
    std::string vorn_env_id;
    bool stable_info_ok = true;  // InitStableInfo's answer
    std::int64_t stable_version_code = 0;
};

class FakeUpgradeStores : public UpgradeStores {
public:
    explicit FakeUpgradeStores(std::wstring program_dir);
    ~FakeUpgradeStores() override;

    // Changes the values under the fake's lock.
    void Edit(const std::function<void(FakeStoreValues&)>& edit);
    FakeStoreValues Values() const;

    std::wstring GetGamePath() override;
    std::wstring GetDefaultPathForGame() override;
    bool IsGamePathExist() override;
    std::int64_t GetGameVerCode() override;
    bool HasGameVerCode() override;
    std::shared_future<int> SaveGameInfo(const std::wstring& path, const std::wstring& version,
                                         std::int32_t ver_code) override;

    std::int32_t GetUpgradeThreadNum() override;
    std::int32_t GetCrossVersionPolicy() override;

    std::int32_t GetLauncherVersionCode() override;
    std::string GetLauncherEnv() override;
    std::string GetVornEnvId() override;
    bool IsUat() override;

    std::wstring PathForGameDir() override;
    std::wstring PathForTempVerDir(std::int32_t ver_code) override;
    std::wstring PathForGamePackZip(std::int32_t ver_code) override;
    std::wstring PathForGamePackZipVolume(std::int32_t ver_code) override;
    std::wstring PathForGameGidFile() override;
    std::wstring PathForLauncherGidFile() override;

    bool InitStableInfo(bool code_flag) override;
    std::int64_t GetStableVersionCode() override;

    IUpgradePack& GameUpgradePack() override;
    IUpgradePack& LauncherUpgradePack() override;

private:
    class FilePack;

    const std::wstring program_dir_;
    mutable std::mutex mutex_;
    FakeStoreValues values_;
    std::unique_ptr<FilePack> game_pack_;
    std::unique_ptr<FilePack> launcher_pack_;
};

}  // namespace um
