#pragma once
// The two pack manifests of the program: the game's, save/gamepack.json, and the launcher's own,
// save/launcher.json, both in the program folder. Each is one process-wide IUpgradePack (upgrade_pack.h),
// built on first use and kept until process exit; everything but the file's place is IUpgradePack's.

#include <string>

#include "pulib/single_singleton.h"
#include "upgrade/upgrade_pack.h"

class CGameUpgradePack : public PULIB::CSingleSingleton<CGameUpgradePack>, public IUpgradePack {
public:
    std::wstring GetFilePath() override;  // GetModuleDir() + "/save/gamepack.json"

protected:
    friend class PULIB::CSingleSingleton<CGameUpgradePack>;
    CGameUpgradePack() = default;
    ~CGameUpgradePack() = default;
};

class CLauncherUpgradePack : public PULIB::CSingleSingleton<CLauncherUpgradePack>, public IUpgradePack {
public:
    std::wstring GetFilePath() override;  // GetModuleDir() + "/save/launcher.json"

protected:
    friend class PULIB::CSingleSingleton<CLauncherUpgradePack>;
    CLauncherUpgradePack() = default;
    ~CLauncherUpgradePack() = default;
};
