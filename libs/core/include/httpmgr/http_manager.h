#pragma once
// httpmgr::HttpManager: runs one HTTP exchange synchronously on the calling thread and codes its outcome.
//
//   auto manager = httpmgr::MakeHttpManager();
//   manager->setThreadPool(pool);
//   manager->setClient(httpmgr::MakeHttpClientCurl());
//   httpmgr::DataWrapper result = manager->post(host, "/api/sdk/sls/token", body,
//                                               httpmgr::JsonHeaders(user_agent), lau::SdkAnswerParser);
//   if (result.code == 0) use(result.data);
//
// Outcome of runSync (codes in data_wrapper.h): no client or no request: 1000002 "network err"; refused by
// an interceptor: 1000007 "Operation limited"; retry asked by an interceptor: 1000008; a failed transfer:
// 1000002 with the client's failure text; status 200 or 204: the parser's result, or without a parser code
// 0 "ok" and the body parsed as JSON into data (null when it is empty or not JSON); any other status:
// 1000004 "<status>#http error". A standard exception thrown by the hook, the parser or the client gives
// its text as msg and keeps the code of that moment (1000002 before classification).
//
// Log lines (level): "req =>" with URL and params (info), the time-outs and content type (debug), "retry
// =>" (warn), "network err =>" and "http err =>" with the body (error), "res =>" with the data (verbose).
// Every URL, params text, body and data passes through RedactText/RedactJson first (redact.h).
//
// Queued exchanges: runAsync hands one POST to the manager's worker pool (setThreadPool) as an ApiTask,
// which runs it through runSyncWrapper and gives the outcome to the result callback on the worker thread.
// A request that cannot be queued is dropped, its callables destroyed without being called: a manager not
// owned by a shared pointer ("Exception: " and the text on the standard error stream), no pool, or a pool
// that was stopped. A task whose manager is gone by the time it runs ends without calling anything.
// Callers that must hear back on every path keep that duty in what the callback owns (its destructor).
//
// Threads: any number of threads may run exchanges on one manager at once; each exchange works on a
// snapshot of the settings taken when it starts. The setters may be called at any time and apply to
// exchanges that start later. The manager starts no thread; queued exchanges run on the pool it is given.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "httpmgr/data_wrapper.h"
#include "httpmgr/http_client.h"
#include "httpmgr/http_interceptor.h"
#include "httpmgr/http_request.h"
#include "httpmgr/http_response.h"

namespace tqn::utils {
class ThreadPool;
}

namespace httpmgr {

// Called with the request after it was logged and before it is sent (adds headers). May be empty.
using RequestHook = std::function<void(const HttpRequestPtr&)>;
// Turns the status (200 or 204) and body of a successful answer into the result. May be empty.
using AnswerParser = std::function<DataWrapper(int, const std::string&)>;
// Receives the outcome of a queued exchange. May be empty.
using ResultCallback = std::function<void(DataWrapper)>;

class HttpManager;

// One queued POST exchange: what runAsync hands to the worker pool. It owns its texts and callables.
struct ApiTask {
    std::weak_ptr<HttpManager> manager_ref;  // the manager that queued it
    std::string host;
    std::string path;  // path and query, appended to host
    std::string body;
    RequestHook hook;
    AnswerParser parser;
    ResultCallback callback;
    HttpManager* manager = nullptr;

    // Runs the exchange when the manager still exists and hands a copy of the outcome to callback.
    void operator()() const;
};

class HttpManager : public std::enable_shared_from_this<HttpManager> {
public:
    HttpManager() = default;

    // A request with conn_timeout = timeout, oper_timeout = 2 * timeout, retry_count 3 and the proxy.
    HttpRequestPtr MakeRequest(std::int32_t method, const std::string& host, const std::string& path,
                               const std::string& params) const;

    // One attempt.
    DataWrapper runSync(HttpRequestPtr request, RequestHook hook, AnswerParser parser);
    // runSync again and again while it answers 1000008.
    DataWrapper runSyncWrapper(HttpRequestPtr request, RequestHook hook, AnswerParser parser);
    // A POST of body to host + path made with MakeRequest, through runSyncWrapper.
    DataWrapper post(const std::string& host, const std::string& path, const std::string& body,
                     RequestHook hook, AnswerParser parser);
    // Queues a POST of body to host + path on the manager's pool (see the header comment).
    void runAsync(const std::string& host, const std::string& path, const std::string& body, RequestHook hook,
                  AnswerParser parser, ResultCallback callback);
    // A GET of host + path, with "?" and json_to_param_string(params, false) appended when that text is not
    // empty, on the calling thread through runSyncWrapper without hook or parser. timeout_seconds above 0
    // replaces the manager's time-out for this request only.
    DataWrapper getSync(const std::string& host, const std::string& path, const nlohmann::json& params,
                        std::int32_t timeout_seconds = 0);

    void setTimeout(std::int32_t seconds);
    std::int32_t timeout() const;
    // Printed as the leading number of every log line; a creator installs a libcurl client unless it is 0.
    void setClientKind(std::int32_t kind);
    std::int32_t clientKind() const;
    void setProxy(HttpProxy proxy);
    HttpProxy proxy() const;
    void addInterceptor(std::shared_ptr<HttpInterceptor> interceptor);
    void setClient(std::shared_ptr<BaseHttpClient> client);
    std::shared_ptr<BaseHttpClient> client() const;
    void setThreadPool(std::weak_ptr<tqn::utils::ThreadPool> pool);
    std::weak_ptr<tqn::utils::ThreadPool> threadPool() const;

private:
    struct Settings {
        std::int32_t client_kind;
        std::shared_ptr<BaseHttpClient> client;
        std::vector<std::shared_ptr<HttpInterceptor>> interceptors;
    };
    Settings snapshot() const;

    mutable std::mutex mutex_;  // guards every member below
    std::int32_t timeout_ = 8;
    std::int32_t client_kind_ = 1;
    HttpProxy proxy_;
    std::vector<std::shared_ptr<HttpInterceptor>> interceptors_;
    std::shared_ptr<BaseHttpClient> client_;
    std::weak_ptr<tqn::utils::ThreadPool> thread_pool_;
};

// A new manager: time-out 8, client kind 1, no proxy, no interceptor, no client, no pool.
std::shared_ptr<HttpManager> MakeHttpManager();

}  // namespace httpmgr
