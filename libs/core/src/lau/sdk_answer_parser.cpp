/*
 * Parses an SDK answer body as JSON, logs a redacted copy, and fills a DataWrapper with code, msg
 * and data. A "result" object holding both "msg" and "code" decides first. Otherwise a missing or
 * null "error" means code 0, and an "error" object with "code" plus "msg" or "message" supplies
 * both. Any exception, from parsing, a non-object answer or a member of the wrong type, becomes
 * NetworkErrorResult carrying its message.
 */
#include "lau/sdk_answer_parser.h"

#include <exception>
#include <stdexcept>

#include "httpmgr/redact.h"
#include "json/njson.h"
#include "timber/timber.h"

namespace lau {

httpmgr::DataWrapper SdkAnswerParser(int /*status*/, const std::string& body) {
    using nlohmann::json;
    httpmgr::DataWrapper result;
    try {
        const json answer = json::parse(body, json_depth_limit());
        TLOGD("RES => %s ",
              httpmgr::RedactJson(answer).dump(4, ' ', false, json::error_handler_t::replace).c_str());
        // A body of "null" passes on and is treated as an answer without an error; an array or
        // number throws here.
        if (!answer.is_object() && !answer.is_null())
            throw std::invalid_argument("sdk answer is not an object: " + std::string(answer.type_name()));

        // {"result":{"msg":"ok","code":5}} returns code 5, msg "ok" and the whole answer as data.
        // A "result" missing either key falls through to the error checks below.
        if (answer.is_object() && !answer.contains("error")) {
            result.data = answer;
            const auto found = answer.find("result");
            if (found != answer.end() && found->is_object() && found->contains("msg") &&
                found->contains("code")) {
                result.msg = found->at("msg").get<std::string>();
                result.code = found->at("code").get<int>();
                return result;
            }
        }
        // value gives null both for a missing "error" and for "error": null, so the two cases are
        // handled alike.
        const json error = answer.is_object() ? answer.value("error", json()) : json();
        if (error.is_null()) {
            result.code = 0;
            result.data = answer;
            if (answer.is_object()) {
                const auto found = answer.find("result");
                // {"result":"done"} sets msg "done"; a non-string result leaves msg as it was.
                if (found != answer.end() && found->is_string())
                    result.msg = found->get<std::string>();
            }
        } else if (error.is_object() && error.contains("code") && error.contains("msg")) {
            // get<int> throws on a "code" that is not a number, which lands in the catch below.
            result.code = error.at("code").get<int>();
            result.msg = error.at("msg").get<std::string>();
        } else if (error.is_object() && error.contains("code") && error.contains("message")) {
            result.code = error.at("code").get<int>();
            result.msg = error.at("message").get<std::string>();
        }
        // Callers take code 0 for a usable answer whose data is the answer: an answer that says
        // {"error":{"code":0}} is a success, not an empty one.
        if (result.code == 0)
            result.data = answer;
        return result;
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
        return httpmgr::NetworkErrorResult(e.what());
    }
}

}  // namespace lau
