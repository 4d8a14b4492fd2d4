#pragma once
// LanguageItem: one language of the user interface, its code (such as "zh_CN") and its display name.
// Both are wide texts (UTF-32 here), converted from the UTF-8 of the file that named them. Codes are
// compared as exact wide strings (case matters); display names are never compared.

#include <string>
#include <vector>

struct LanguageItem {
    std::wstring code;
    std::wstring name;

    bool operator==(const LanguageItem&) const = default;
};

using LanguageList = std::vector<LanguageItem>;
