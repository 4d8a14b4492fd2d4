#include "language_json.h"

#include <string>

#include "pulib/strings.h"
#include "timber/timber.h"

void AppendLanguageItems(const Json::Value& list, LanguageList& out) {
    for (const Json::Value& element : list) {
        if (!element.isObject())
            continue;
        // getMemberNames comes from jsoncpp's ordered map: ascending byte order.
        for (const std::string& code : element.getMemberNames()) {
            const Json::Value& name = element[code];
            if (!name.isString())
                continue;
            const std::string name_text = name.asString();
            // The strings may hold a NUL (written as \u0000); the check must see every byte.
            if (code.find('\0') != std::string::npos || name_text.find('\0') != std::string::npos ||
                !PULIB::IsValidUtf8(code.c_str()) || !PULIB::IsValidUtf8(name_text.c_str())) {
                TLOGW("language item skipped: its code or name is not valid UTF-8");
                continue;
            }
            out.push_back({PULIB::Utf8ToWide(code), PULIB::Utf8ToWide(name_text)});
        }
    }
}
