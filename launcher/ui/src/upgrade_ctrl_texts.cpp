/*
 * Gives the launcher its strings without an upgrade controller instance. Each request is forwarded
 * to a static formatter of CUpgradeCtrl, and plain keyed text comes from the resource manager's
 * singleton. FormatHintText is the one method with logic of its own: it clamps its int state to a
 * 16-bit index before forwarding.
 */
#include "ui/upgrade_ctrl_texts.h"

#include <limits>

#include "duilib/resource_manager.h"
#include "ui/upgrade_ctrl.h"

namespace GAMELAUNCHER {

// Converts the key to a C string for the resource manager, so a key holding an embedded NUL is cut
// at that character.
std::wstring CUpgradeCtrlTexts::GetText(const std::wstring& key) {
    return DuiLib::CResourceManager::GetInstance()->GetText(key.c_str());
}

std::wstring CUpgradeCtrlTexts::FormatErrorText(const std::wstring& key, const std::wstring& hint_code,
                                                std::uint32_t code, bool back_door, bool detailed) {
    return CUpgradeCtrl::FormatErrorText(key, hint_code, code, back_door, detailed);
}

std::wstring CUpgradeCtrlTexts::FormatHintText(int state, const std::wstring& hint_code, std::uint32_t code,
                                               bool back_door, bool detailed) {
    // A state that does not fit 16 bits must not wrap into the table.
    const bool fits = state >= 0 && state <= std::numeric_limits<std::uint16_t>::max();
    // Any state outside 0..65535 becomes 65535 instead of being truncated. For example, 70000
    // would otherwise wrap to 4464 and select another entry, and -1 also maps to 65535.
    const std::uint16_t index =
        fits ? static_cast<std::uint16_t>(state) : std::numeric_limits<std::uint16_t>::max();
    return CUpgradeCtrl::FormatHintText(index, hint_code, code, back_door, detailed);
}

std::wstring CUpgradeCtrlTexts::FormatProgress(const tagLauncherOption* option, bool with_sizes) {
    return CUpgradeCtrl::FormatProgress(option, with_sizes);
}

std::wstring CUpgradeCtrlTexts::FormatSizeProgress(const tagLauncherOption* option) {
    return CUpgradeCtrl::FormatSizeProgress(option);
}

std::wstring CUpgradeCtrlTexts::DownloadCodeToErrMsg(int code) {
    // The int is reinterpreted as unsigned, so with a 32-bit unsigned a negative code such as -1
    // reaches the formatter as 4294967295. ErrorCodeToErrMsg below converts its code the same way.
    return CUpgradeCtrl::DownloadCodeToErrMsg(static_cast<unsigned>(code));
}

std::wstring CUpgradeCtrlTexts::ErrorCodeToErrMsg(int code) {
    return CUpgradeCtrl::ErrorCodeToErrMsg(static_cast<unsigned>(code));
}

}  // namespace GAMELAUNCHER
