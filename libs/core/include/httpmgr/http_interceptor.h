#pragma once
// httpmgr::HttpInterceptor: a hook into every exchange of a HttpManager that may refuse a request, watch
// its stages and ask for it to be run again.
//
// Call order in one attempt (HttpManager::runSync), on the calling thread:
//   1. allow() on each interceptor in list order; at the first false, onStage(kStageRefused) on that one
//      interceptor and the exchange ends with 1000007. Later interceptors are not asked.
//   2. onStage(kStageBeforeLog) on each, then the request is logged and the request hook runs.
//   3. onStage(kStageBeforeTransfer) on each, then the transfer.
//   4. onStage(kStageAfterResponse) on each once the client answered.
//   5. Unless the status is 200: shouldRetry() on each in list order; the first true ends the attempt with
//      1000008 and HttpManager::runSyncWrapper runs another one. Nothing bounds the retries but the
//      interceptor: use the request's retry_count (3 for requests made by the manager) to stop.
// Interceptors may be called on several threads at once and must guard their own state.

#include "httpmgr/http_request.h"
#include "httpmgr/http_response.h"

namespace httpmgr {

inline constexpr int kStageBeforeLog = 0;
inline constexpr int kStageBeforeTransfer = 1;
inline constexpr int kStageAfterResponse = 2;
inline constexpr int kStageRefused = 3;

class HttpInterceptor {
public:
    virtual ~HttpInterceptor() = default;
    virtual void onStage(HttpRequestPtr request, int stage) {
        (void)request;
        (void)stage;
    }
    virtual bool allow(HttpRequestPtr request) {
        (void)request;
        return true;
    }
    virtual bool shouldRetry(HttpRequestPtr request, HttpResponsePtr response) {
        (void)request;
        (void)response;
        return false;
    }
};

}  // namespace httpmgr
