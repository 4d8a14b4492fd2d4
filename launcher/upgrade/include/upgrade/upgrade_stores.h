#pragma once
// um::UpgradeStores: everything the game upgrade support reads from and writes to the launcher's data
// stores, behind one interface, so that the upgrade code can be tested against a fake (FakeUpgradeStores in
// launcher/upgrade/testing) instead of the process-wide stores.
//
// The installed stores answer GetUpgradeStores(). Without an installed one that is the production set,
// which forwards each call to its store:
//   settings               CSettingMgr (setting.dat)
//   product configuration  CLauncherInitMgr (init.dat)
//   launcher version       CLauncherVerMgr (resource/data/ver.dat)
//   paths                  lau::StorageMgr::Instance()
//   stable version answer  CStableInfo (save/stable_info.json)
//   manifests              CGameUpgradePack (save/gamepack.json), CLauncherUpgradePack (save/launcher.json)
//   file lists             CGameVerData, one loader per call
// The production set adds nothing of its own: each answer is its store's answer at the moment of the call.
//
// Threads: SetUpgradeStores and GetUpgradeStores may run on any thread at once. A caller keeps the shared
// pointer for the length of its calls, so stores replaced meanwhile are released only after them. Every
// implementation answers from any thread (the production one as its stores do).

#include <cstdint>
#include <future>
#include <memory>
#include <string>

struct GameVerInfo;
class IUpgradePack;

namespace um {

class UpgradeStores {
public:
    virtual ~UpgradeStores() = default;

    // ---- Settings ----
    // The stored game folder; empty when none is stored.
    virtual std::wstring GetGamePath() = 0;
    // The game folder used while none is stored (below the program folder).
    virtual std::wstring GetDefaultPathForGame() = 0;
    // A game folder is stored and a folder is at that path.
    virtual bool IsGamePathExist() = 0;
    // The installed game's version code; -1 when none is recorded.
    virtual std::int64_t GetGameVerCode() = 0;
    // GetGameVerCode() > 0.
    virtual bool HasGameVerCode() = 0;
    // Stores the game folder, its version and version code together and writes the settings; returns at
    // once. The answer resolves once they are on disk (0) or the write failed.
    virtual std::shared_future<int> SaveGameInfo(const std::wstring& path, const std::wstring& version,
                                                 std::int32_t ver_code) = 0;

    // ---- Product configuration ----
    virtual std::int32_t GetUpgradeThreadNum() = 0;    // download threads of the difference upgraders (1)
    virtual std::int32_t GetCrossVersionPolicy() = 0;  // read by the update check's version decision (0)

    // ---- Launcher version file ----
    virtual std::int32_t GetLauncherVersionCode() = 0;
    virtual std::string GetLauncherEnv() = 0;  // "env": the suffix of the error texts
    virtual std::string GetVornEnvId() = 0;
    virtual bool IsUat() = 0;  // GetVornEnvId() is "uat"

    // ---- Paths (lau::StorageMgr; "/" separators) ----
    virtual std::wstring PathForGameDir() = 0;
    virtual std::wstring PathForTempVerDir(std::int32_t ver_code) = 0;
    virtual std::wstring PathForGamePackZip(std::int32_t ver_code) = 0;
    virtual std::wstring PathForGamePackZipVolume(std::int32_t ver_code) = 0;
    virtual std::wstring PathForGameGidFile() = 0;
    virtual std::wstring PathForLauncherGidFile() = 0;

    // ---- Stable version answer ----
    // Reads the answer file (code_flag: the answer is wrapped in a service reply); false when it is
    // missing, empty or malformed.
    virtual bool InitStableInfo(bool code_flag) = 0;
    // The stable version code of the last answer read (0 before any).
    virtual std::int64_t GetStableVersionCode() = 0;

    // ---- Manifests: objects that live as long as the stores ----
    virtual IUpgradePack& GameUpgradePack() = 0;
    virtual IUpgradePack& LauncherUpgradePack() = 0;

    // ---- File lists ----
    // Reads the file list (ver.dat) at path into out; false, out untouched, when it cannot be read (see
    // store/game_ver_data.h). Reads the file itself unless an implementation says otherwise.
    virtual bool LoadGameVerData(const std::wstring& path, GameVerInfo& out);
};

// Installs stores (null: the production set again).
void SetUpgradeStores(std::shared_ptr<UpgradeStores> stores);
// The installed stores, else the production set; never null.
std::shared_ptr<UpgradeStores> GetUpgradeStores();

}  // namespace um
