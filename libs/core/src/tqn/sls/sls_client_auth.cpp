/*
 * Obtains temporary log-service credentials by posting a signed sign-in request, and shares them
 * through one process-wide instance. A counted permit serialises sign-ins. A successful answer is
 * cached, and a call that comes within kReuseWindow ticks of the last permit release reuses it
 * without a request. The HTTP manager, shared record and settings are held weakly and set by the
 * reporter. Until they are set, or once they are gone, auth returns without calling back.
 */
#include "tqn/sls/sls_client_auth.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <random>

#include "httpmgr/header_presets.h"
#include "httpmgr/http_manager.h"
#include "httpmgr/redact.h"
#include "json/njson.h"
#include "lau/sdk_answer_parser.h"
#include "sdkutil/sign_text.h"
#include "sdkutil/url_encode.h"
#include "timber/timber.h"
#include "tqn/conf.h"

namespace tqn::sls {
namespace {

// The application id as the standard text-to-int conversion reads it (leading blanks skipped, anything
// after the digits ignored). Text it would refuse, a value outside the signed 32-bit range and a value
// below 1 all give 0, which no signing accepts.
std::uint32_t ParseAppId(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        value = value * 10 + (text[i] - '0');
        // The check runs after each digit, so "2147483648" gives 0 at its last digit and the
        // 64-bit value never overflows.
        if (value > std::numeric_limits<std::int32_t>::max())
            return 0;
    }
    // "abc", "-5" and even "-0" give 0. So does "0", which passes here and is cast to 0.
    if (!digits || negative)
        return 0;
    return static_cast<std::uint32_t>(value);
}

// Every member that the credential refresh hands to the kit must be there: an answer read only up to a
// member of the wrong type has them empty.
bool HasCredentials(const SLSAuthRes& answer) {
    return !answer.access_key_id.empty() && !answer.access_key_secret.empty() &&
           !answer.security_token.empty() && !answer.endpoint.empty();
}

}  // namespace

std::shared_ptr<SLSClientAuth> SLSClientAuth::Instance() {
    // Created once, on first use, and shared by every caller.
    static const std::shared_ptr<SLSClientAuth> instance = std::make_shared<SLSClientAuth>();
    return instance;
}

SLSClientAuth::SLSClientAuth(const tqn::Clock& clock) : clock_(&clock), last_release_(clock.Ticks()) {}

// Taken under permit_mutex_ because clock_ is read there, in ReleasePermit and in the reuse check.
void SLSClientAuth::SetClock(const tqn::Clock& clock) {
    std::lock_guard lock(permit_mutex_);
    clock_ = &clock;
}

void SLSClientAuth::SetHttpManager(std::weak_ptr<httpmgr::HttpManager> manager) {
    std::lock_guard lock(inputs_mutex_);
    manager_ = std::move(manager);
}

void SLSClientAuth::SetDataSpec(std::weak_ptr<SharedDataSpec> data_spec) {
    std::lock_guard lock(inputs_mutex_);
    data_spec_ = std::move(data_spec);
}

void SLSClientAuth::SetConf(std::weak_ptr<SharedSLSConf> conf) {
    std::lock_guard lock(inputs_mutex_);
    conf_ = std::move(conf);
}

void SLSClientAuth::TakePermit() {
    std::unique_lock lock(permit_mutex_);
    // The predicate form re-checks the count after a spurious wakeup.
    permit_released_.wait(lock, [&] { return permit_count_ > 0; });
    --permit_count_;
}

void SLSClientAuth::ReleasePermit() {
    std::lock_guard lock(permit_mutex_);
    ++permit_count_;
    // This stamps the time the reuse check in auth measures from. notify_one then wakes one
    // waiting sign-in.
    last_release_ = clock_->Ticks();
    permit_released_.notify_one();
}

// Joins the members in a fixed order as query text, leaving sign out, URL-encodes the whole text,
// then upper-cases its MD5 hex digest. The text has the shape "app_id=42&channel_id=...&key=...".
std::string SLSClientAuth::SignatureOf(const SLSAuthReq& request) {
    const std::string text = "app_id=" + std::to_string(request.app_id) +
                             "&channel_id=" + request.channel_id + "&lang=" + request.lang +
                             "&nonce_str=" + request.nonce_str + "&os_type=" + request.os_type +
                             "&version=" + request.version + "&key=" + request.key;
    std::string sign = md5_hex(url_encode(text));
    for (char& c : sign)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return sign;
}

