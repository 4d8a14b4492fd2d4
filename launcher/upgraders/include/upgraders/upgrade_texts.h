#pragma once
// um::UpgradeTexts: the user texts the upgraders and the upgrade managers show, behind one interface, so
// that this library never links the user interface. The upgrade controller installs the real one (the
// language texts of the toolkit's resource manager and the controller's text builders); until then, and
// in tests, PlainUpgradeTexts writes the keys and arguments as plain text.
//
//   GetText               the language text of a key; the key itself when the language has none
//   FormatErrorText       the text of key followed by " ( <prefix><hint_code>_<code> )" when detailed, else
//                         " ( <prefix> )"; the prefix is the launcher's environment and "_1" or "_0" for
//                         the back-door switch
//   FormatHintText        the same, with the key of the option state `state` (LauncherStateKey)
//   FormatProgress        "<state text>: <percent>%" and, with sizes, "( <done>/<total> )", read from the
//                         options record; empty without a record
//   FormatSizeProgress    FormatProgress with sizes
//   DownloadCodeToErrMsg  the text key for a download result code (network, disk, other)
//   ErrorCodeToErrMsg     the text key for an install result code (file exception, unsaved version,
//                         other)
//
// Threads: SetUpgradeTexts and GetUpgradeTexts may run on any thread; every operation may be called from
// any thread.

#include <cstdint>
#include <memory>
#include <string>

namespace GAMELAUNCHER {
struct tagLauncherOption;
}

namespace um {

class UpgradeTexts {
public:
    virtual ~UpgradeTexts() = default;

    virtual std::wstring GetText(const std::wstring& key) = 0;
    virtual std::wstring FormatErrorText(const std::wstring& key, const std::wstring& hint_code,
                                         std::uint32_t code, bool back_door, bool detailed) = 0;
    virtual std::wstring FormatHintText(int state, const std::wstring& hint_code, std::uint32_t code,
                                        bool back_door, bool detailed) = 0;
    virtual std::wstring FormatProgress(const GAMELAUNCHER::tagLauncherOption* option, bool with_sizes) = 0;
    virtual std::wstring FormatSizeProgress(const GAMELAUNCHER::tagLauncherOption* option) = 0;
    virtual std::wstring DownloadCodeToErrMsg(int code) = 0;
    virtual std::wstring ErrorCodeToErrMsg(int code) = 0;
};

// Keys and arguments as plain text:
//   GetText(k)                          k
//   FormatErrorText(k, h, c, b, true)   "k ( h_c b=B )"; with detailed false "k ( b=B )"
//   FormatHintText(s, ...)              FormatErrorText with LauncherStateKey(s)
//   FormatProgress(o, sizes)            "KEY: P%" or "KEY: P%( done/total )" in bytes; "" without o
//   DownloadCodeToErrMsg(c)             "DOWNLOAD_CODE_c"; ErrorCodeToErrMsg(c) "INSTALL_CODE_c"
class PlainUpgradeTexts : public UpgradeTexts {
public:
    std::wstring GetText(const std::wstring& key) override;
    std::wstring FormatErrorText(const std::wstring& key, const std::wstring& hint_code, std::uint32_t code,
                                 bool back_door, bool detailed) override;
    std::wstring FormatHintText(int state, const std::wstring& hint_code, std::uint32_t code, bool back_door,
                                bool detailed) override;
    std::wstring FormatProgress(const GAMELAUNCHER::tagLauncherOption* option, bool with_sizes) override;
    std::wstring FormatSizeProgress(const GAMELAUNCHER::tagLauncherOption* option) override;
    std::wstring DownloadCodeToErrMsg(int code) override;
    std::wstring ErrorCodeToErrMsg(int code) override;
};

// Installs the texts (null puts the plain ones back).
void SetUpgradeTexts(std::shared_ptr<UpgradeTexts> texts);
// The installed texts; PlainUpgradeTexts when none is installed. Never null.
std::shared_ptr<UpgradeTexts> GetUpgradeTexts();

}  // namespace um
