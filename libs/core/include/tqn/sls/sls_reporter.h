#pragma once
// tqn::sls::SLSReporter: the telemetry facade of both programs. It owns the DataSpec record and the service
// settings and runs three clients of the log-producer kit:
//
//   kind 1  error client  logstore "client_sdk_error"       producer from the first Config on
//   kind 2  SDK client    logstore "client-sdk"             producer from the first Config with a text
//   kind 3  game client   logstore "client-" + tags.game_id producer from the first Config with a text;
//                                                            the telemetry hub's events go here
//
//   auto reporter = std::make_shared<tqn::sls::SLSReporter>();
//   reporter->Init();                                   // kit environment, records, device tags
//   reporter->SetHttpManager(manager);                  // used for the token request
//   reporter->Config({}, "");                           // settings from tqn::Conf; the error client
//   ...
//   reporter->Config(set_guid, "{}");                   // once the install GUID is known: all clients
//   reporter->ReportEvent("launcher_login", json_text); // from the telemetry hub's thread
//
// Config(callback, text): copies tqn::Conf into the records (ApplyConf, nothing while its base_url is
// empty); merges a well-formed JSON text into the DataSpec record's JSON form as a merge patch (RFC 7386) and
// reads it back; copies tags.package_name into tags.real_package_name; runs the callback on both records;
// hands the token authorisation (SLSClientAuth::Instance) the HTTP manager and both records; then creates
// or configures the clients as the table says. Producers take topic, source and tags when they are
// created; later changes reach only the common values, which every send reads anew. Config on a reporter
// without records (Init not run or failed) does nothing. Always true.
//
// Threads: Init and Config run on the start-up thread or the thread that settles the install GUID
// (Config calls are serialised, except while one runs its callback); ReportEvent runs on the telemetry hub's
// thread. The records are tqn::Guarded; the callback runs with no lock of the reporter held, so it may call
// the reporter, Config included. The destructor releases the clients
// first, so their producers can still refresh credentials while they send what is buffered.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tqn/sls/sls_client.h"
#include "tqn/sls/sls_conf.h"
#include "tqn/sls/telemetry_data.h"

namespace httpmgr {
class HttpManager;
}

namespace tqn::sls {

class SLSReporter {
public:
    using ConfigCallback =
        std::function<void(std::shared_ptr<SharedDataSpec>, std::shared_ptr<SharedSLSConf>)>;

    SLSReporter() = default;
    ~SLSReporter();
    SLSReporter(const SLSReporter&) = delete;
    SLSReporter& operator=(const SLSReporter&) = delete;

    // Loads the kit, creates both records and fills the device tags. False when the kit cannot be
    // loaded ("sls client load failed."); the reporter then holds no records.
    bool Init();
    bool Config(ConfigCallback callback, std::string text);
    // Sends an event through the game client; false only without game client.
    bool ReportEvent(const std::string& event_name, const std::string& content);
    void SetHttpManager(std::weak_ptr<httpmgr::HttpManager> manager);
    // Sends every client's open packet without waiting for the packet time-out (at exit, in tests).
    void Flush();

    std::shared_ptr<SharedDataSpec> dataSpec() const;
    std::shared_ptr<SharedSLSConf> conf() const;
    std::shared_ptr<SLSClient> errorClient() const;
    std::shared_ptr<SLSClient> gameClient() const;
    std::shared_ptr<SLSClient> sdkClient() const;

private:
    void ApplyConf();

    std::mutex config_mutex_;   // serialises Config
    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<SLSClient> error_client_;
    std::shared_ptr<SLSClient> game_client_;
    std::shared_ptr<SLSClient> sdk_client_;
    std::weak_ptr<httpmgr::HttpManager> http_;
    std::shared_ptr<SharedDataSpec> data_spec_;
    std::shared_ptr<SharedSLSConf> conf_;
};

}  // namespace tqn::sls
