/*
 * Builds failure results and the "code#text" message form; for example, 404 with "http error"
 * gives "404#http error".
 */
#include "httpmgr/data_wrapper.h"

namespace httpmgr {

DataWrapper NetworkErrorResult(const std::string& text) {
    DataWrapper result;
    result.code = kNetworkError;
    result.msg = text;
    return result;
}

std::string CodeMessage(std::int64_t code, const std::string& text) {
    return std::to_string(code) + "#" + text;
}

}  // namespace httpmgr
