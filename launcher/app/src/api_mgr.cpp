/*
 * Sends the launcher's SDK requests through one HTTP manager on a single-thread pool. The vornway
 * gateway fetch runs synchronously on the caller's thread. The device query is signed, posted as a
 * percent-encoded form and answered later through a callback. The manager and the clock are copied
 * out under mutex_ before use, so SetHttpManager or SetClock affect only later requests. The
 * header builder holds the launcher options weakly and adds the User-Agent only while those
 * options exist.
 */
#include "app/api_mgr.h"

#include <exception>
#include <utility>

#include "app/api_signer.h"
#include "app/launcher_option.h"
#include "httpmgr/http_client_curl.h"
#include "lau/sdk_answer_parser.h"
#include "sdkutil/json_text.h"
#include "sdkutil/url_encode.h"
#include "timber/timber.h"
#include "tqn/conf.h"

namespace lau {
namespace {

// Holds the caller's device callback and calls it exactly once: with the answer, or with (false, false)
// when the last copy of the request's result callback goes without an answer.
class DeviceAnswer {
public:
    // A shared_ptr to it is captured by the result callback, so the destructor runs once the
    // manager drops its last copy of that callback, whether it answered or not.
    explicit DeviceAnswer(ApiMgr::DeviceCallback callback) : callback_(std::move(callback)) {}
    ~DeviceAnswer() { Deliver(false, false); }
    DeviceAnswer(const DeviceAnswer&) = delete;
    DeviceAnswer& operator=(const DeviceAnswer&) = delete;

    // Swaps the callback out under the lock, so whichever of Deliver or the destructor comes first
    // calls it and every later call finds it empty; the call runs outside the lock, and any
    // exception from it is only logged.
    void Deliver(bool ok, bool bound) {
        ApiMgr::DeviceCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback.swap(callback_);
        }
        if (!callback)
            return;
        try {
            callback(ok, bound);
        } catch (const std::exception& e) {
            TLOGE("%s", e.what());
        } catch (...) {
            TLOGE("%s", "unknown exception in the device query callback");
        }
    }

private:
    std::mutex mutex_;
    ApiMgr::DeviceCallback callback_;
};

// The form body: the model's members with every text value percent-encoded, so an "&" or "=" in a value
// cannot add a field. Plain ids are unchanged.
std::string FormBody(const nlohmann::json& model) {
    nlohmann::json encoded = model;
    for (auto& [key, value] : encoded.items()) {
        if (value.is_string())
            value = url_encode(value.get<std::string>());
    }
    return json_to_query_string(encoded, true);
}

}  // namespace

// Reached through a shared_ptr so the header builder can capture it without capturing ApiMgr; the
// weak_ptr leaves the options' lifetime to their owner.
struct ApiMgr::Options {
    mutable std::mutex mutex;
    std::weak_ptr<GAMELAUNCHER::tagLauncherOption> options;

    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> Lock() const {
        std::lock_guard lock(mutex);
        return options.lock();
    }
};

ApiMgr& ApiMgr::GetInstance() {
    static ApiMgr instance;
    return instance;
}

ApiMgr::ApiMgr() : pool_(std::make_shared<tqn::utils::ThreadPool>(1)), options_(std::make_shared<Options>()) {
    // Made before the process-wide client completes, so it outlives it: requests still queued at exit
    // reach it through the GUID hook.
    (void)tqn::Conf::Instance();
    auto manager = httpmgr::MakeHttpManager();
    manager->setThreadPool(pool_);
    // When the manager's client kind is not 0, a curl client is put in its place, the same step as
    // in AppDelegate::OnInit.
    if (manager->clientKind() != 0)
        manager->setClient(httpmgr::MakeHttpClientCurl());
    http_ = std::move(manager);

    header_builder_ = [options = options_](const httpmgr::HttpRequestPtr& request) {
        // Once the options are gone, requests leave without a User-Agent; Content-Type is set
        // either way, and Content-Length only for POST.
        if (const auto option = options->Lock())
            request->setHeader("User-Agent", option->GetFileVersion());
        request->setHeader("Content-Type", "application/x-www-form-urlencoded");
        if (request->method == httpmgr::kPost)
            request->setContentLength();
    };
    answer_parser_ = SdkAnswerParser;
}

