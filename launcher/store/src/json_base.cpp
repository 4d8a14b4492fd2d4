/*
 * Helpers of CJsonBase over jsoncpp. Typed member reads fall back to a default on a missing member
 * or one of the wrong kind. The parse leaves the caller's value untouched when it fails. Two
 * loaders take a file's text through its IEncryptedFile, and GetAnswerCode reads an integer code
 * member. The store classes use them in sequence: load the text, parse it, then read members.
 */
#include "store/json_base.h"

#include <exception>
#include <memory>

#include <json/reader.h>

#include "pulib/encrypted_file.h"
#include "pulib/files.h"
#include "timber/timber.h"

namespace {

// The member named key, or null when value is not an object or has no such member.
const Json::Value* FindMember(const Json::Value& value, std::string_view key) {
    if (!value.isObject())
        return nullptr;
    // The begin/end form of find takes the key by length, so the string_view needs no terminating
    // zero.
    return value.find(key.data(), key.data() + key.size());
}

}  // namespace

std::int64_t CJsonBase::GetInt64(const Json::Value& value, std::string_view key, std::int64_t def) {
    const Json::Value* member = FindMember(value, key);
    // isInt64 holds exactly for the accepted kinds: signed integers, unsigned ones below 2^63 and
    // integral doubles in [-2^63, 2^63).
    return member != nullptr && member->isInt64() ? member->asInt64() : def;
}

std::int32_t CJsonBase::GetInt(const Json::Value& value, std::string_view key, std::int32_t def) {
    const Json::Value* member = FindMember(value, key);
    // isInt accepts only values that fit in 32 bits; a larger number gives def instead of a cut
    // value.
    return member != nullptr && member->isInt() ? member->asInt() : def;
}

std::string CJsonBase::GetString(const Json::Value& value, std::string_view key, const std::string& def) {
    const Json::Value* member = FindMember(value, key);
    return member != nullptr && member->isString() ? member->asString() : def;
}

bool CJsonBase::ParseText(const std::string& text, Json::Value& root) {
    try {
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // Parsing goes into a local that is moved in only on success, so root keeps its old
        // content when parsing fails.
        Json::Value parsed;
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr))
            return false;
        root = std::move(parsed);
        return true;
    } catch (const std::exception&) {
        // jsoncpp throws when the nesting exceeds its stack limit.
        return false;
    }
}

bool CJsonBase::LoadScrambledText(PULIB::IEncryptedFile& file, const char* file_name, std::string& text) {
    const std::wstring path = file.GetFilePath();
    if (!PULIB::IsFile(path.c_str())) {
        TLOGE("%s is not exist.", file_name);
        return false;
    }
    std::string loaded;
    // An empty file counts as a failure too, and text is written only on success. The two loaders
    // differ only in the flag given to Load and in the log line.
    if (!file.Load(loaded, true) || loaded.empty()) {
        TLOGE("%s data is empty.", file_name);
        return false;
    }
    text = std::move(loaded);
    return true;
}

bool CJsonBase::LoadPlainText(PULIB::IEncryptedFile& file, std::string& text) {
    const std::wstring path = file.GetFilePath();
    if (!PULIB::IsFile(path.c_str())) {
        TLOGE(L"file is not exist.path=%s.", path.c_str());
        return false;
    }
    std::string loaded;
    if (!file.Load(loaded, false) || loaded.empty()) {
        TLOGE(L"data is empty.path=%s.", path.c_str());
        return false;
    }
    text = std::move(loaded);
    return true;
}

bool CJsonBase::GetAnswerCode(const Json::Value& root, std::int32_t& code) {
    const Json::Value* member = FindMember(root, "code");
    if (member == nullptr || !member->isInt())
        return false;
    code = member->asInt();
    return true;
}
