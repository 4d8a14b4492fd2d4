#pragma once
// httpmgr::RestClient: one plain request and its answer, for callers that need no manager, no retries and
// no JSON: the user-country request, the user-agreement request and the launcher's GET and POST helper.
//
//   httpmgr::RestClient rest;                          // its own HttpClientCurl
//   httpmgr::RestAnswer a = rest.Get(url, 3);          // whole transfer at most 3 seconds
//   httpmgr::RestAnswer b = rest.Post(url, "application/json", body, 10);
//
// Every transfer goes through httpmgr::HttpClientCurl, so TLS is handled in one place: peer and host name are
// always verified, against the client's CA bundle (setCaFile), else the program's resource/cer/cacert.pem,
// else the system store.
//
// Answer: a completed exchange gives its HTTP status (also 4xx and 5xx) and its body. A failed transfer gives
// libcurl's error number as the code and libcurl's text for it as the body ("Timeout was reached" with code
// 28); when no transfer could be set up at all the code is -1. HTTP statuses are 100 and above, libcurl's
// numbers below 100, so the two never meet.
//
// Time-outs are whole-transfer limits in seconds; the connection phase gets the same limit. 0 or less: no
// limit of the transfer (libcurl's own connection time-out still holds).
//
// Threads: Get and Post may run on several threads at once. Nothing is thrown for a failed transfer; only the
// standard library's own failures (allocation) reach the caller.

#include <cstdint>
#include <memory>
#include <string>

#include "httpmgr/http_client.h"

namespace httpmgr {

struct RestAnswer {
    std::int32_t code = -1;  // HTTP status, or libcurl's error number, or -1
    std::string body;        // the answer's body, or libcurl's error text
};

class RestClient {
public:
    // A client with an HttpClientCurl of its own.
    RestClient();
    // Transfers go through client (tests hand in a curl client with their CA bundle); null: as above.
    explicit RestClient(std::shared_ptr<BaseHttpClient> client);

    RestAnswer Get(const std::string& url, int timeout_seconds) const;
    // The body is sent as it stands with the header "Content-Type" set to content_type (left out when empty).
    RestAnswer Post(const std::string& url, const std::string& content_type, const std::string& body,
                    int timeout_seconds) const;

private:
    RestAnswer Run(const HttpRequestPtr& request, int timeout_seconds) const;

    std::shared_ptr<BaseHttpClient> client_;
};

// The answer of a raw transfer outcome (see above). Exposed for the tests of other clients.
RestAnswer ToRestAnswer(const HttpResponse& response);

}  // namespace httpmgr
