#pragma once
// tqn::sls::SLSClient: one producer of the log-producer kit (platform/logkit), bound to one logstore.
//
//   auto client = std::make_shared<tqn::sls::SLSClient>();   // always owned by a shared pointer
//   client->BindSenders();
//   client->SetKind(3);
//   client->SetDataSpec(data_spec);  client->SetConf(conf);  client->SetLogstore("client-7");
//   client->InitClient();                                     // creates the producer
//   client->ev("launcher_login", R"({"action":"page_launch"})");
//
// InitClient configures a producer with placeholder destination and credentials ("http://fake", "fake",
// empty), the DataSpec record's topic, source and its 28 tags (in key order), packets of 4 MiB / 10 logs /
// 3000 ms, a 64 MiB buffer and one sender thread. The kit refuses to send without credentials and calls
// the token-refresh callback, which runs SLSClientAuth::auth and sets the answer's endpoint, project,
// credentials and (kind 1: sdk_error_logstore, kind 2: logstore, when non-empty) logstore on the
// producer. The kit sends over HTTPS only, whatever the configuration says.
//
// Senders: sendEvent and sendLog hand a record's ten or twelve key/value pairs (the record's texts and the
// DataSpec record's common values of that moment) to the kit and return its code: 0 added, 1 when the
// client is gone or has no producer, 2 when the kit's buffer is full. They hold only a weak reference to
// the client.
//
// Environment: load() adds one user of the kit's environment, sends the kit's own messages to the log and
// points the kit at the program's CA bundle (PULIB::GetProgramCaBundle) when it exists. The destructor
// destroys the producer (which waits for its last sends) and calls log_producer_env_destroy. The kit counts
// every live producer as a user and ignores destroys beyond the inits, so the first client destroyed
// cannot shut the environment down under the others: it goes down after the last producer.
//
// Threads: the setters, InitClient and the senders may run on different threads (the configuration step,
// the telemetry hub); the client guards its fields. The kit's callbacks run on the producer's sender
// thread. The destructor flushes the producer (it waits for the last sends) and must not run on that
// thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tqn/sls/records.h"
#include "tqn/sls/sls_conf.h"
#include "tqn/sls/telemetry_data.h"

struct log_producer;
struct log_producer_client;

namespace tqn::sls {

class SLSClient : public std::enable_shared_from_this<SLSClient> {
public:
    SLSClient() = default;
    ~SLSClient();
    SLSClient(const SLSClient&) = delete;
    SLSClient& operator=(const SLSClient&) = delete;

    // Adds a user of the kit's environment; false, with "alilog init error %d" logged, when it fails.
    static bool load();

    void InitClient();
    void BindSenders();
    void SetDataSpec(std::shared_ptr<SharedDataSpec> data_spec);
    void SetConf(std::shared_ptr<SharedSLSConf> conf);
    void SetLogstore(std::string logstore);
    void SetKind(int kind);

    // Builds one event record (a fresh GUID, the UTC time, the name with "\n", "\t", line feeds and tabs
    // blanked) and sends it; always true.
    bool ev(const std::string& event_name, const std::string& content);

    // Closes the producer's open packet so it is sent without waiting for the packet time-out; false
    // without producer.
    bool Flush();

    int kind() const;
    std::string logstore() const;
    bool logstoreSet() const;
    bool hasProducer() const;

    std::function<int(SLSLogVO)> sendLog;
    std::function<int(SLSEventVO)> sendEvent;

private:
    int AddLog(const SLSLogVO* log, const SLSEventVO* event);

    mutable std::mutex mutex_;  // guards the members below
    std::weak_ptr<SharedDataSpec> data_spec_;
    std::weak_ptr<SharedSLSConf> conf_;
    std::string logstore_;
    bool logstore_set_ = false;
    int kind_ = 0;
    log_producer* producer_ = nullptr;
    log_producer_client* producer_client_ = nullptr;
};

}  // namespace tqn::sls
