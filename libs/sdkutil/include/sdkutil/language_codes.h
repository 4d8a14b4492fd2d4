#pragma once
// The SDK's language numbers: the position of a language code in a fixed table of 20 codes.
//
// The table is built once per process on first use (thread-safe) and never changes; both functions
// may run on any thread and neither logs nor throws.

#include <string>
#include <vector>

namespace lau {

// "zh_CN", "zh_TW", "ar", "de", "en", "es", "fr", "hi", "id", "it", "ja", "ko", "ms", "pl", "pt_BR",
// "ru", "th", "tr", "vi", "tl": the index of a code is its SDK language number (0 to 19).
const std::vector<std::string>& SdkLanguageCodes();

// Compares name with the table, both lower-cased (ASCII letters only); on the first match writes its
// position into index and returns true. Without a match index is left as it is and the result is false.
bool MapLanguageCode(const std::string& name, int& index);

}  // namespace lau
