#pragma once
// GAMELAUNCHER::CUpgradeCtrlTexts: the real user texts of the upgraders (um::UpgradeTexts): language
// texts from the window toolkit's resource manager (DuiLib::CResourceManager::GetText, the key itself when
// the language has none) and the upgrade controller's static text builders. CUpgradeCtrl::Init installs
// it with um::SetUpgradeTexts. Stateless; any thread.

#include "upgraders/upgrade_texts.h"

namespace GAMELAUNCHER {

class CUpgradeCtrlTexts : public um::UpgradeTexts {
public:
    std::wstring GetText(const std::wstring& key) override;
    std::wstring FormatErrorText(const std::wstring& key, const std::wstring& hint_code, std::uint32_t code,
                                 bool back_door, bool detailed) override;
    // A state outside 0-20 takes the empty key, as CUpgradeCtrl::FormatHintText does.
    std::wstring FormatHintText(int state, const std::wstring& hint_code, std::uint32_t code, bool back_door,
                                bool detailed) override;
    std::wstring FormatProgress(const tagLauncherOption* option, bool with_sizes) override;
    std::wstring FormatSizeProgress(const tagLauncherOption* option) override;
    std::wstring DownloadCodeToErrMsg(int code) override;
    std::wstring ErrorCodeToErrMsg(int code) override;
};

}  // namespace GAMELAUNCHER
