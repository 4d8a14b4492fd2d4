/*
 * Maps the process's POSIX locale environment to a short UI language name such as "de" or "zh_TW".
 * GetSystemLanguageName reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG. UiLocaleFrom picks one
 * locale string from them, LanguageIdFromLocale turns it into a Windows-style language id, and
 * LanguageNameForId turns that id into the name.
 */
#include <cstdlib>

#include "pulib/strings.h"
#include "pulib/system_info.h"

namespace PULIB {
namespace {

// Sub-language bits placed above the primary id: "de" gives 0x400 | 0x07 = 0x407, and
// LanguageNameForId masks with 0xFF to get 7 back.
constexpr uint16_t kSubLangDefault = 1 << 10;
constexpr uint16_t kLangChinese = 0x04;

// ISO 639 codes and the Windows primary language ids of the languages the launcher knows.
struct LanguageEntry {
    std::string_view iso;
    uint16_t primary;
};
// Matched in order against the lowercased language part; "id"/"in" and "fil"/"tl" are pairs
// sharing one primary id, so each pair yields the same name.
constexpr LanguageEntry kLanguages[] = {
    {"ar", 0x01}, {"zh", 0x04}, {"de", 0x07}, {"en", 0x09}, {"es", 0x0A}, {"fr", 0x0C},  {"it", 0x10},
    {"ja", 0x11}, {"ko", 0x12}, {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19}, {"th", 0x1E},  {"tr", 0x1F},
    {"id", 0x21}, {"in", 0x21}, {"vi", 0x2A}, {"hi", 0x39}, {"ms", 0x3E}, {"fil", 0x64}, {"tl", 0x64},
};

// Chinese language ids by territory; Windows' neutral "zh" is Simplified Chinese.
uint16_t ChineseId(std::string_view territory) {
    if (territory == "cn")
        return 2052;
    if (territory == "sg")
        return 4100;
    if (territory == "tw")
        return 1028;
    if (territory == "hk")
        return 3076;
    if (territory == "mo")
        return 5124;
    // Every id returned here has low byte 4; LanguageNameForId sends 2052, 4100 and 30724 to
    // "zh_CN" and the rest to "zh_TW", so "zh" with no territory or an unknown one reads as
    // Simplified.
    return 30724;
}

bool IsCLocale(std::string_view locale) {
    // "C.UTF-8" counts as the C locale too, as does an unset (empty) one.
    return locale.empty() || locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.";
}

const char* NonEmpty(const char* value) {
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

uint16_t LanguageIdFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    const size_t underscore = locale.find_first_of("_-");
    const std::string language = ToLowerCopy(std::string(locale.substr(0, underscore)));
    const std::string territory = underscore == std::string_view::npos
                                      ? std::string()
                                      : ToLowerCopy(std::string(locale.substr(underscore + 1)));
    for (const LanguageEntry& entry : kLanguages) {
        if (entry.iso != language)
            continue;
        return entry.primary == kLangChinese ? ChineseId(territory)
                                             : static_cast<uint16_t>(kSubLangDefault | entry.primary);
    }
    // 0 for an unknown language, which LanguageNameForId turns into an empty name.
    return 0;
}

std::string UiLocaleFrom(const char* language, const char* lc_all, const char* lc_messages,
                         const char* lang) {
    // The first non-empty of LC_ALL, LC_MESSAGES and LANG wins, so an empty LC_ALL does not hide
    // LANG.
    const char* locale = NonEmpty(lc_all);
    if (locale == nullptr)
        locale = NonEmpty(lc_messages);
    if (locale == nullptr)
        locale = NonEmpty(lang);
    const std::string chosen = locale ? locale : "";
    // gettext reads LANGUAGE only when a locale other than "C" is in force.
    if (NonEmpty(language) != nullptr && !IsCLocale(chosen)) {
        // Example: LANG="de_DE.UTF-8" and LANGUAGE="fr:en" give "fr"; with LANG="C" the same
        // LANGUAGE is ignored and "C" is returned.
        for (const std::string& entry : Split(language, ':')) {
            if (!entry.empty())
                return entry;
        }
    }
    return chosen;
}

std::wstring LanguageNameForId(uint16_t language_id) {
    switch (language_id & 0xFF) {
        case 1:
            return L"ar";
        case 4:
            return language_id == 4 || language_id == 2052 || language_id == 4100 || language_id == 30724
                       ? L"zh_CN"
                       : L"zh_TW";
        case 7:
            return L"de";
        case 9:
            return L"en";
        case 10:
            return L"es";
        case 12:
            return L"fr";
        case 16:
            return L"it";
        case 17:
            return L"ja";
        case 18:
            return L"ko";
        case 21:
            return L"pl";
        case 22:
            return L"pt_BR";
        case 25:
            return L"ru";
        case 30:
            return L"th";
        case 31:
            return L"tr";
        case 33:
            return L"id";
        case 42:
            return L"vi";
        case 57:
            return L"hi";
        case 62:
            return L"ms";
        case 100:
            return L"tl";
        default:
            return {};
    }
}

bool GetSystemLanguageName(std::wstring& out) {
    const std::string locale = UiLocaleFrom(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                            std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    // False when the locale maps to no known language; out is then empty, not left as it was.
    out = LanguageNameForId(LanguageIdFromLocale(locale));
    return !out.empty();
}

}  // namespace PULIB
