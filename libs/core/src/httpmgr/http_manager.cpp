/*
 * Front end for HTTP calls: builds requests with the manager's timeout and proxy, passes them
 * through interceptors and a client, and turns the response into a DataWrapper. Settings live
 * under mutex_ and snapshot copies them once per attempt, so a change made during a call takes
 * effect from the next attempt. runSync makes one attempt, and runSyncWrapper repeats it while an
 * interceptor asks for a retry. post and getSync go through the wrapper, and runAsync hands it to
 * a thread pool through ApiTask, which holds the manager only weakly.
 */
#include "httpmgr/http_manager.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "httpmgr/redact.h"
#include "json/njson.h"
#include "sdkutil/json_text.h"
#include "timber/timber.h"
#include "tqn/utils/thread_pool.h"

namespace httpmgr {
namespace {

constexpr const char* kNetworkErrorText = "network err";

}  // namespace

// The operation timeout is twice the connect timeout; for example, timeout_ 10 gives 10 s to
// connect and 20 s in all.
HttpRequestPtr HttpManager::MakeRequest(std::int32_t method, const std::string& host, const std::string& path,
                                        const std::string& params) const {
    auto request = MakeHttpRequest(method, host, path, params);
    std::lock_guard lock(mutex_);
    request->conn_timeout = timeout_;
    request->oper_timeout = 2 * timeout_;
    request->retry_count = 3;
    request->proxy = proxy_;
    return request;
}

HttpManager::Settings HttpManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return {client_kind_, client_, interceptors_};
}

