#include "httpmgr/rest_client.h"

#include <charconv>
#include <utility>

#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_request.h"

namespace httpmgr {

RestClient::RestClient() : RestClient(nullptr) {}

RestClient::RestClient(std::shared_ptr<BaseHttpClient> client)
    : client_(client ? std::move(client) : MakeHttpClientCurl()) {}

RestAnswer RestClient::Get(const std::string& url, int timeout_seconds) const {
    // The URL goes in whole as the host part: the request assembles host + path and adds nothing for GET
    // without parameters.
    return Run(MakeHttpRequest(kGet, url, "", ""), timeout_seconds);
}

RestAnswer RestClient::Post(const std::string& url, const std::string& content_type, const std::string& body,
                            int timeout_seconds) const {
    auto request = MakeHttpRequest(kPost, url, "", body);
    if (!content_type.empty())
        request->setHeader("Content-Type", content_type);
    return Run(request, timeout_seconds);
}

RestAnswer RestClient::Run(const HttpRequestPtr& request, int timeout_seconds) const {
    const int limit = timeout_seconds > 0 ? timeout_seconds : 0;
    request->oper_timeout = limit;
    // libcurl reads a connection time-out of 0 as its default (300 s), which the whole-transfer limit cuts.
    request->conn_timeout = limit;
    const HttpResponsePtr response = client_->runSync(request);
    return ToRestAnswer(*response);
}

RestAnswer ToRestAnswer(const HttpResponse& response) {
    RestAnswer answer;
    if (response.has_http_code) {
        answer.code = response.http_code;
        answer.body = response.body;
        return answer;
    }
    // "<number>#<text>" from a failed transfer; anything else (no transfer set up) keeps -1.
    const std::string& message = response.error_message;
    const std::size_t mark = message.find('#');
    std::int32_t number = 0;
    if (mark != std::string::npos && mark > 0) {
        const auto [end, ec] = std::from_chars(message.data(), message.data() + mark, number);
        if (ec == std::errc() && end == message.data() + mark) {
            answer.code = number;
            answer.body = message.substr(mark + 1);
            return answer;
        }
    }
    answer.body = message;
    return answer;
}

}  // namespace httpmgr
