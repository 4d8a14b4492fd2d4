#pragma once
// tqn::sls::SLSClientAuth: obtains temporary credentials of the cloud log service from the SDK service.
//
//   auto auth = tqn::sls::SLSClientAuth::Instance();
//   auth->SetHttpManager(manager);  auth->SetDataSpec(data_spec);  auth->SetConf(conf);  // the reporter does
//   auth->auth([](bool ok, tqn::sls::SLSAuthRes answer) { ... });
//
// auth signs a token request with the application key (signParams), posts it to the settings' host and
// token path through the HTTP manager with the JSON header preset and the SDK answer parser, and reads
// the answer. An answer is accepted only when its error code is 0 and it carries every credential member
// (access_key_id, access_key_secret, security_token and endpoint non-empty): an answer cut short by a
// member of the wrong type is a refusal, never a set of empty credentials.
//
// Requests are serialised by a permit of one. A call that follows an accepted answer by less than five
// seconds after the previous release of the permit gets that answer again ("reuse auth res") without a
// request. Outcomes (callback on the calling thread, after the permit is released, at most once):
//   HTTP manager gone                                  no callback
//   DataSpec or service settings gone                 no callback
//   app_id not a positive decimal within 32 bits, or empty host
//                                                      false + the last accepted answer ("invalid auth res")
//   transport failure or a result code other than 0    no callback
//   answer refused (error code, missing credential, not serialisable)
//                                                      false + a default answer
//   accepted, or reused                                true + the answer
//
// Secrets: the application key travels in the request body and signs it; the answer carries the
// credentials. Both log lines ("sls auth = %s", "authVo = %s", verbose) have those members redacted.
//
// Threads: auth may run on any thread, several at once (the kit's sender threads); the setters may run
// at any time. The clock is injectable for tests; Instance uses the steady clock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tqn/clock.h"
#include "tqn/sls/auth_models.h"
#include "tqn/sls/sls_conf.h"
#include "tqn/sls/telemetry_data.h"

namespace httpmgr {
class HttpManager;
}

namespace tqn::sls {

class SLSClientAuth {
public:
    using Callback = std::function<void(bool, SLSAuthRes)>;

    // Answers are reused for this long after the permit's last release.
    static constexpr std::chrono::nanoseconds kReuseWindow{5'000'000'000};

    // The process-wide object, created on first use and kept until the process ends.
    static std::shared_ptr<SLSClientAuth> Instance();

    // clock: its ticks time the reuse window; it must outlive the object (or be replaced first).
    explicit SLSClientAuth(const tqn::Clock& clock = tqn::Clock::System());
    SLSClientAuth(const SLSClientAuth&) = delete;
    SLSClientAuth& operator=(const SLSClientAuth&) = delete;

    // Replaces the clock (tests drive the reuse window of the process-wide object with it).
    void SetClock(const tqn::Clock& clock);
    void SetHttpManager(std::weak_ptr<httpmgr::HttpManager> manager);
    void SetDataSpec(std::weak_ptr<SharedDataSpec> data_spec);
    void SetConf(std::weak_ptr<SharedSLSConf> conf);

    void auth(Callback callback);

    // Fills nonce_str (16 characters from 0-9 and A-Z, fresh randomness each time) and sign; false, with
    // nothing changed, when app_id is 0.
    static bool signParams(SLSAuthReq& request);
    // The signature of a request as it stands: the upper-case MD5 hex digest of the percent-encoded text
    // "app_id=..&channel_id=..&lang=..&nonce_str=..&os_type=..&version=..&key=..".
    static std::string SignatureOf(const SLSAuthReq& request);

private:
    void TakePermit();
    void ReleasePermit();
    // Steps after the permit is taken; returns what the callback gets, if anything.
    struct Outcome {
        bool call = false;
        bool ok = false;
        SLSAuthRes answer;
    };
    Outcome Request(const std::shared_ptr<httpmgr::HttpManager>& manager);

    std::mutex inputs_mutex_;  // guards the three references
    std::weak_ptr<httpmgr::HttpManager> manager_;
    std::weak_ptr<SharedDataSpec> data_spec_;
    std::weak_ptr<SharedSLSConf> conf_;

    // Only the holder of the permit reads or writes these.
    SLSAuthRes cached_;
    bool cached_valid_ = false;

    std::mutex permit_mutex_;  // guards the permit and the clock
    std::condition_variable permit_released_;
    const tqn::Clock* clock_;
    int permit_count_ = 1;
    std::chrono::steady_clock::time_point last_release_;
};

}  // namespace tqn::sls
