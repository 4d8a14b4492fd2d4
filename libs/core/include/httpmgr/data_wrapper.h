#pragma once
// httpmgr::DataWrapper: the coded result of one exchange, returned by value to the caller.
//
// Codes: 0 success ("ok", or whatever a caller's parser returned for status 200/204); 1000002 network
// error (no client, no request, no answer or a failed transfer: "network err" or the transfer's failure
// text); 1000004 an HTTP status other than 200 and 204 ("404#http error"); 1000007 refused by an
// interceptor ("Operation limited"); 1000008 an interceptor asked for a retry ("network err"). Any other
// code comes only from a caller's parser.

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace httpmgr {

inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kNetworkError = 1000002;
inline constexpr std::int32_t kHttpError = 1000004;
inline constexpr std::int32_t kOperationLimited = 1000007;
inline constexpr std::int32_t kRetryRequested = 1000008;

struct DataWrapper {
    std::int32_t code = 0;
    std::string msg;
    nlohmann::json data;  // null unless a body parsed or a parser put something here

    void setData(const nlohmann::json& value) { data = value; }
    void setMessage(std::string text) { msg = std::move(text); }
};

// Code 1000002, the given text, null data.
DataWrapper NetworkErrorResult(const std::string& text);

// The code in decimal, "#", then the text unchanged: CodeMessage(404, "http error") is "404#http error".
std::string CodeMessage(std::int64_t code, const std::string& text);

}  // namespace httpmgr
