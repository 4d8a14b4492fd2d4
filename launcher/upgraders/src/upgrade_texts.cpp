/*
 * Holds the process-wide text provider behind a mutex, plus a plain fallback that formats keys and
 * codes without any lookup. GetUpgradeTexts creates the plain provider on first use when none is
 * set, so callers always get a non-null pointer. Setting null just makes the next Get create a
 * fresh plain one. SetUpgradeTexts replaces the provider for later calls, while callers keep the
 * shared_ptr they already hold.
 */
#include "upgraders/upgrade_texts.h"

#include <mutex>
#include <utility>

#include "app/launcher_option.h"
#include "app/launcher_state.h"

namespace um {
namespace {

std::mutex g_texts_mutex;
std::shared_ptr<UpgradeTexts> g_texts;

}  // namespace

std::wstring PlainUpgradeTexts::GetText(const std::wstring& key) {
    return key;
}

std::wstring PlainUpgradeTexts::FormatErrorText(const std::wstring& key, const std::wstring& hint_code,
                                                std::uint32_t code, bool back_door, bool detailed) {
    // Example: key E, hint H, code 7 and back_door true give "E ( H_7 b=1 )" when detailed, and "E
    // ( b=1 )" otherwise.
    std::wstring text = key + L" ( ";
    if (detailed)
        text += hint_code + L"_" + std::to_wstring(code) + L" ";
    text += back_door ? L"b=1 )" : L"b=0 )";
    return text;
}

std::wstring PlainUpgradeTexts::FormatHintText(int state, const std::wstring& hint_code, std::uint32_t code,
                                               bool back_door, bool detailed) {
    return FormatErrorText(std::wstring(GAMELAUNCHER::LauncherStateKey(state)), hint_code, code, back_door,
                           detailed);
}

std::wstring PlainUpgradeTexts::FormatProgress(const GAMELAUNCHER::tagLauncherOption* option,
                                               bool with_sizes) {
    // A null record gives an empty string rather than a dereference.
    if (!option)
        return {};
    std::wstring text = std::wstring(GAMELAUNCHER::LauncherStateKey(option->launcher_state.load())) + L": " +
                        std::to_wstring(option->percent.load()) + L"%";
    // Example: state key K at 40 percent with 400 of 1000 bytes gives "K: 40%( 400/1000 )".
    if (with_sizes)
        text += L"( " + std::to_wstring(option->downloaded.load()) + L"/" +
                std::to_wstring(option->total.load()) + L" )";
    return text;
}

std::wstring PlainUpgradeTexts::FormatSizeProgress(const GAMELAUNCHER::tagLauncherOption* option) {
    return FormatProgress(option, true);
}

std::wstring PlainUpgradeTexts::DownloadCodeToErrMsg(int code) {
    return L"DOWNLOAD_CODE_" + std::to_wstring(code);
}

std::wstring PlainUpgradeTexts::ErrorCodeToErrMsg(int code) {
    return L"INSTALL_CODE_" + std::to_wstring(code);
}

void SetUpgradeTexts(std::shared_ptr<UpgradeTexts> texts) {
    std::lock_guard<std::mutex> lock(g_texts_mutex);
    g_texts = std::move(texts);
}

std::shared_ptr<UpgradeTexts> GetUpgradeTexts() {
    std::lock_guard<std::mutex> lock(g_texts_mutex);
    // Lazy creation happens under the same lock as the set, so two first callers share one
    // provider.
    if (!g_texts)
        g_texts = std::make_shared<PlainUpgradeTexts>();
    return g_texts;
}

}  // namespace um
