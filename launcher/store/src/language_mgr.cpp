/*
 * CLanguageMgr keeps two lists of LanguageItem: capacity_list_, the languages that may be offered,
 * and list_, the ones offered. Entries reach list_ through AddLanguage, which admits a code only
 * once and only when capacity_list_ has it, so SetCapacityLanguageList must come before
 * SetLanguageList. Init instead fills list_ from lang.dat with no capacity check. The getters
 * return columns of either list in stored order.
 */
#include "store/language_mgr.h"

#include <algorithm>
#include <cstddef>

#include "language_json.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "store/json_base.h"
#include "timber/timber.h"

namespace {

// The language list is a few KiB.
constexpr std::size_t kMaxLangFileSize = std::size_t{1} << 20;

bool HasCode(const LanguageList& items, const std::wstring& code) {
    return std::any_of(items.begin(), items.end(),
                       [&](const LanguageItem& item) { return item.code == code; });
}

// One field of every item, in order.
std::vector<std::wstring> Column(const LanguageList& items, std::wstring LanguageItem::*field) {
    std::vector<std::wstring> out;
    out.reserve(items.size());
    for (const LanguageItem& item : items)
        out.push_back(item.*field);
    return out;
}

}  // namespace

void CLanguageMgr::AddCapacityLanguage(const LanguageItem& item) {
    if (!HasCode(capacity_list_, item.code))
        capacity_list_.push_back(item);
}

void CLanguageMgr::AddLanguage(const LanguageItem& item) {
    // Example: with capacity codes en and fr, adding en twice and de once leaves list_ holding one
    // en.
    if (!HasCode(list_, item.code) && HasCode(capacity_list_, item.code))
        list_.push_back(item);
}

void CLanguageMgr::SetCapacityLanguageList(const LanguageList& items) {
    capacity_list_ = items;
}

void CLanguageMgr::SetLanguageList(const LanguageList& items) {
    FUNC_TRACE();
    // An empty input keeps the current list rather than clearing it.
    if (items.empty())
        return;
    list_.clear();
    for (const LanguageItem& item : items)
        AddLanguage(item);
}

std::vector<std::wstring> CLanguageMgr::GetCapacityLanguageKeys() const {
    return Column(capacity_list_, &LanguageItem::code);
}

std::vector<std::wstring> CLanguageMgr::GetCapacityLanguageValues() const {
    return Column(capacity_list_, &LanguageItem::name);
}

std::vector<std::wstring> CLanguageMgr::GetLanguageKeys() const {
    return Column(list_, &LanguageItem::code);
}

std::vector<std::wstring> CLanguageMgr::GetLanguageValues() const {
    return Column(list_, &LanguageItem::name);
}

std::wstring CLanguageMgr::GetLanguageValue(const std::wstring& code) const {
    for (const LanguageItem& item : list_) {
        if (item.code == code)
            return item.name;
    }
    // The first item with the code wins; an unknown code gives an empty text.
    return {};
}

void CLanguageMgr::Init(const std::wstring& path) {
    FUNC_TRACE();
    const std::wstring file = path.empty() ? PULIB::GetModuleDir() + L"/resource/data/lang.dat" : path;
    if (!PULIB::IsFileExist(file)) {
        TLOGE("lang file is not exist.");
        return;
    }
    // The list is cleared only once the file exists, so a missing file keeps the previous list,
    // while a later read or parse failure leaves it empty.
    list_.clear();
    // The program folder can be written by its owner: read through the bounded reader, so a FIFO, a device
    // or a huge file there neither hangs the start nor fills memory.
    std::string text;
    const PULIB::ReadFileResult read = PULIB::ReadRegularFile(file, kMaxLangFileSize, text);
    if (read != PULIB::ReadFileResult::kOk) {
        TLOGE("lang file is not read: %s.", fileread::Describe(read));
        return;
    }
    if (text.empty()) {
        TLOGE("lang file content is empty.");
        return;
    }

    Json::Value root;
    if (!CJsonBase::ParseText(text, root))
        return;
    // Reading through a const reference means the lookup adds no member; a root that is not an
    // object yields null and fails the array check.
    const Json::Value& const_root = root;
    const Json::Value& list = root.isObject() ? const_root["list"] : Json::Value::nullSingleton();
    if (!list.isArray()) {
        TLOGE("json format is illegal.");
        return;
    }
    AppendLanguageItems(list, list_);
}
