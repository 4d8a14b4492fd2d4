/*
 * Wraps one log-producer kit client that ships log and event records to the log service. load sets
 * up the kit's process-wide environment. InitClient builds a producer with placeholder endpoint,
 * project and credentials, taking topic, source and tags from the shared record; the kit's refresh
 * hook later fills in real values from the shared sign-in answer. BindSenders must run on a client
 * already owned by a shared_ptr. Its sendLog and sendEvent hold only weak references and route to
 * AddLog, which flattens each record, together with the shared common fields, into key/value
 * texts. The kind number picks which logstore a refresh sets.
 */
#include "tqn/sls/sls_client.h"

#include <cstdint>
#include <ctime>
#include <iostream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/njson.h"
#include "logkit/log_producer.h"
#include "pulib/ca_bundle.h"
#include "timber/timber.h"
#include "tqn/clock.h"
#include "tqn/guid.h"
#include "tqn/sls/sls_client_auth.h"

namespace tqn::sls {
namespace {

// These are 4 MiB and 10 logs per packet, a 3 s packet timeout and a 64 MiB buffer limit, all
// handed to the kit in InitClient.
constexpr std::int32_t kPacketLogBytes = 4194304;
constexpr std::int32_t kPacketLogCount = 10;
constexpr std::int32_t kPacketTimeoutMs = 3000;
constexpr std::int64_t kMaxBufferLimit = 67108864;

// Diagnostic hook: passes the kit's level and message to the program log unchanged.
void KitDiagnostic(int level, const char* message, void*) {
    TLOG(level, "%s", message);
}

// Send-completion hook. It logs both outcomes at debug level, casting sizes to int to match the %d
// format.
void OnSendDone(const char* config_name, log_producer_result result, size_t log_bytes,
                size_t compressed_bytes, const char* req_id, const char* error_message, void*) {
    if (result == LOG_PRODUCER_OK) {
        TLOGD(
            "send success, config : %s, result : %d, log bytes : %d, compressed bytes : %d, request id : %s",
            config_name, result, static_cast<int>(log_bytes), static_cast<int>(compressed_bytes), req_id);
    } else {
        TLOGD(
            "send fail, config : %s, result : %d, log bytes : %d, compressed bytes : %d, request id : %s, "
            "error "
            "message : %s",
            config_name, result, static_cast<int>(log_bytes), static_cast<int>(compressed_bytes), req_id,
            error_message);
    }
}

// The kit calls this refresh hook with the config that needs credentials. user_param carries the
// client's kind, packed as an integer in InitClient. auth may answer from its cache or over the
// network.
void OnRefreshToken(log_producer_config* config, void* user_param) {
    const int kind = static_cast<int>(reinterpret_cast<std::intptr_t>(user_param));
    SLSClientAuth::Instance()->auth([config, kind](bool ok, SLSAuthRes res) {
        if (!ok) {
            TLOGV("SLSClientAuth auth not ok");
            return;
        }
        // Kind 1 takes the error logstore and kind 2 the general one. Any other kind, 3 included,
        // keeps the logstore set at creation, and so does an empty name in the answer.
        const std::string* logstore = kind == 1   ? &res.sdk_error_logstore
                                      : kind == 2 ? &res.logstore
                                                  : nullptr;
        if (logstore && !logstore->empty())
            log_producer_config_set_logstore(config, logstore->c_str());
        log_producer_config_set_endpoint(config, res.endpoint.c_str());
        // Kinds 1 to 3 take the answer's project; any other kind gets an empty project.
        log_producer_config_set_project(config, kind >= 1 && kind <= 3 ? res.project.c_str() : "");
        // Key id, secret and security token are all replaced together from the same answer.
        log_producer_config_reset_security_token(config, res.access_key_id.c_str(),
                                                 res.access_key_secret.c_str(), res.security_token.c_str());
    });
}

// "\n" and "\t" as two characters, then real line feeds and tabs, each become one blank, one pass per
// sequence in that order.
std::string BlankLineBreaks(std::string text) {
    // Example: the text a, backslash, n, b, line feed comes out as "a b ". The escaped pair
    // becomes a blank in the first pass and the real line feed in the third.
    for (const std::string_view from : {"\\n", "\\t", "\n", "\t"}) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            // substr is clipped at the end of the text, so a sequence cut short there never
            // matches and its characters are copied as they are.
            if (std::string_view(text).substr(i, from.size()) == from) {
                out.push_back(' ');
                i += from.size();
            } else {
                out.push_back(text[i++]);
            }
        }
        text = std::move(out);
    }
    return text;
}

