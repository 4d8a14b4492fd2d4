/*
 * Loads stable_info.json from the program's save folder and keeps only gamepack.version_code. When
 * code_flag is set, it first checks the reply's answer code and then reads from the reply's data
 * member.
 */
#include "store/stable_info.h"

#include <utility>

#include "store_paths.h"
#include "timber/timber.h"

std::wstring CStableInfo::GetFilePath() {
    return store_detail::SaveFilePath(L"stable_info.json");
}

bool CStableInfo::Init(bool code_flag) {
    FUNC_TRACE();
    std::string text;
    if (!LoadPlainText(*this, text))
        return false;
    return Parse(text, code_flag);
}

bool CStableInfo::Parse(const std::string& text, bool code_flag) {
    FUNC_TRACE();
    Json::Value root;
    if (!ParseText(text, root)) {
        TLOGE("stable_info.json data is elligal.data=%s", text.c_str());
        return false;
    }
    const Json::Value* answer = &root;
    std::int32_t code = 0;
    // With code_flag set and an answer code found, a non-zero code resets version_code_ to 0 and
    // fails, while a zero code moves reading into root["data"]. When GetAnswerCode finds no code,
    // the root itself is read.
    if (code_flag && GetAnswerCode(root, code)) {
        if (code != 0) {
            TLOGE("stable_info.json is failed.data: %s.", text.c_str());
            version_code_ = 0;
            return false;
        }
        answer = &std::as_const(root)["data"];
    }
    // GetInt64 reads the default from anything that is not an object.
    const Json::Value& gamepack = answer->isObject() ? (*answer)["gamepack"] : Json::Value::nullSingleton();
    version_code_ = GetInt64(gamepack, "version_code", 0);
    return true;
}