DataWrapper HttpManager::runSync(HttpRequestPtr request, RequestHook hook, AnswerParser parser) {
    FUNC_TRACE();
    // Starts as a network error, so every early return that sets nothing else reports that.
    DataWrapper result = NetworkErrorResult(kNetworkErrorText);
    const Settings settings = snapshot();
    if (!settings.client || !request)
        return result;
    try {
        // Any refusal ends the call before anything is logged or sent, and only the refusing
        // interceptor hears kStageRefused.
        for (const auto& interceptor : settings.interceptors) {
            if (!interceptor->allow(request)) {
                interceptor->onStage(request, kStageRefused);
                result.code = kOperationLimited;
                result.msg = "Operation limited";
                return result;
            }
        }
        for (const auto& interceptor : settings.interceptors)
            interceptor->onStage(request, kStageBeforeLog);

        // Taken before the hook runs: every line of this exchange names the request as it was made.
        const int kind = settings.client_kind;
        const std::string url = RedactText(request->url());
        const std::string method = request->methodName();
        const std::string params = RedactText(request->params);
        TLOGI("%d#%s req => %s, %s", kind, method.c_str(), url.c_str(), params.c_str());

        // The hook may change the request, so the debug line below shows the timeouts and content
        // type actually used.
        if (hook)
            hook(request);
        TLOGD("%d#%s req => %s, conn_timeout=%d, oper_timeout=%d, retry_count=%d, contenttype=%s", kind,
              method.c_str(), url.c_str(), request->conn_timeout, request->oper_timeout, request->retry_count,
              request->contentType().c_str());

        for (const auto& interceptor : settings.interceptors)
            interceptor->onStage(request, kStageBeforeTransfer);
        const HttpResponsePtr response = settings.client->runSync(request);
        // A client that returns no response counts as a network error.
        if (!response)
            return result;
        for (const auto& interceptor : settings.interceptors)
            interceptor->onStage(request, kStageAfterResponse);

        // Every answer but 200, including 204 and transport failures, is offered to the
        // interceptors. The first that wants a retry ends this attempt with kRetryRequested, and
        // runSyncWrapper runs the request again.
        if (!(response->has_http_code && response->http_code == 200)) {
            for (const auto& interceptor : settings.interceptors) {
                if (!interceptor->shouldRetry(request, response))
                    continue;
                if (response->has_http_code) {
                    TLOGW("%d#%s retry => %s, errcode => %d", kind, method.c_str(), url.c_str(),
                          response->http_code);
                } else {
                    TLOGW("%d#%s retry => %s, errmsg => %s", kind, method.c_str(), url.c_str(),
                          response->error_message.c_str());
                }
                result.code = kRetryRequested;
                return result;
            }
        }

        // Transport failure: msg carries the client's "code#text" error while code stays the
        // network error.
        if (!response->has_http_code) {
            result.msg = response->error_message;
            TLOGE("%d#%s network err => %s, %s", kind, method.c_str(), url.c_str(),
                  response->error_message.c_str());
            return result;
        }
        const int status = response->http_code;
        // 204 counts as success. Any other status, for example 404, gives kHttpError with msg
        // "404#http error".
        if (status != 200 && status != 204) {
            result.code = kHttpError;
            result.msg = CodeMessage(status, "http error");
            TLOGE("%d#%s http err => %s ,%d, %s", kind, method.c_str(), url.c_str(), status,
                  RedactText(response->body).c_str());
            return result;
        }
        if (parser) {
            // A parser sets code, msg and data itself. The default reports ok even when the body
            // is not valid JSON, keeping data only when parsing succeeds.
            result = parser(status, response->body);
        } else {
            nlohmann::json data;
            if (!response->body.empty() && json_from_str(response->body, data))
                result.data = std::move(data);
            result.code = kResultOk;
            result.msg = "ok";
        }
        // The data is written out only when some tree keeps verbose lines: answers can be large.
        if (timber::Forest::instance().passes(timber::Verbose) &&
            timber::Forest::instance().anyTreeWants(timber::Verbose)) {
            const std::string shown =
                RedactJson(result.data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            TLOGV("%d#%s res => %s, %s", kind, method.c_str(), url.c_str(), shown.c_str());
        }
        return result;
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
        result.msg = e.what();
        return result;
    } catch (...) {
        // Not a standard exception: it still must not leave the library.
        TLOGE("%s", "unknown exception");
        result.msg = "unknown exception";
        return result;
    }
}

DataWrapper HttpManager::runSyncWrapper(HttpRequestPtr request, RequestHook hook, AnswerParser parser) {
    FUNC_TRACE();
    if (!client() || !request)
        return NetworkErrorResult(kNetworkErrorText);
    // repetitions is only logged; the loop ends only when an attempt returns something other than
    // kRetryRequested.
    int repetitions = 0;
    while (true) {
        DataWrapper result = runSync(request, hook, parser);
        if (result.code != kRetryRequested)
            return result;
        ++repetitions;
        TLOGV("continue => code = %d, msg = %s, retry_count = %d", kRetryRequested, result.msg.c_str(),
              repetitions);
    }
}

DataWrapper HttpManager::post(const std::string& host, const std::string& path, const std::string& body,
                              RequestHook hook, AnswerParser parser) {
    FUNC_TRACE();
    return runSyncWrapper(MakeRequest(kPost, host, path, body), std::move(hook), std::move(parser));
}

void ApiTask::operator()() const {
    // Holding the locked pointer keeps the manager alive for the whole task. A manager already
    // gone makes the task do nothing, not even call the callback.
    const std::shared_ptr<HttpManager> self = manager_ref.lock();
    if (!self)
        return;
    DataWrapper result = manager->runSyncWrapper(manager->MakeRequest(kPost, host, path, body), hook, parser);
    if (callback)
        callback(result);
}

void HttpManager::runAsync(const std::string& host, const std::string& path, const std::string& body,
                           RequestHook hook, AnswerParser parser, ResultCallback callback) {
    std::weak_ptr<HttpManager> self;
    try {
        // shared_from_this throws when no shared_ptr owns the manager. The call is then dropped
        // without calling the callback.
        self = shared_from_this();
    } catch (const std::bad_weak_ptr& e) {
        std::fprintf(stderr, "Exception: %s\n", e.what());
        return;
    }
    // With no pool set, or a pool already destroyed, the call is dropped without calling the
    // callback.
    const std::shared_ptr<tqn::utils::ThreadPool> pool = threadPool().lock();
    if (!pool)
        return;
    ApiTask task{self, host, path, body, std::move(hook), std::move(parser), std::move(callback), this};
    // A stopped pool runs nothing and reports the refusal itself; the future is not needed either way.
    (void)pool->enqueue(std::move(task));
}

DataWrapper HttpManager::getSync(const std::string& host, const std::string& path,
                                 const nlohmann::json& params, std::int32_t timeout_seconds) {
    FUNC_TRACE();
    HttpRequestPtr request = MakeRequest(kGet, host, path, json_to_param_string(params, false));
    // Zero or less keeps the manager's timeout; for example, 5 gives 5 s to connect and 10 s in
    // all.
    if (timeout_seconds > 0) {
        request->conn_timeout = timeout_seconds;
        request->oper_timeout = 2 * timeout_seconds;
    }
    return runSyncWrapper(std::move(request), {}, {});
}

void HttpManager::setTimeout(std::int32_t seconds) {
    std::lock_guard lock(mutex_);
    timeout_ = seconds;
}

std::int32_t HttpManager::timeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

void HttpManager::setClientKind(std::int32_t kind) {
    std::lock_guard lock(mutex_);
    client_kind_ = kind;
}

std::int32_t HttpManager::clientKind() const {
    std::lock_guard lock(mutex_);
    return client_kind_;
}

void HttpManager::setProxy(HttpProxy proxy) {
    std::lock_guard lock(mutex_);
    proxy_ = std::move(proxy);
}

HttpProxy HttpManager::proxy() const {
    std::lock_guard lock(mutex_);
    return proxy_;
}

// Null interceptors are ignored. Interceptors are asked in the order they were added.
void HttpManager::addInterceptor(std::shared_ptr<HttpInterceptor> interceptor) {
    if (!interceptor)
        return;
    std::lock_guard lock(mutex_);
    interceptors_.push_back(std::move(interceptor));
}

void HttpManager::setClient(std::shared_ptr<BaseHttpClient> client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
}

std::shared_ptr<BaseHttpClient> HttpManager::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

void HttpManager::setThreadPool(std::weak_ptr<tqn::utils::ThreadPool> pool) {
    std::lock_guard lock(mutex_);
    thread_pool_ = std::move(pool);
}

std::weak_ptr<tqn::utils::ThreadPool> HttpManager::threadPool() const {
    std::lock_guard lock(mutex_);
    return thread_pool_;
}

std::shared_ptr<HttpManager> MakeHttpManager() {
    return std::make_shared<HttpManager>();
}

}  // namespace httpmgr