// Refuses app_id 0, which ParseAppId gives for any unusable id. The nonce is 16 characters from
// 0-9 and A-Z: n=11 gives 'B'. It is set before signing because the signature covers it.
bool SLSClientAuth::signParams(SLSAuthReq& request) {
    if (request.app_id == 0)
        return false;
    std::random_device device;
    std::mt19937 generator(device());
    std::string nonce;
    for (int i = 0; i < 16; ++i) {
        const auto n = generator() % 36;
        nonce.push_back(static_cast<char>(n < 10 ? '0' + n : 'A' + (n - 10)));
    }
    request.nonce_str = std::move(nonce);
    request.sign = SignatureOf(request);
    return true;
}

// Runs the whole sign-in on the caller's thread. The callback runs at most once. It is not called
// when the manager, record or settings are missing, or when the post fails.
void SLSClientAuth::auth(Callback callback) {
    std::shared_ptr<httpmgr::HttpManager> manager;
    std::shared_ptr<SharedDataSpec> data_spec_ref;
    std::shared_ptr<SharedSLSConf> conf_ref;
    {
        std::lock_guard lock(inputs_mutex_);
        manager = manager_.lock();
    }
    if (!manager)
        return;

    TakePermit();
    // Whatever happens below, the permit goes back before the callback runs.
    struct PermitGuard {
        SLSClientAuth* self;
        bool held = true;
        void Release() {
            if (std::exchange(held, false))
                self->ReleasePermit();
        }
        ~PermitGuard() { Release(); }
    } permit{this};

    bool reuse = false;
    {
        std::lock_guard lock(permit_mutex_);
        // Reuse needs a valid cache and fewer than kReuseWindow ticks since the last release.
        reuse = cached_valid_ && clock_->Ticks() - last_release_ < kReuseWindow;
    }
    if (reuse) {
        // Copied before the permit goes back, since the next holder may overwrite cached_.
        SLSAuthRes copy = cached_;
        permit.Release();
        TLOGV("reuse auth res");
        if (callback)
            callback(true, std::move(copy));
        return;
    }

    // Cleared before the request, so a failed sign-in leaves nothing to reuse.
    cached_valid_ = false;
    {
        std::lock_guard lock(inputs_mutex_);
        data_spec_ref = data_spec_.lock();
        conf_ref = conf_.lock();
    }
    if (!data_spec_ref || !conf_ref)
        return;

    SLSAuthReq request;
    data_spec_ref->Read([&](const DataSpec& data_spec) {
        request.app_id = ParseAppId(data_spec.common.app_id);
        request.channel_id = data_spec.tags.channel_id;
        request.lang = data_spec.tags.language;
        request.version = data_spec.tags.logger_sdk_version;
    });
    request.os_type = tqn::Conf::Instance()->Read([](const tqn::Conf& c) { return c.os; });
    const SLSConf settings = conf_ref->Get();
    request.key = settings.app_key;

    // On an unusable app id or an empty host, the callback gets false together with the stale
    // cached answer.
    if (!signParams(request) || settings.host.empty()) {
        SLSAuthRes copy = cached_;
        permit.Release();
        TLOGV("invalid auth res");
        if (callback)
            callback(false, std::move(copy));
        return;
    }

    std::string body;
    if (!model_to_jsonstr(body, request)) {
        permit.Release();
        TLOGV("invalid auth res");
        if (callback)
            callback(false, SLSAuthRes());
        return;
    }
    TLOGV("sls auth = %s", httpmgr::RedactText(body).c_str());

    // The post blocks with the permit held, so other sign-ins wait in TakePermit. On failure the
    // guard frees the permit and no callback runs.
    const httpmgr::DataWrapper result =
        manager->post(settings.host, settings.token_path, body, httpmgr::JsonHeaders(settings.user_agent),
                      lau::SdkAnswerParser);
    if (result.code != httpmgr::kResultOk)
        return;

    std::string text;
    try {
        // Strict handling throws on invalid UTF-8 instead of replacing it. The throw is caught
        // below.
        text = result.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
        permit.Release();
        TLOGV("invalid auth res: %s", e.what());
        if (callback)
            callback(false, SLSAuthRes());
        return;
    }
    SLSAuthRes answer;
    model_from_jsonstr(text, answer);
    TLOGV("authVo = %s", httpmgr::RedactText(text).c_str());

    // A non-zero error code fails even when credentials are present. Code 0 with any credential
    // empty also fails.
    if (answer.error.code != 0 || !HasCredentials(answer)) {
        if (answer.error.code == 0)
            TLOGV("auth res lacks credentials");
        permit.Release();
        if (callback)
            callback(false, SLSAuthRes());
        return;
    }
    // Written only on success and while the permit is held, so the reuse check never sees a
    // half-written answer.
    cached_ = answer;
    cached_valid_ = true;
    permit.Release();
    if (callback)
        callback(true, std::move(answer));
}

}  // namespace tqn::sls
