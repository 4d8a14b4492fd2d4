#include "store/language_mgr.h"

#include <algorithm>
#include <cstddef>

#include "language_json.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "store/json_base.h"
#include "timber/timber.h"

namespace {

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
    if (!HasCode(list_, item.code) && HasCode(capacity_list_, item.code))
        list_.push_back(item);
}

void CLanguageMgr::SetCapacityLanguageList(const LanguageList& items) {
    capacity_list_ = items;
}

void CLanguageMgr::SetLanguageList(const LanguageList& items) {
    FUNC_TRACE();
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
    return {};
}

void CLanguageMgr::Init(const std::wstring& path) {
    FUNC_TRACE();
    const std::wstring file = path.empty() ? PULIB::GetModuleDir() + L"/resource/data/lang.dat" : path;
    if (!PULIB::IsFileExist(file)) {
        TLOGE("lang file is not exist.");
        return;
    }
    list_.clear();
    const std::uint64_t size = PULIB::GetFileSize(file);
    if (size == 0) {
        TLOGE("lang file content is empty.");
        return;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t capacity = text.size();
    const long read = PULIB::ReadFileToBuffer(file, text.data(), &capacity, L"rb");
    text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);

    Json::Value root;
    if (!CJsonBase::ParseText(text, root))
        return;
    const Json::Value& const_root = root;
    const Json::Value& list = root.isObject() ? const_root["list"] : Json::Value::nullSingleton();
    if (!list.isArray()) {
        TLOGE("json format is illegal.");
        return;
    }
    AppendLanguageItems(list, list_);
}