// Gives the program clock's current time in UTC as "YYYY-MM-DD HH:MM:SS", which is 19 characters
// and fits the 32-byte buffer. gmtime_r is the POSIX reentrant form.
std::string UtcNow() {
    const std::time_t now = static_cast<std::time_t>(tqn::Clock::System().UnixSeconds());
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace

// Returns false with nothing set up when the kit's init fails. The diagnostic hook and CA file are
// set only after a successful init. No CA file is set when the bundle text is empty.
bool SLSClient::load() {
    const int result = log_producer_env_init(999999);
    if (result != LOG_PRODUCER_OK) {
        TLOGV("alilog init error %d", result);
        return false;
    }
    log_producer_env_set_diagnostic(&KitDiagnostic, nullptr);
    // The kit verifies the log service against the program's CA bundle, as the HTTP client does.
    if (const std::string bundle = PULIB::GetProgramCaBundle(); !bundle.empty())
        log_producer_env_set_ca_file(bundle.c_str());
    return true;
}

// The senders are cleared first. The kit environment is destroyed only when this client built a
// producer, right after that producer.
SLSClient::~SLSClient() {
    sendLog = nullptr;
    sendEvent = nullptr;
    if (producer_) {
        destroy_log_producer(producer_);
        log_producer_env_destroy();
        producer_ = nullptr;
        producer_client_ = nullptr;
    }
}

// Idempotent: a client that already has a producer returns at once. The whole build runs under
// mutex_, so two concurrent callers cannot create two producers. The method returns without a
// producer when the record is gone or a kit call fails, and a later call tries again.
void SLSClient::InitClient() {
    std::lock_guard lock(mutex_);
    if (producer_client_)
        return;
    const auto data_spec = data_spec_.lock();
    if (!data_spec)
        return;  // nothing to take topic, source and tags from

    log_producer_config* config = create_log_producer_config();
    if (!config)
        return;
    log_producer_config_set_logstore(config, logstore_.c_str());
    // These are placeholders. The real endpoint, project and credentials are set by
    // OnRefreshToken.
    log_producer_config_set_endpoint(config, "http://fake");
    log_producer_config_set_project(config, "fake");
    log_producer_config_reset_security_token(config, "", "", "");
    log_producer_config_set_using_http(config, 1);
    TLOGV("log_config_pre: logstore=%s", logstore_.c_str());

    // The record goes through its JSON form, so each tag member becomes a kit tag under its JSON
    // key. A non-string value is added as its JSON text, so the number 8 is added as "8". A
    // missing topic or source becomes empty.
    nlohmann::json form;
    model_to_json(form, data_spec->Get());
    const std::string topic = form.value("topic", std::string());
    const std::string source = form.value("source", std::string());
    log_producer_config_set_topic(config, topic.c_str());
    log_producer_config_set_source(config, source.c_str());
    if (const auto tags = form.find("tags"); tags != form.end() && tags->is_object()) {
        for (const auto& [key, value] : tags->items()) {
            const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
            log_producer_config_add_tag(config, key.c_str(), text.c_str());
        }
    }

    log_producer_config_set_packet_log_bytes(config, kPacketLogBytes);
    log_producer_config_set_packet_log_count(config, kPacketLogCount);
    log_producer_config_set_packet_timeout(config, kPacketTimeoutMs);
    log_producer_config_set_max_buffer_limit(config, kMaxBufferLimit);
    log_producer_config_set_send_thread_count(config, 1);

    // A client not owned by a shared_ptr gets no producer. Its config is freed here because no
    // producer has taken it.
    try {
        (void)shared_from_this();
    } catch (const std::bad_weak_ptr& e) {
        std::cerr << "Exception: " << e.what() << std::endl;
        destroy_log_producer_config(config);
        return;
    }

    // The kind rides in the user pointer as an integer and comes back in OnRefreshToken. It is
    // read under the lock, so a later SetKind does not reach this producer.
    log_producer* producer = create_log_producer(config, &OnSendDone, &OnRefreshToken,
                                                 reinterpret_cast<void*>(static_cast<std::intptr_t>(kind_)));
    if (!producer) {
        TLOGD("create log producer by config fail");
        return;
    }
    // Only the producer's first client, index 0, is used.
    log_producer_client* client = get_log_producer_client(producer, 0);
    if (!client) {
        destroy_log_producer(producer);
        TLOGD("create log producer client by config fail");
        return;
    }
    // Both pointers are set together and only on success, so hasProducer and the destructor see
    // all or nothing.
    producer_client_ = client;
    producer_ = producer;
}

// Must be called once the client is owned by a shared_ptr, as NewClient does. Otherwise it writes
// to stderr and leaves the senders empty, so ev sends nothing.
void SLSClient::BindSenders() {
    std::shared_ptr<SLSClient> self;
    try {
        self = shared_from_this();
    } catch (const std::bad_weak_ptr& e) {
        std::cerr << "Exception: " << e.what() << std::endl;
        return;
    }
    std::weak_ptr<SLSClient> weak = self;
    // The senders take the record by value and hold only a weak reference, so a call after the
    // client is gone returns LOG_PRODUCER_INVALID.
    sendLog = [weak](SLSLogVO log) {
        const auto client = weak.lock();
        return client ? client->AddLog(&log, nullptr) : LOG_PRODUCER_INVALID;
    };
    sendEvent = [weak](SLSEventVO event) {
        const auto client = weak.lock();
        return client ? client->AddLog(nullptr, &event) : LOG_PRODUCER_INVALID;
    };
}

// Event wins when both log and event are given. The pointers are copied under the lock and the kit
// call runs outside it. Returns LOG_PRODUCER_INVALID when the record is gone.
int SLSClient::AddLog(const SLSLogVO* log, const SLSEventVO* event) {
    std::shared_ptr<SharedDataSpec> data_spec;
    std::shared_ptr<SharedSLSConf> conf;
    log_producer_client* client;
    {
        std::lock_guard lock(mutex_);
        data_spec = data_spec_.lock();
        conf = conf_.lock();
        client = producer_client_;
    }
    if (!data_spec)
        return LOG_PRODUCER_INVALID;
    // The common fields are copied out so the c_str pointers below stay valid through the kit
    // call. texts alternates key and value.
    const DataSpecCommon common = data_spec->Read([](const DataSpec& s) { return s.common; });
    std::vector<const char*> texts;
    if (event) {
        // An event sends ten pairs and leaves out env_id and log_level; a log sends twelve.
        texts = {"seq_id",         event->seq_id.c_str(),         "app_id",      common.app_id.c_str(),
                 "open_id",        common.open_id.c_str(),        "role_id",     common.role_id.c_str(),
                 "server_id",      common.server_id.c_str(),      "gm_openid",   common.gm_openid.c_str(),
                 "event_time",     event->event_time.c_str(),     "event_name",  event->event_name.c_str(),
                 "custom_content", event->custom_content.c_str(), "sdk_version", common.sdk_version.c_str()};
    } else {
        texts = {"seq_id",         log->seq_id.c_str(),         "app_id",      common.app_id.c_str(),
                 "open_id",        common.open_id.c_str(),      "role_id",     common.role_id.c_str(),
                 "server_id",      common.server_id.c_str(),    "gm_openid",   common.gm_openid.c_str(),
                 "env_id",         common.env_id.c_str(),       "sdk_version", common.sdk_version.c_str(),
                 "event_time",     log->event_time.c_str(),     "event_name",  log->event_name.c_str(),
                 "custom_content", log->custom_content.c_str(), "log_level",   log->log_level.c_str()};
    }
    // The count is the number of pointers: 20 for an event, 24 for a log.
    return log_producer_client_add_log_array(client, static_cast<std::int32_t>(texts.size()), texts.data());
}

// Builds one event with a fresh GUID, the current UTC time and the name with its line breaks
// blanked. The content goes as given. A failed send is only logged, and the method always returns
// true.
bool SLSClient::ev(const std::string& event_name, const std::string& content) {
    SLSEventVO event;
    NewGuidText(event.seq_id);
    event.event_time = UtcNow();
    event.event_name = BlankLineBreaks(event_name);
    event.custom_content = content;
    const int result = sendEvent ? sendEvent(std::move(event)) : LOG_PRODUCER_INVALID;
    if (result != LOG_PRODUCER_OK)
        TLOGD("add log error %d", result);
    return true;
}

// Returns false when there is no producer or the kit reports a failed flush.
bool SLSClient::Flush() {
    std::lock_guard lock(mutex_);
    return producer_client_ && log_producer_client_flush(producer_client_) == LOG_PRODUCER_OK;
}

void SLSClient::SetDataSpec(std::shared_ptr<SharedDataSpec> data_spec) {
    std::lock_guard lock(mutex_);
    data_spec_ = data_spec;
}

void SLSClient::SetConf(std::shared_ptr<SharedSLSConf> conf) {
    std::lock_guard lock(mutex_);
    conf_ = conf;
}

void SLSClient::SetLogstore(std::string logstore) {
    std::lock_guard lock(mutex_);
    logstore_ = std::move(logstore);
    // Records that a name was given explicitly, even an empty one.
    logstore_set_ = true;
}

void SLSClient::SetKind(int kind) {
    std::lock_guard lock(mutex_);
    kind_ = kind;
}

int SLSClient::kind() const {
    std::lock_guard lock(mutex_);
    return kind_;
}

std::string SLSClient::logstore() const {
    std::lock_guard lock(mutex_);
    return logstore_;
}

bool SLSClient::logstoreSet() const {
    std::lock_guard lock(mutex_);
    return logstore_set_;
}

bool SLSClient::hasProducer() const {
    std::lock_guard lock(mutex_);
    return producer_client_ != nullptr;
}

}  // namespace tqn::sls
