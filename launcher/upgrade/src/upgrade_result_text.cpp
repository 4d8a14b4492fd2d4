/*
 * Maps a game upgrade result code to its fixed text by searching fourteen pairs; a code not listed
 * gives an empty string.
 */
#include "upgrade/upgrade_result_text.h"

#include <array>
#include <utility>

std::string GameUpgradeResultText(const int& code) {
    // The texts are what peers and logs already carry, spelling included.
    static constexpr std::array<std::pair<int, const char*>, 14> kTexts{{
        {0, "succeed"},
        {2003001, "gamepack parse failed"},
        {2003002, "gamepack download failed"},
        {2003003, "already lastest"},
        {2003004, "compat upgrade"},
        {2003005, "force upgrade"},
        {2003006, "first landing"},
        {2003007, "strategy invalid"},
        {2003022, "diff not supported(allow_diff_update=0)"},
        {2003024, "diff zero"},
        {2003202, "diff operation md5 not equal"},
        {2003203, "diff operation replace failed"},
        {2003204, "diff operation add failed"},
        {2003205, "diff operation removed failed"},
    }};
    // Linear search in table order; each code appears once.
    for (const auto& [known, text] : kTexts) {
        if (known == code)
            return text;
    }
    // An unlisted code such as 2003008 yields "".
    return "";
}