ApiMgr::~ApiMgr() {
    // The worker finishes the queued requests while the manager still exists.
    pool_->stop(false);
}

void ApiMgr::Stop() {
    pool_->stop(true);
}

void ApiMgr::SetLauncherOption(const std::shared_ptr<GAMELAUNCHER::tagLauncherOption>& options) {
    std::lock_guard lock(options_->mutex);
    options_->options = options;
}

std::shared_ptr<httpmgr::HttpManager> ApiMgr::httpManager() const {
    std::lock_guard lock(mutex_);
    return http_;
}

// The pool is attached before the lock is taken; a null manager is stored too, after which
// RequestVornway answers the network error result and QueryDevice delivers (false, false).
void ApiMgr::SetHttpManager(std::shared_ptr<httpmgr::HttpManager> manager) {
    if (manager)
        manager->setThreadPool(pool_);
    std::lock_guard lock(mutex_);
    http_ = std::move(manager);
}

void ApiMgr::SetClock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void ApiMgr::RequestVornway(VornwayCallback callback, std::int32_t timeout_seconds) {
    FUNC_TRACE();
    // Host and env id come from a single Read, so they match one conf state; with env id "prod1"
    // the path is "/vorn/vornway/prod1.json".
    const auto [host, env_id] = tqn::Conf::Instance()->Read(
        [](const tqn::Conf& c) { return std::make_pair(c.vornway_base_url, c.vorn_env_id); });
    const auto manager = httpManager();
    httpmgr::DataWrapper result = httpmgr::NetworkErrorResult("network err");
    if (manager)
        result = manager->getSync(host, "/vorn/vornway/" + env_id + ".json", nlohmann::json::object(),
                                  timeout_seconds);
    else
        TLOGE("no http manager for the vornway request");
    if (callback)
        callback(result);
}

void ApiMgr::QueryDevice(DeviceCallback callback) {
    FUNC_TRACE();
    const auto answer = std::make_shared<DeviceAnswer>(std::move(callback));
    const tqn::Conf conf = tqn::Conf::Instance()->Get();
    const SdkApiPaths paths;

    std::function<std::int64_t()> clock;
    std::shared_ptr<httpmgr::HttpManager> manager;
    {
        // Clock and manager are copied together under one lock, so this request uses a consistent
        // pair even if a setter runs meanwhile.
        std::lock_guard lock(mutex_);
        clock = clock_;
        manager = http_;
    }
    const auto signer = std::make_shared<ApiSigner>(clock);
    nlohmann::json model;
    std::string signed_query;
    signer->MakeSignedQuery(conf.app_id, conf.vorn_env_id, model, signed_query);

    if (!manager) {
        TLOGE("no http manager for the device query");
        answer->Deliver(false, false);
        return;
    }
    if (conf.base_url.empty()) {
        TLOGE("no sdk address for the device query");
        answer->Deliver(false, false);
        return;
    }
    manager->runAsync(conf.base_url, paths.query_device + "?" + signed_query, FormBody(model),
                      header_builder_, answer_parser_, [signer, answer](httpmgr::DataWrapper result) {
                          if (result.code != httpmgr::kResultOk) {
                              answer->Deliver(false, false);
                              return;
                          }
                          const nlohmann::json& data = result.data;
                          if (data.is_object() && data.contains("data") && data["data"].is_object() &&
                              data["data"].contains("is_binded") && data["data"]["is_binded"].is_boolean()) {
                              answer->Deliver(true, data["data"]["is_binded"].get<bool>());
                              return;
                          }
                          TLOGE("device query answer has no boolean data.is_binded");
                          answer->Deliver(false, false);
                      });
}

}  // namespace lau
