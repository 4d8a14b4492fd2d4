#pragma once
// lau::ApiMgr: the launcher's client of the publisher's SDK HTTP service, and lau::SdkApiPaths, the
// service's path table.
//
//   auto& api = lau::ApiMgr::GetInstance();
//   api.SetLauncherOption(options);                     // its file version becomes the User-Agent
//   api.RequestVornway([](const httpmgr::DataWrapper& r) { ... });   // synchronous GET, start-up thread
//   api.QueryDevice([](bool ok, bool bound) { ... });                 // signed POST, answered on the worker
//
// The client owns an httpmgr::HttpManager with a libcurl client and a pool of exactly one worker, so its
// queued requests run one at a time in the order asked. Queued requests carry the header builder
// (User-Agent = the options' file version when the options are set; "Content-Type"
// application/x-www-form-urlencoded; "Content-Length" for a POST) and lau::SdkAnswerParser; the vornway
// request goes without both, so its 200 or 204 body lands parsed in data with code 0.
//
// RequestVornway: GET of tqn::Conf vornway_base_url + "/vorn/vornway/" + vorn_env_id + ".json"; the
// callback (may be empty) gets the outcome before the call returns. Whatever the callback throws passes
// on to the caller.
//
// QueryDevice: signs {app_id, player_id} (app/api_signer.h, with tqn::Conf app_id and vorn_env_id) and
// posts the form body "app_id=..&player_id=.." (empty app id left out; each value percent-encoded, the
// signature taken over the raw values) to tqn::Conf base_url + "/v2/api/sdk/account/query_device?" +
// signed query. The callback is called exactly once on every path: (true, bound) for an answer with code
// 0 whose "data" object holds a boolean "is_binded"; (false, false) for anything else: no HTTP manager,
// no base address, a failed exchange, an answer without that member, or a request the pool dropped
// (the client being destroyed, a stopped pool). It runs on the worker thread, or on the caller's thread
// when nothing could be queued, with no lock of the client held.
//
// Stop: the request that runs is finished (its callback included), queued ones are dropped (their
// callbacks get false), the worker is joined; later requests are answered (false, false) at once. The
// program's exit calls it, so no answer is handled while the program's statics are destroyed.
//
// Threads: GetInstance is safe from any thread; every member may be called from any thread but the
// worker (Stop joins it). Destroying the client lets the worker finish the queued requests first.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "httpmgr/data_wrapper.h"
#include "httpmgr/http_manager.h"
#include "tqn/utils/thread_pool.h"

namespace GAMELAUNCHER {
struct tagLauncherOption;
}

namespace lau {

// The SDK service's paths; only query_device is requested by the launcher, and sls_token is the path of
// the telemetry token request.
struct SdkApiPaths {
    std::string send_code_login = "/api/sdk/send_code/login";
    std::string login_v2 = "/v2/api/sdk/login";
    std::string verify_session = "/api/sdk/verify_session";
    std::string account_bind = "/api/sdk/account/bind";
    std::string account_bind_v2 = "/v2/api/sdk/account/account_bind";
    std::string version = "/api/sdk/version";
    std::string version_check = "/api/sdk/version";
    std::string privacy = "/api/sdk/common/privacy";
    std::string update_rn_info = "/api/sdk/account/update_rn_info";
    std::string heart_beat = "/api/sdk/account/heart_beat";
    std::string heart_beat_v2 = "/v2/api/sdk/account/heart_beat";
    std::string check_charge_limit = "/api/sdk/account/check_charge_limit";
    std::string pay_pc_webview = "/api/sdk/pay/pc_webview";
    std::string adjust = "/v1/adjust";
    std::string send_code_login_pc = "/api/sdk/send_code/login";
    std::string login = "/api/sdk/login";
    std::string login_url = "/api/sdk/account/login_url";
    std::string verify_session_pc = "/api/sdk/verify_session";
    std::string sls_token = "/api/sdk/sls/token";
    std::string report_point = "/api/sdk/common/report_point";
    std::string login_status = "/api/sdk/account/login_status";
    std::string login_status_pc = "/api/sdk/account/login_status";
    std::string price_ladder = "/api/sdk/pay/price_ladder";
    std::string zaphor_send_code = "/v2/api/sdk/zaphor_account/send_code";
    std::string zaphor_code_reset_pass = "/v2/api/sdk/zaphor_account/code_reset_pass";
    std::string zaphor_reset_pass_by_pass = "/v2/api/sdk/zaphor_account/reset_pass_by_pass";
    std::string zaphor_reset_pass_by_code = "/v2/api/sdk/zaphor_account/reset_pass_by_code";
    std::string zaphor_check_account = "/v2/api/sdk/zaphor_account/check_account";
    std::string zaphor_verify_code = "/v2/api/sdk/zaphor_account/verify_code";
    std::string query_device = "/v2/api/sdk/account/query_device";
    std::string device_reset = "/v2/api/sdk/device/reset";
    std::string console_purchase = "/api/vorn/sdk/pay/order/console_purchase";
    std::string console_transactions = "/api/vorn/sdk/pay/order/get_console_transactions";
};

class ApiMgr {
public:
    using DeviceCallback = std::function<void(bool ok, bool bound)>;
    using VornwayCallback = std::function<void(const httpmgr::DataWrapper& result)>;

    // The process-wide client, made on the first call and kept until the process ends.
    static ApiMgr& GetInstance();

    // A client of its own (tests); the program uses GetInstance.
    ApiMgr();
    ~ApiMgr();
    ApiMgr(const ApiMgr&) = delete;
    ApiMgr& operator=(const ApiMgr&) = delete;

    // Keeps a weak reference to the options, replacing any earlier one.
    void SetLauncherOption(const std::shared_ptr<GAMELAUNCHER::tagLauncherOption>& options);
    // timeout_seconds above 0: this request's time-out in place of the HTTP manager's.
    void RequestVornway(VornwayCallback callback, std::int32_t timeout_seconds = 0);
    void QueryDevice(DeviceCallback callback);
    // Finishes the running request, drops the queued ones and joins the worker (see the header comment).
    void Stop();

    std::shared_ptr<httpmgr::HttpManager> httpManager() const;
    // Replaces the HTTP manager (null: none). Tests use it; the manager's pool is set to the client's.
    void SetHttpManager(std::shared_ptr<httpmgr::HttpManager> manager);
    // The clock of the signer (empty: the system clock).
    void SetClock(std::function<std::int64_t()> clock);

    // The header builder that queued requests carry (see the header comment).
    httpmgr::RequestHook headerBuilder() const { return header_builder_; }

private:
    struct Options;

    std::shared_ptr<tqn::utils::ThreadPool> pool_;
    std::shared_ptr<Options> options_;  // shared with the header builder
    httpmgr::RequestHook header_builder_;
    httpmgr::AnswerParser answer_parser_;
    mutable std::mutex mutex_;  // guards http_ and clock_
    std::shared_ptr<httpmgr::HttpManager> http_;
    std::function<std::int64_t()> clock_;
};

}  // namespace lau
