#pragma once
// The reading rules shared by the toolbar and navigation-link files: a member that is missing or null keeps
// its default, a member of another kind is a type error (logged once, and the reader stops taking values),
// integers take numbers (fractions cut off) and booleans.

#include <json/value.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "timber/timber.h"

namespace home_json {

class FieldReader {
public:
    explicit FieldReader(const char* store) : store_(store) {}

    bool failed() const { return failed_; }

    // The member, or null when absent or null; a member whose kind is_kind refuses is a type error.
    const Json::Value* Member(const Json::Value& parent, std::string_view key,
                              bool (Json::Value::*is_kind)() const) {
        if (failed_ || !parent.isObject())
            return nullptr;
        const Json::Value* member = parent.find(key.data(), key.data() + key.size());
        if (!member || member->isNull())
            return nullptr;
        if (!(member->*is_kind)()) {
            Fail(key);
            return nullptr;
        }
        return member;
    }

    void String(const Json::Value& parent, std::string_view key, std::string& out) {
        if (const Json::Value* member = Member(parent, key, &Json::Value::isString))
            out = member->asString();
    }

    void Int(const Json::Value& parent, std::string_view key, std::int32_t& out) {
        if (failed_ || !parent.isObject())
            return;
        const Json::Value* member = parent.find(key.data(), key.data() + key.size());
        if (!member || member->isNull())
            return;
        if (member->isBool()) {
            out = member->asBool() ? 1 : 0;
            return;
        }
        if (!member->isNumeric()) {
            Fail(key);
            return;
        }
        const double value = std::trunc(member->asDouble());
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
            Fail(key);
            return;
        }
        out = static_cast<std::int32_t>(value);
    }

    void Fail(std::string_view key) {
        TLOGE("[%s]: json member type error. key=%s", store_, std::string(key).c_str());
        failed_ = true;
    }

private:
    const char* store_;
    bool failed_ = false;
};

// Whether path names a file directly inside folder once both are made absolute, clean and free of links,
// so neither "save/toolbar/../setting.dat" nor a link out of the folder passes.
inline bool IsFileDirectlyIn(const std::wstring& path, const std::wstring& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = fs::weakly_canonical(fs::path(path), error);
    if (error || file.empty() || !file.has_filename())
        return false;
    fs::path dir = fs::weakly_canonical(fs::path(folder), error);
    if (error)
        return false;
    if (!dir.has_filename())
        dir = dir.parent_path();
    return file.parent_path() == dir;
}

}  // namespace home_json
