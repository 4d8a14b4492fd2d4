/*
 * Places the game pack and launcher pack records as JSON files in the module's save folder.
 */
#include "upgrade/upgrade_pack_files.h"

#include "pulib/paths.h"

std::wstring CGameUpgradePack::GetFilePath() {
    return PULIB::GetModuleDir() + L"/save/gamepack.json";
}

std::wstring CLauncherUpgradePack::GetFilePath() {
    return PULIB::GetModuleDir() + L"/save/launcher.json";
}
