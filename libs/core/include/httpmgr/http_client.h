#pragma once
// httpmgr::BaseHttpClient: performs one transfer for a request. The manager's only way to the network.
//
// runSync blocks the calling thread for the whole transfer and never returns an empty pointer.
// Implementations must allow several threads to run transfers at once.

#include <memory>

#include "httpmgr/http_request.h"
#include "httpmgr/http_response.h"

namespace httpmgr {

class BaseHttpClient {
public:
    virtual ~BaseHttpClient() = default;
    virtual HttpResponsePtr runSync(const HttpRequestPtr& request) = 0;
};

}  // namespace httpmgr
