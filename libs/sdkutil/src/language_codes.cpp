/*
 * Keeps the SDK language table in a function-local static and finds a name by a linear scan with
 * both sides lower-cased.
 */
#include "sdkutil/language_codes.h"

#include "pulib/strings.h"

namespace lau {

const std::vector<std::string>& SdkLanguageCodes() {
    static const std::vector<std::string> codes = {"zh_CN", "zh_TW", "ar", "de", "en", "es", "fr",
                                                   "hi",    "id",    "it", "ja", "ko", "ms", "pl",
                                                   "pt_BR", "ru",    "th", "tr", "vi", "tl"};
    return codes;
}

bool MapLanguageCode(const std::string& name, int& index) {
    const std::string wanted = PULIB::ToLowerCopy(name);
    const std::vector<std::string>& codes = SdkLanguageCodes();
    for (size_t i = 0; i < codes.size(); ++i) {
        // The table entries are lower-cased too, because codes such as "zh_CN" hold upper-case
        // letters; so "PT_br" maps to 14.
        if (PULIB::ToLowerCopy(codes[i]) == wanted) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

}  // namespace lau
