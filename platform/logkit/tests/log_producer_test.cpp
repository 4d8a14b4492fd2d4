// The producer against the local publisher's log service over HTTPS.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logkit/log_producer.h"
#include "publisher/test_server.h"
#include "slsservice/sls_service.h"

namespace {

using namespace std::chrono_literals;
// Upper bound for every wait; each wait returns as soon as its condition holds.
constexpr auto kWait = 30s;

// One send-done report. logstore holds the config name that the callback received.
struct Attempt {
    std::string logstore;
    int result = 0;
    std::string request_id;
    std::string error;
};

// The user parameter of both callbacks: records every send attempt and runs a refresh on demand.
class Recorder {
public:
    // The two size arguments are ignored. Each call appends one Attempt and wakes WaitForResult.
    static void SendDone(const char* config_name, log_producer_result result, size_t, size_t,
                         const char* req_id, const char* error_message, void* user) {
        auto* self = static_cast<Recorder*>(user);
        std::lock_guard lock(self->mutex_);
        self->attempts_.push_back({config_name, result, req_id, error_message});
        self->changed_.notify_all();
    }

    // on_refresh_ is copied under the lock and run outside it, so a refresh can call configuration
    // setters or the service without holding mutex_. Refreshes counts every call, even when no
    // refresh is set.
    static void Refresh(log_producer_config* config, void* user) {
        auto* self = static_cast<Recorder*>(user);
        std::function<void(log_producer_config*)> refresh;
        {
            std::lock_guard lock(self->mutex_);
            ++self->refreshes_;
            refresh = self->on_refresh_;
        }
        if (refresh)
            refresh(config);
    }

    void OnRefresh(std::function<void(log_producer_config*)> refresh) {
        std::lock_guard lock(mutex_);
        on_refresh_ = std::move(refresh);
    }

    // The results of the attempts so far.
    std::vector<int> Results() const {
        std::lock_guard lock(mutex_);
        std::vector<int> results;
        for (const auto& attempt : attempts_)
            results.push_back(attempt.result);
        return results;
    }
    std::vector<Attempt> Attempts() const {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    int Refreshes() const {
        std::lock_guard lock(mutex_);
        return refreshes_;
    }
    // Waits up to kWait until at least count attempts carry result, counting repeats. A false
    // return means the time ran out.
    bool WaitForResult(int result, std::size_t count = 1) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] {
            std::size_t seen = 0;
            for (const auto& attempt : attempts_)
                seen += attempt.result == result ? 1 : 0;
            return seen >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Attempt> attempts_;
    int refreshes_ = 0;
    std::function<void(log_producer_config*)> on_refresh_;
};

class Diagnostics {
public:
    // Collects every diagnostic message in arrival order; the level is ignored.
    static void Record(int, const char* message, void* user) {
        auto* self = static_cast<Diagnostics*>(user);
        std::lock_guard lock(self->mutex_);
        self->messages_.emplace_back(message);
    }
    std::vector<std::string> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Because the configuration compares the whole triple, handing over the same credentials again
// leaves its destination version unchanged.
void SetCredentials(log_producer_config* config, const slsservice::IssuedCredentials& c) {
    log_producer_config_reset_security_token(config, c.access_key_id.c_str(), c.access_key_secret.c_str(),
                                             c.security_token.c_str());
}

class LogProducerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        sls_.Install(pub_.server());
        // log_producer_env_init ignores its flags, so this value only has to be accepted.
        ASSERT_EQ(log_producer_env_init(999999), LOG_PRODUCER_OK);
        log_producer_env_set_diagnostic(&Diagnostics::Record, &diagnostics_);
        // The refresh hands out credentials the service issued, as the token service would.
        recorder_.OnRefresh(
            [this](log_producer_config* config) { SetCredentials(config, sls_.IssueCredentials()); });
    }
    // Producers are destroyed first, before the fixture's own init is balanced by
    // log_producer_env_destroy. The diagnostic hook is cleared because diagnostics_ is destroyed
    // with the fixture.
    void TearDown() override {
        for (auto* producer : producers_)
            destroy_log_producer(producer);
        log_producer_env_set_diagnostic(nullptr, nullptr);
        log_producer_env_destroy();
    }

