#pragma once
// Paths shared by the settings stores: the files in the program's save folder and the default game folder.

#include <string>

namespace store_detail {

// GetModuleDir() + "/save/" + name.
std::wstring SaveFilePath(const wchar_t* name);
// "<program folder>/<app_name> Game/game"; an empty name leaves the blank ("<program folder>/ Game/game").
std::wstring DefaultGamePathFor(const std::string& app_name);

}  // namespace store_detail
