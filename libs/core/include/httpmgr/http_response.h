#pragma once
// httpmgr::HttpResponse: the raw outcome of one transfer, made by the client for each attempt and turned
// into a DataWrapper by the manager.
//
// A completed transfer has `has_http_code` set and its status in `http_code`, whatever the status. A failed
// transfer has no status; `error_message` then holds the libcurl result in decimal, "#" and libcurl's text
// for it ("28#Timeout was reached"), or "curl error: init faild" when no transfer could be set up. The body
// holds every byte received, also those that arrived before a failure.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace httpmgr {

struct HttpResponse {
    std::int32_t http_code = 0;
    bool has_http_code = false;
    std::string error_message;
    bool has_error_message = false;
    std::string body;  // any bytes, NUL included
    bool has_body = false;
    bool connect_failed = false;  // the connection to the host failed (libcurl 7)
    bool retryable = false;       // malformed URL (3), time-out (28) or TLS connect error (35)

    void setBody(std::string text) {
        body = std::move(text);
        has_body = true;
    }
    void setErrorMessage(std::string text) {
        error_message = std::move(text);
        has_error_message = true;
    }
};

using HttpResponsePtr = std::shared_ptr<HttpResponse>;

}  // namespace httpmgr