    // A configuration for the test server without credentials; no packet time-out to speak of.
    log_producer_config* Config(const std::string& logstore = "client-7") {
        log_producer_config* config = create_log_producer_config();
        log_producer_config_set_logstore(config, logstore.c_str());
        log_producer_config_set_endpoint(config, pub_.server().BaseUrl().c_str());
        log_producer_config_set_project(config, "vantor");
        log_producer_config_set_ca_file(config, pub_.ca_file().c_str());
        log_producer_config_set_topic(config, "qor");
        log_producer_config_set_source(config, "src");
        log_producer_config_add_tag(config, "os_type", "pc");
        log_producer_config_add_tag(config, "app_version", "");
        log_producer_config_set_packet_timeout(config, 3600 * 1000);
        // A back-off of 1 to 5 ms keeps the retries that follow a refusal fast.
        log_producer_config_set_retry_backoff(config, 1, 5);
        return config;
    }

    // Producers are kept for TearDown to destroy. Client 0 is the one every test writes to.
    log_producer_client* Start(log_producer_config* config) {
        log_producer* producer =
            create_log_producer(config, &Recorder::SendDone, &Recorder::Refresh, &recorder_);
        EXPECT_NE(producer, nullptr);
        producers_.push_back(producer);
        return get_log_producer_client(producer, 0);
    }

