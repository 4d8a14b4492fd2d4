/*
 * Holds one HTTP call as a method code, host, path, parameter text and a header map, and turns
 * them into a URL, a method name and an optional Content-Length header. MakeHttpRequest hands the
 * request out as a shared pointer.
 */
#include "httpmgr/http_request.h"

#include <utility>

namespace httpmgr {

HttpRequest::HttpRequest(std::int32_t method_, std::string host_, std::string path_, std::string params_)
    : method(method_), host(std::move(host_)), path(std::move(path_)), params(std::move(params_)) {}

std::string HttpRequest::url() const {
    switch (method) {
        case kGet:
            return params.empty() ? host + path : host + path + "?" + params;
        case kPost:
            return host + path;
        case kForm:
            // Form requests do not assemble their URL from the parts; they use multipart_url as
            // stored.
            return multipart_url;
        default:
            return {};
    }
}

void HttpRequest::setHeader(const std::string& name, const std::string& value) {
    headers[name] = value;
}

void HttpRequest::setContentLength() {
    // For POST the params text is the body, so "a=1&b=2" sets Content-Length to "7". Any other
    // method leaves the headers untouched.
    if (method == kPost)
        setHeader("Content-Length", std::to_string(params.size()));
}

std::string HttpRequest::contentType() const {
    const auto found = headers.find("Content-Type");
    // find is used rather than operator[], so asking for a missing header returns an empty string
    // and adds no entry.
    return found == headers.end() ? std::string() : found->second;
}

// Only GET and POST have names here; kForm and unknown codes give an empty string.
std::string HttpRequest::methodName() const {
    switch (method) {
        case kGet:
            return "GET";
        case kPost:
            return "POST";
        default:
            return {};
    }
}

HttpRequestPtr MakeHttpRequest(std::int32_t method, const std::string& host, const std::string& path,
                               const std::string& params) {
    return std::make_shared<HttpRequest>(method, host, path, params);
}

}  // namespace httpmgr
