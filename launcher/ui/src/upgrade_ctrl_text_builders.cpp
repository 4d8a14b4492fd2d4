// The user texts of the upgrade controller: text keys of result codes, error and hint texts with their
// code suffix, and the progress line.

#include <string>

#include "app/launcher_option.h"
#include "duilib/resource_manager.h"
#include "pulib/display_format.h"
#include "pulib/strings.h"
#include "timber/timber.h"
#include "ui/upgrade_ctrl.h"
#include "upgrade/upgrade_stores.h"
#include "upgraders/game_upgrade.h"

namespace GAMELAUNCHER {
namespace {

// Looks the key up in the resource manager's language table.
std::wstring LanguageText(const std::wstring& key) {
    return DuiLib::CResourceManager::GetInstance()->GetText(key.c_str());
}

// The hint key of a state; outside the table an empty key and an error line.
std::wstring StateKey(int state) {
    const std::wstring_view key = LauncherStateKey(state);
    if (key.empty())
        TLOGE("option state %d has no hint key.", state);
    return std::wstring(key);
}

std::wstring ProgressText(const tagLauncherOption* option, bool with_sizes,
                          std::wstring (*write_size)(std::int64_t)) {
    // A null option gives an empty line, not a partial one.
    if (!option)
        return {};
    const std::wstring state_text = LanguageText(StateKey(option->launcher_state.load()));
    const int percent = option->percent.load();
    // Example: a state text "Downloading" with 42 percent gives "Downloading: 42%".
    if (!with_sizes)
        return PULIB::FormatW(L"%s: %d%%", state_text.c_str(), percent);
    const std::wstring done = write_size(option->downloaded.load());
    const std::wstring total = write_size(option->total.load());
    // Example: with PlainSize, 1048576 of 2097152 bytes gives "Downloading: 42%( 1048576/2097152
    // )"; write_size alone decides how the sizes look.
    return PULIB::FormatW(L"%s: %d%%( %s/%s )", state_text.c_str(), percent, done.c_str(), total.c_str());
}

std::wstring PlainSize(std::int64_t bytes) {
    // Raw byte count with no unit, for the size progress line.
    return std::to_wstring(bytes);
}

}  // namespace

std::wstring CUpgradeCtrl::DownloadCodeToErrMsg(unsigned code) {
    FUNC_TRACE();
    // Every code is logged as an error before mapping, including those that fall to the default.
    TLOGE("download failed, code =%d.", static_cast<int>(code));
    // Network and disk failures get their own keys; any code not listed gets the general download
    // failure.
    switch (code) {
        case 10008:  // connection time-out
        case 10009:  // read time-out
        case 10010:  // file information retries used up
        case 10016:  // curl set-up
        case 10017:
        case 10018:
        case 10019:
        case 10028:  // a slice failed
        case 10031:  // file information failed
            return L"DOWNLOAD_NETWORK_ERROR";
        case 10020:  // target file
        case 10021:  // temp file created
        case 10022:  // temp file opened
            return L"DOWNLOAD_DISK_INSUFFICIENT";
        default:
            return L"GAME_DOWNLOAD_FAILED";
    }
}

std::wstring CUpgradeCtrl::ErrorCodeToErrMsg(unsigned code) {
    FUNC_TRACE();
    TLOGE("install failed, code =%d.", static_cast<int>(code));
    // The range is inclusive: 2003201 and 2003205 both map to the file exception text.
    if (code >= 2003201 && code <= 2003205)
        return L"GAME_INSTALL_FILE_EXCEPTION";
    if (code == um::kVersionNotSaved)
        return L"GAME_INSTALL_SAVE_FAILED";
    return L"GAME_INSTALL_FAILED";
}

std::wstring CUpgradeCtrl::FormatErrorText(const std::wstring& key, const std::wstring& code_text,
                                           unsigned long number, bool override_flag, bool with_code) {
    // The environment tag ends in _1 when override_flag is set and _0 otherwise.
    const std::wstring env_tag =
        PULIB::Utf8ToWide(um::GetUpgradeStores()->GetLauncherEnv()) + (override_flag ? L"_1" : L"_0");
    std::wstring text = LanguageText(key);
    if (with_code)
        text += PULIB::FormatW(L"( %s%s_%lu )", env_tag.c_str(), code_text.c_str(), number);
    else
        text += PULIB::FormatW(L"( %s )", env_tag.c_str());
    return text;
}

std::wstring CUpgradeCtrl::FormatHintText(std::uint16_t index, const std::wstring& code_text,
                                          unsigned long number, bool override_flag, bool with_code) {
    // Same suffix as an error text, but the key comes from the state's hint key; an unknown state
    // gives an empty key and the logged error.
    return FormatErrorText(StateKey(index), code_text, number, override_flag, with_code);
}

std::wstring CUpgradeCtrl::FormatSizeProgress(const tagLauncherOption* option) {
    // Sizes appear as raw byte counts here, while FormatProgress passes them through
    // PULIB::FormatSize.
    return ProgressText(option, true, &PlainSize);
}

std::wstring CUpgradeCtrl::FormatProgress(const tagLauncherOption* option, bool with_sizes) {
    return ProgressText(option, with_sizes, &PULIB::FormatSize);
}

}  // namespace GAMELAUNCHER