    // TLS is on, so the producer reaches the service over HTTPS using the CA file that Config
    // sets.
    publisher::TestServer pub_{{.tls = true}};
    slsservice::SlsService sls_{{.app_id = 7, .app_key = "0123456789abcdef0123456789abcdef"}};
    Recorder recorder_;
    Diagnostics diagnostics_;
    std::vector<log_producer*> producers_;
};

TEST_F(LogProducerTest, DeliversBatchesByCountAndOnFlushWithEveryPairAndTag) {
    log_producer_config* config = Config();
    // With a count limit of 3, seven logs go out as 3 and 3 by count, and the last one goes out
    // only on flush.
    log_producer_config_set_packet_log_count(config, 3);
    log_producer_client* client = Start(config);
    for (int i = 0; i < 7; ++i) {
        const std::string n = std::to_string(i);
        // add_log takes the number of strings, keys and values together, so 4 means two pairs.
        ASSERT_EQ(log_producer_client_add_log(client, 4, "n", n.c_str(), "empty", ""), LOG_PRODUCER_OK);
    }
    // Two batches leave by count, and the seventh log waits for the flush.
    ASSERT_TRUE(sls_.WaitForBatches(2, kWait));
    ASSERT_EQ(log_producer_client_flush(client), LOG_PRODUCER_OK);
    ASSERT_TRUE(sls_.WaitForBatches(3, kWait));
    ASSERT_TRUE(recorder_.WaitForResult(LOG_PRODUCER_OK, 3));  // the service stores before the kit hears

    const auto batches = sls_.Batches();
    ASSERT_EQ(batches.size(), 3u);
    std::vector<std::string> order;
    for (const auto& batch : batches) {
        EXPECT_EQ(batch.logstore, "client-7");
        EXPECT_EQ(batch.project, "vantor");
        EXPECT_EQ(batch.group.topic, "qor");
        EXPECT_EQ(batch.group.source, "src");
        EXPECT_EQ(batch.group.tags, (std::vector<logkit::Pair>{{"os_type", "pc"}, {"app_version", ""}}));
        for (const auto& log : batch.group.logs) {
            ASSERT_EQ(log.contents.size(), 2u);
            EXPECT_EQ(log.contents[1], (logkit::Pair{"empty", ""}));
            EXPECT_GT(log.time, 0u);
            order.push_back(log.contents[0].second);
        }
    }
    EXPECT_EQ(batches[0].group.logs.size(), 3u);
    EXPECT_EQ(batches[2].group.logs.size(), 1u);
    // Order is kept across batch boundaries as well as within each batch.
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
    // The first attempt had no credentials; the service's request id reaches the callback.
    EXPECT_EQ(recorder_.Results().front(), LOG_PRODUCER_SEND_UNAUTHORIZED);
    EXPECT_EQ(recorder_.Attempts().back().request_id, batches.back().request_id);
    EXPECT_EQ(recorder_.Attempts().back().logstore, "client-7");
}

TEST_F(LogProducerTest, ClosesABatchBeforeItOutgrowsItsBytesAndAfterItsDelay) {
    log_producer_config* config = Config();
    // A log of one pair with a 40-byte value costs 12 + 8 + 1 + 40 = 61 bytes: two fit into 150.
    log_producer_config_set_packet_log_bytes(config, 150);
    // A 20 ms delay closes the third log's batch without a flush.
    log_producer_config_set_packet_timeout(config, 20);
    log_producer_client* client = Start(config);
    const std::string value(40, 'v');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(log_producer_client_add_log(client, 2, "k", value.c_str()), LOG_PRODUCER_OK);

    ASSERT_TRUE(sls_.WaitForBatches(2, kWait));  // the second without a flush: its delay ran out
    const auto batches = sls_.Batches();
    // Two logs make 122 bytes and a third would make 183, which is over 150, so the batch closes
    // before the third log.
    EXPECT_EQ(batches[0].group.logs.size(), 2u);
    EXPECT_EQ(batches[1].group.logs.size(), 1u);
}

TEST_F(LogProducerTest, RefusedCredentialsAreRefreshedAndTheBatchSentAgain) {
    log_producer_client* client = Start(Config());
    ASSERT_EQ(log_producer_client_add_log(client, 2, "k", "1"), LOG_PRODUCER_OK);
    log_producer_client_flush(client);
    ASSERT_TRUE(sls_.WaitForBatches(1, kWait));

    // The service forgets the credentials: 401, a refresh, new credentials, delivered.
    sls_.RevokeCredentials();
    ASSERT_EQ(log_producer_client_add_log(client, 2, "k", "2"), LOG_PRODUCER_OK);
    log_producer_client_flush(client);
    ASSERT_TRUE(sls_.WaitForBatches(2, kWait));
    ASSERT_TRUE(recorder_.WaitForResult(LOG_PRODUCER_OK, 2));

    EXPECT_EQ(recorder_.Results(), (std::vector<int>{LOG_PRODUCER_SEND_UNAUTHORIZED, LOG_PRODUCER_OK,
                                                     LOG_PRODUCER_SEND_UNAUTHORIZED, LOG_PRODUCER_OK}));
    // The first error carries no HTTP status, and the service counts just one refused upload, the
    // one after revocation. So the credential-less attempt never reached it as a refused request.
    EXPECT_EQ(recorder_.Attempts()[0].error, "no credentials");
    EXPECT_EQ(recorder_.Attempts()[2].error.substr(0, 4), "401 ");
    // One refresh follows each unauthorized result.
    EXPECT_EQ(recorder_.Refreshes(), 2);
    EXPECT_EQ(sls_.UploadsRefused(), 1u);
    EXPECT_EQ(sls_.Batches()[1].group.logs[0].contents[0].second, "2");
}

TEST_F(LogProducerTest, ARefreshThatChangesNothingWaitsForTheBackOff) {
    std::mutex mutex;
    int calls = 0;
    recorder_.OnRefresh([&](log_producer_config* config) {
        std::lock_guard lock(mutex);
        if (++calls == 3)  // the first two refreshes bring nothing new
            SetCredentials(config, sls_.IssueCredentials());
    });
    log_producer_client* client = Start(Config());
    ASSERT_EQ(log_producer_client_add_log(client, 2, "k", "1"), LOG_PRODUCER_OK);
    log_producer_client_flush(client);
    ASSERT_TRUE(recorder_.WaitForResult(LOG_PRODUCER_OK));
    // Each refresh that leaves the credentials as they were is followed, after the back-off, by
    // another unauthorized attempt. So three refreshes and three refusals come before success.
    EXPECT_EQ(recorder_.Refreshes(), 3);
    EXPECT_EQ(recorder_.Results(),
              (std::vector<int>{LOG_PRODUCER_SEND_UNAUTHORIZED, LOG_PRODUCER_SEND_UNAUTHORIZED,
                                LOG_PRODUCER_SEND_UNAUTHORIZED, LOG_PRODUCER_OK}));
}

TEST_F(LogProducerTest, SendsOnlyOverHttps) {
    const std::string host_port = pub_.server().BaseUrl().substr(std::string("https://").size());
    const struct {
        std::string endpoint;
        int result;
    } cases[] = {
        {"http://" + host_port, LOG_PRODUCER_OK},  // upgraded, never plain
        {host_port + "/", LOG_PRODUCER_OK},
        {"HTTPS://" + host_port, LOG_PRODUCER_OK},
        {"ftp://" + host_port, LOG_PRODUCER_SEND_BAD_ENDPOINT},
        {"user@" + host_port, LOG_PRODUCER_SEND_BAD_ENDPOINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        // Each case has its own recorder and destroys its producer itself, outside producers_. No
        // refresh is given, so credentials are set up front.
        Recorder recorder;
        log_producer_config* config = Config();
        log_producer_config_set_endpoint(config, c.endpoint.c_str());
        log_producer_config_set_using_http(config, 1);
        SetCredentials(config, sls_.IssueCredentials());
        log_producer* producer = create_log_producer(config, &Recorder::SendDone, nullptr, &recorder);
        ASSERT_NE(producer, nullptr);
        log_producer_client_add_log(get_log_producer_client(producer, 0), 2, "k", "v");
        log_producer_client_flush(get_log_producer_client(producer, 0));
        EXPECT_TRUE(recorder.WaitForResult(c.result));
        destroy_log_producer(producer);
    }

    // A plain HTTP service never sees the credentials: the TLS handshake fails first.
    publisher::TestServer plain;
    ASSERT_TRUE(plain.ok());
    slsservice::SlsService plain_sls({.app_id = 7, .app_key = "k"});
    plain_sls.Install(plain.server());
    Recorder recorder;
    log_producer_config* config = Config();
    log_producer_config_set_endpoint(config, plain.server().BaseUrl().c_str());
    log_producer_config_set_using_http(config, 1);
    SetCredentials(config, sls_.IssueCredentials());
    log_producer* producer = create_log_producer(config, &Recorder::SendDone, nullptr, &recorder);
    log_producer_client_add_log(get_log_producer_client(producer, 0), 2, "k", "v");
    log_producer_client_flush(get_log_producer_client(producer, 0));
    EXPECT_TRUE(recorder.WaitForResult(LOG_PRODUCER_SEND_NETWORK_ERROR));
    destroy_log_producer(producer);
    // Whatever requests reached the plain server, none of them carried the signature or token
    // headers.
    for (const auto& request : plain->log().Entries()) {
        EXPECT_FALSE(request.HasHeader("Authorization"));
        EXPECT_FALSE(request.HasHeader("x-log-security-token"));
    }
    EXPECT_TRUE(plain_sls.Batches().empty());
}

TEST_F(LogProducerTest, RetriesServerErrorsAndDropsABatchTheServiceRejects) {
    log_producer_config* config = Config();
    // A count of 1 makes every log its own batch.
    log_producer_config_set_packet_log_count(config, 1);
    log_producer_client* client = Start(config);
    ASSERT_EQ(log_producer_client_add_log(client, 2, "k", "warm-up"), LOG_PRODUCER_OK);  // takes credentials
    ASSERT_TRUE(sls_.WaitForBatches(1, kWait));

    // One 503 yields a server error, and the same batch is then sent again and stored as
    // batches[1].
    pub_->faults().Set("/logstores/client-7", {.times = 1, .status = 503});
    ASSERT_EQ(log_producer_client_add_log(client, 2, "k", "retried"), LOG_PRODUCER_OK);
    ASSERT_TRUE(sls_.WaitForBatches(2, kWait));

    // One 400 yields a discard error. That batch is dropped rather than retried, so "after"
    // becomes batches[2].
    pub_->faults().Set("/logstores/client-7", {.times = 1, .status = 400});
    ASSERT_EQ(log_producer_client_add_log(client, 2, "k", "rejected"), LOG_PRODUCER_OK);
    ASSERT_EQ(log_producer_client_add_log(client, 2, "k", "after"), LOG_PRODUCER_OK);
    ASSERT_TRUE(recorder_.WaitForResult(LOG_PRODUCER_OK, 3));

    EXPECT_EQ(recorder_.Results(), (std::vector<int>{LOG_PRODUCER_SEND_UNAUTHORIZED, LOG_PRODUCER_OK,
                                                     LOG_PRODUCER_SEND_SERVER_ERROR, LOG_PRODUCER_OK,
                                                     LOG_PRODUCER_SEND_DISCARD_ERROR, LOG_PRODUCER_OK}));
    const auto batches = sls_.Batches();
    EXPECT_EQ(batches[1].group.logs[0].contents[0].second, "retried");
    EXPECT_EQ(batches[2].group.logs[0].contents[0].second, "after");
}

TEST_F(LogProducerTest, AFullBufferDropsNewLogsAndSaysSoOnce) {
    std::mutex mutex;
    bool grant = false;
    // Until grant is set, refreshes hand out nothing, so no batch leaves and the buffer only
    // fills.
    recorder_.OnRefresh([&](log_producer_config* config) {
        std::lock_guard lock(mutex);
        if (grant)
            SetCredentials(config, sls_.IssueCredentials());
    });
    log_producer_config* config = Config();
    log_producer_config_set_packet_log_count(config, 1);
    log_producer_config_set_max_buffer_limit(config, 200);  // three logs of 61 bytes
    log_producer_client* client = Start(config);
    const std::string value(40, 'v');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(log_producer_client_add_log(client, 2, "k", value.c_str()), LOG_PRODUCER_OK);
    // Three logs take 183 of the 200 bytes, and a fourth would need 244, so each further log is
    // dropped.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(log_producer_client_add_log(client, 2, "k", value.c_str()), LOG_PRODUCER_DROP_ERROR);

    {
        std::lock_guard lock(mutex);
        grant = true;
    }
    // Granting credentials lets the three buffered logs go out, which frees room for the next log.
    ASSERT_TRUE(sls_.WaitForBatches(3, kWait));
    EXPECT_EQ(log_producer_client_add_log(client, 2, "k", value.c_str()), LOG_PRODUCER_OK);
    // Five drops produce only two messages: one when the buffer first fills and one, with the
    // count, when room returns.
    EXPECT_EQ(diagnostics_.Messages(),
              (std::vector<std::string>{"log buffer full: dropping new logs",
                                        "log buffer has room again; dropped 5 logs while it was full"}));
}

TEST_F(LogProducerTest, EnvironmentLivesUntilItsLastUser) {
    // One init (the fixture's), then each owner destroys its producer and the environment, as the
    // telemetry clients do.
    log_producer* first = create_log_producer(Config(), nullptr, nullptr, nullptr);
    log_producer* second = create_log_producer(Config(), &Recorder::SendDone, &Recorder::Refresh, &recorder_);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    destroy_log_producer(first);
    // The init count is now zero, but second still uses the environment, so libcurl stays up and
    // third can still be created.
    log_producer_env_destroy();

    log_producer* third = create_log_producer(Config(), nullptr, nullptr, nullptr);
    EXPECT_NE(third, nullptr);
    ASSERT_EQ(log_producer_client_add_log(get_log_producer_client(second, 0), 2, "k", "v"), LOG_PRODUCER_OK);
    log_producer_client_flush(get_log_producer_client(second, 0));
    EXPECT_TRUE(sls_.WaitForBatches(1, kWait));

    destroy_log_producer(second);
    // The init count is already zero, so this call changes nothing. The environment stays up until
    // third, its last user, is destroyed.
    log_producer_env_destroy();
    destroy_log_producer(third);
    log_producer_env_destroy();
    EXPECT_EQ(create_log_producer(Config(), nullptr, nullptr, nullptr), nullptr);  // now it is down

    ASSERT_EQ(log_producer_env_init(0), LOG_PRODUCER_OK);  // for TearDown
}

TEST_F(LogProducerTest, DestroySendsWhatIsBufferedOrReportsItDropped) {
    log_producer* producer =
        create_log_producer(Config(), &Recorder::SendDone, &Recorder::Refresh, &recorder_);
    ASSERT_EQ(log_producer_client_add_log(get_log_producer_client(producer, 0), 2, "k", "last"),
              LOG_PRODUCER_OK);
    destroy_log_producer(producer);  // no flush, an hour of packet time-out left
    // destroy sent the buffered batch before returning, so it is already stored when checked.
    ASSERT_EQ(sls_.Batches().size(), 1u);
    EXPECT_EQ(sls_.Batches()[0].group.logs[0].contents[0].second, "last");

    // Nobody listens: one attempt, then both batches are reported dropped and destroy returns.
    Recorder dead;
    log_producer_config* config = Config();
    log_producer_config_set_endpoint(config, "127.0.0.1:1");
    log_producer_config_set_packet_log_count(config, 1);
    // An hour of back-off keeps the failed first batch waiting until destroy cuts the wait short.
    log_producer_config_set_retry_backoff(config, 3600 * 1000, 3600 * 1000);
    SetCredentials(config, sls_.IssueCredentials());
    producer = create_log_producer(config, &Recorder::SendDone, nullptr, &dead);
    log_producer_client_add_log(get_log_producer_client(producer, 0), 2, "k", "1");
    log_producer_client_add_log(get_log_producer_client(producer, 0), 2, "k", "2");
    ASSERT_TRUE(dead.WaitForResult(LOG_PRODUCER_SEND_NETWORK_ERROR));
    destroy_log_producer(producer);  // interrupts the hour of back-off
    // The first batch failed once, or twice when destroy came during its back-off; the second is not tried.
    auto results = dead.Results();
    // One or two network errors for the first batch, followed by one exit-dropped report for each
    // batch.
    ASSERT_GE(results.size(), 3u);
    ASSERT_LE(results.size(), 4u);
    EXPECT_EQ(std::vector<int>(results.end() - 2, results.end()),
              (std::vector<int>{LOG_PRODUCER_SEND_EXIT_DROPPED, LOG_PRODUCER_SEND_EXIT_DROPPED}));
    for (auto it = results.begin(); it != results.end() - 2; ++it)
        EXPECT_EQ(*it, LOG_PRODUCER_SEND_NETWORK_ERROR);
}

TEST_F(LogProducerTest, RefusesBadCallsWithoutTouchingTheBuffer) {
    log_producer_client* client = Start(Config());
    const char* with_null[] = {"k", nullptr};
    EXPECT_EQ(log_producer_client_add_log(nullptr, 2, "k", "v"), LOG_PRODUCER_INVALID);
    // A count of 1 leaves a key without a value, -2 is negative, and the array holds a null
    // string.
    EXPECT_EQ(log_producer_client_add_log(client, 1, "k"), LOG_PRODUCER_INVALID);
    EXPECT_EQ(log_producer_client_add_log(client, -2), LOG_PRODUCER_INVALID);
    EXPECT_EQ(log_producer_client_add_log_array(client, 2, with_null), LOG_PRODUCER_INVALID);
    EXPECT_EQ(log_producer_client_flush(nullptr), LOG_PRODUCER_INVALID);
    EXPECT_EQ(get_log_producer_client(nullptr, 0), nullptr);

    // A configuration without logstore makes no producer (and is freed).
    log_producer_config* config = Config();
    // An empty logstore makes create_log_producer refuse the configuration.
    log_producer_config_set_logstore(config, "");
    EXPECT_EQ(create_log_producer(config, nullptr, nullptr, nullptr), nullptr);

    EXPECT_EQ(log_producer_client_add_log(client, 0), LOG_PRODUCER_OK);  // an empty log is a log
    log_producer_client_flush(client);
    ASSERT_TRUE(sls_.WaitForBatches(1, kWait));
    EXPECT_EQ(sls_.Batches()[0].group.logs.size(), 1u);
}

}  // namespace
