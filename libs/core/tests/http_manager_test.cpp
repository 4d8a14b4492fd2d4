/*
 * These tests run HttpManager's synchronous exchanges against a local test server through the curl
 * client. They check how each outcome becomes a DataWrapper code: 0 for success, 1000002 for
 * network errors and failures thrown by hooks or parsers, 1000004 for error statuses, and 1000007
 * when an interceptor refuses. They also fix the order in which interceptors are asked to allow,
 * to report stages and to retry, and the exact log lines, which a ScopedMemoryTree captures. The
 * server's request log shows how often each path was reached, which is how retries and early
 * refusals are counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "http_test_support.h"
#include "httpmgr/header_presets.h"
#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_manager.h"
#include "publisher/test_server.h"
#include "timber/memory_tree.h"

namespace {

using httpmgr::DataWrapper;
using nlohmann::json;
using publisher::Response;

// Writes every call into a shared event list ("A:allow", "A:stage1", "A:retry?") and answers as set up.
class Recorder : public httpmgr::HttpInterceptor {
public:
    // The events list is not owned and must outlive the recorder. allows is the answer given to
    // allow, and retries is the number of times shouldRetry says yes.
    Recorder(std::string name, std::vector<std::string>* events, bool allows = true, int retries = 0)
        : name_(std::move(name)), events_(events), allows_(allows), retries_(retries) {}

    void onStage(httpmgr::HttpRequestPtr, int stage) override {
        events_->push_back(name_ + ":stage" + std::to_string(stage));
    }
    bool allow(httpmgr::HttpRequestPtr) override {
        events_->push_back(name_ + ":allow");
        return allows_;
    }
    bool shouldRetry(httpmgr::HttpRequestPtr, httpmgr::HttpResponsePtr response) override {
        events_->push_back(name_ + ":retry?");
        last_response = response;
        // The decrement happens after the comparison, so retries of 2 gives yes, yes and then no
        // on every later call.
        return retries_-- > 0;
    }

    // Keeps the last response passed in, so a test can inspect fields such as retryable.
    httpmgr::HttpResponsePtr last_response;

private:
    std::string name_;
    std::vector<std::string>* events_;
    bool allows_;
    int retries_;
};

class HttpManagerTest : public publisher::PublisherTest {
protected:
    void SetUp() override {
        PublisherTest::SetUp();
        manager_->setClient(httpmgr::MakeHttpClientCurl());
        auto& routes = publisher()->routes();
        routes.Add("GET", "/json", [](const publisher::Request&) { return Response::Json(R"({"a":1})"); });
        // /empty sends an empty body and /none sends a 204 with no body; both still count as
        // successes with null data.
        routes.Add("GET", "/empty", [](const publisher::Request&) { return Response::Json(""); });
        routes.Add("GET", "/text", [](const publisher::Request&) { return Response::Text("not json"); });
        routes.Add("GET", "/none", [](const publisher::Request&) {
            return Response{204, "text/plain", "", {}};
        });
        routes.Add("POST", "/form", [](const publisher::Request&) { return Response::Json(R"({"ok":1})"); });
        // The fault table answers /missing and /broken with a fixed status and body instead of a
        // route.
        publisher()->faults().Set("/missing", {.status = 404, .status_body = R"({"data":"nf"})"});
        publisher()->faults().Set("/broken", {.status = 500, .status_body = "boom"});
    }

    DataWrapper Get(const std::string& path, httpmgr::AnswerParser parser = {},
                    httpmgr::RequestHook hook = {}) {
        // Goes through MakeRequest and runSyncWrapper, so interceptors, retries and logging all
        // apply to every fixture request.
        return manager_->runSyncWrapper(manager_->MakeRequest(httpmgr::kGet, publisher().Url(""), path, ""),
                                        std::move(hook), std::move(parser));
    }

    std::shared_ptr<httpmgr::HttpManager> manager_ = httpmgr::MakeHttpManager();
};

TEST(HttpManagerDefaultsTest, MakeRequestUsesTheManagerSettings) {
    auto manager = httpmgr::MakeHttpManager();
    EXPECT_EQ(manager->timeout(), 8);
    EXPECT_EQ(manager->clientKind(), 1);
    // A new manager has no client until setClient is called.
    EXPECT_FALSE(manager->client());
    auto request = manager->MakeRequest(httpmgr::kPost, "https://h.test", "/p", "b");
    // The connect timeout is the manager timeout, 8, and the operation timeout is twice that, 16.
    // After setTimeout(5) below they become 5 and 10.
    EXPECT_EQ(request->conn_timeout, 8);
    EXPECT_EQ(request->oper_timeout, 16);
    EXPECT_EQ(request->retry_count, 3);
    EXPECT_EQ(request->url(), "https://h.test/p");

    manager->setTimeout(5);
    manager->setProxy({"proxy.test", 3128});
    request = manager->MakeRequest(httpmgr::kGet, "https://h.test", "/p", "q=1");
    EXPECT_EQ(request->conn_timeout, 5);
    EXPECT_EQ(request->oper_timeout, 10);
    EXPECT_EQ(request->proxy.host, "proxy.test");
    EXPECT_EQ(request->proxy.port, 3128);
}

TEST(HttpManagerDefaultsTest, WithoutClientOrRequestEveryExchangeIsANetworkError) {
    auto manager = httpmgr::MakeHttpManager();
    auto request = manager->MakeRequest(httpmgr::kGet, "http://127.0.0.1:1", "/", "");
    // Without a client, every entry point returns 1000002 with the message "network err".
    for (const DataWrapper& result :
         {manager->runSync(request, {}, {}), manager->runSyncWrapper(request, {}, {}),
          manager->post("http://127.0.0.1:1", "/", "", {}, {})}) {
        EXPECT_EQ(result.code, 1000002);
        EXPECT_EQ(result.msg, "network err");
    }
    manager->setClient(httpmgr::MakeHttpClientCurl());
    // With a client installed, a null request gives the same network error.
    EXPECT_EQ(manager->runSync(nullptr, {}, {}).code, 1000002);
    EXPECT_EQ(manager->runSyncWrapper(nullptr, {}, {}).msg, "network err");
}

TEST_F(HttpManagerTest, SuccessfulAnswersAreOkWithTheBodyParsedWhenItIsJson) {
    const struct {
        const char* path;
        json data;
    } cases[] = {
        {"/json", json{{"a", 1}}},
        {"/empty", json()},
        {"/text", json()},
        {"/none", json()},
    };
    for (const auto& c : cases) {
        // The memory tree captures log records only for this loop pass.
        timber::ScopedMemoryTree logs;
        const DataWrapper result = Get(c.path);
        EXPECT_EQ(result.code, 0) << c.path;
        EXPECT_EQ(result.msg, "ok") << c.path;
        EXPECT_EQ(result.data, c.data) << c.path;
        // The leading "1#" is the client kind reported by clientKind() in the defaults test.
        EXPECT_TRUE(logs->contains("1#GET res => " + publisher().Url(c.path) + ", " + c.data.dump()))
            << c.path;
    }
}

TEST_F(HttpManagerTest, ErrorStatusesAreHttpErrorsWithTheBodyOnlyInTheLog) {
    for (const auto& [path, status, body] :
         {std::tuple{"/missing", 404, R"({"data":"nf"})"}, std::tuple{"/broken", 500, "boom"}}) {
        timber::ScopedMemoryTree logs;
        const DataWrapper result = Get(path);
        EXPECT_EQ(result.code, 1000004);
        EXPECT_EQ(result.msg, std::to_string(status) + "#http error");
        EXPECT_TRUE(result.data.is_null());
        const std::string line =
            "1#GET http err => " + publisher().Url(path) + " ," + std::to_string(status) + ", " + body;
        const auto records = logs->records();
        const auto logged = std::find_if(records.begin(), records.end(),
                                         [&](const timber::MemoryRecord& r) { return r.message == line; });
        ASSERT_NE(logged, records.end()) << line;
        EXPECT_EQ(logged->level, timber::Error);
    }
}

TEST_F(HttpManagerTest, TimeOutIsANetworkErrorMarkedRetryable) {
    // A 60-second delay against an operation timeout of 1 second yields curl's code 28. The
    // recorder allows no retries, so the request is sent only once, but the response it saw must
    // be marked retryable.
    publisher()->faults().Set("/slow", {.delay = std::chrono::seconds(60)});
    std::vector<std::string> events;
    auto recorder = std::make_shared<Recorder>("A", &events, true, 0);
    manager_->addInterceptor(recorder);
    auto request = manager_->MakeRequest(httpmgr::kGet, publisher().Url(""), "/slow", "");
    request->oper_timeout = 1;
    timber::ScopedMemoryTree logs;

    const DataWrapper result = manager_->runSyncWrapper(request, {}, {});

    EXPECT_EQ(result.code, 1000002);
    EXPECT_EQ(result.msg, "28#Timeout was reached");
    ASSERT_TRUE(recorder->last_response);
    EXPECT_TRUE(recorder->last_response->retryable);
    EXPECT_TRUE(
        logs->contains("1#GET network err => " + publisher().Url("/slow") + ", 28#Timeout was reached"));
}

TEST_F(HttpManagerTest, RefusedConnectionIsANetworkError) {
    httptest::RefusingPort closed;
    // RefusingPort gives a base URL whose connections are refused, which maps to curl code 7.
    const DataWrapper result = manager_->post(closed.base(), "/api", "a=1", httpmgr::FormHeaders, {});
    EXPECT_EQ(result.code, 1000002);
    EXPECT_EQ(result.msg, "7#Couldn't connect to server");
}

TEST_F(HttpManagerTest, ParsersAndHooksDecideOrFail) {
    // A parser's result is returned as it is, so data stays null because this parser never sets
    // it.
    const DataWrapper parsed = Get("/json", [](int status, const std::string& body) {
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, R"({"a":1})");
        DataWrapper mine;
        mine.code = 7;
        mine.msg = "x";
        return mine;
    });
    EXPECT_EQ(parsed.code, 7);
    EXPECT_EQ(parsed.msg, "x");
    EXPECT_TRUE(parsed.data.is_null());

    // A parser is not called for an error status.
    EXPECT_EQ(Get("/missing", [](int, const std::string&) { return DataWrapper{}; }).code, 1000004);

    timber::ScopedMemoryTree logs;
    const DataWrapper bad_parser = Get(
        "/json", [](int, const std::string&) -> DataWrapper { throw std::runtime_error("parser broke"); });
    // An exception thrown by the parser becomes a network error whose message is the exception
    // text, and that text is logged too.
    EXPECT_EQ(bad_parser.code, 1000002);
    EXPECT_EQ(bad_parser.msg, "parser broke");
    EXPECT_TRUE(logs->contains("parser broke"));

    // Clearing the server log here means the empty check further down covers both the throwing
    // hook and the bad form.
    publisher()->log().Clear();
    const DataWrapper bad_hook =
        Get("/json", {}, [](const httpmgr::HttpRequestPtr&) { throw std::runtime_error("hook broke"); });
    EXPECT_EQ(bad_hook.code, 1000002);
    EXPECT_EQ(bad_hook.msg, "hook broke");

    auto form = manager_->MakeRequest(httpmgr::kForm, "", "", "");
    form->multipart_url = publisher().Url("/form");
    // A member whose value is a number makes the form fail while it is being built, before
    // anything is sent.
    form->multipart_data = {{"name", "n"}, {"size", 5}};
    const DataWrapper bad_form = manager_->runSyncWrapper(form, {}, {});
    EXPECT_EQ(bad_form.code, 1000002);
    EXPECT_NE(bad_form.msg.find("type must be string, but is number"), std::string::npos) << bad_form.msg;
    EXPECT_TRUE(publisher()->log().Entries().empty());  // nothing reached the network

    form->multipart_data = {{"name", "n"}, {"file", "f"}};
    EXPECT_EQ(manager_->runSyncWrapper(form, {}, {}).data, json({{"ok", 1}}));
}

TEST_F(HttpManagerTest, RefusingInterceptorStopsTheExchangeBeforeAnythingElse) {
    std::vector<std::string> events;
    manager_->addInterceptor(std::make_shared<Recorder>("A", &events));
    manager_->addInterceptor(std::make_shared<Recorder>("B", &events, false));
    manager_->addInterceptor(std::make_shared<Recorder>("C", &events));
    timber::ScopedMemoryTree logs;

    const DataWrapper result = Get("/json");

    EXPECT_EQ(result.code, 1000007);
    EXPECT_EQ(result.msg, "Operation limited");
    // Interceptors are asked in the order they were added, and the first refusal ends the
    // exchange, so C is never asked. Only the refusing interceptor gets stage 3, and no request
    // line is logged.
    EXPECT_EQ(events, (std::vector<std::string>{"A:allow", "B:allow", "B:stage3"}));
    EXPECT_EQ(publisher()->log().Count("/json"), 0u);
    EXPECT_FALSE(logs->contains("req =>"));
}

// Each round asks every interceptor to allow, then reports stages 0 to 2 to each in turn, then
// asks A whether to retry. A says yes twice, so /broken is hit three times. On the third round A
// says no and B is asked next.
TEST_F(HttpManagerTest, RetryingInterceptorRunsTheExchangeAgainUntilItStops) {
    std::vector<std::string> events;
    manager_->addInterceptor(std::make_shared<Recorder>("A", &events, true, 2));
    manager_->addInterceptor(std::make_shared<Recorder>("B", &events));
    timber::ScopedMemoryTree logs;

    const DataWrapper result = Get("/broken");

    EXPECT_EQ(result.code, 1000004);
    EXPECT_EQ(publisher()->log().Count("/broken"), 3u);
    const std::vector<std::string> retried = {"A:allow",  "B:allow",  "A:stage0", "B:stage0", "A:stage1",
                                              "B:stage1", "A:stage2", "B:stage2", "A:retry?"};
    std::vector<std::string> expected = retried;
    expected.insert(expected.end(), retried.begin(), retried.end());
    expected.insert(expected.end(), retried.begin(), retried.end());
    expected.push_back("B:retry?");  // A said no the third time
    EXPECT_EQ(events, expected);
    EXPECT_EQ(logs->count("1#GET retry => " + publisher().Url("/broken") + ", errcode => 500"), 2u);
    // Each retry logs a "continue" line at Verbose level from runSyncWrapper, with code 1000008
    // and a retry count of 1 and then 2. A third retry never happens.
    EXPECT_TRUE(logs->contains("continue => code = 1000008, msg = network err, retry_count = 1"));
    EXPECT_TRUE(logs->contains("continue => code = 1000008, msg = network err, retry_count = 2"));
    EXPECT_FALSE(logs->contains("retry_count = 3"));
    const auto records = logs->records();
    const auto continued = std::find_if(records.begin(), records.end(), [](const timber::MemoryRecord& r) {
        return r.message.starts_with("continue =>");
    });
    ASSERT_NE(continued, records.end());
    EXPECT_EQ(continued->function, "httpmgr::HttpManager::runSyncWrapper");
    EXPECT_EQ(continued->level, timber::Verbose);
}

TEST_F(HttpManagerTest, RetryIsAskedForEverythingButStatus200) {
    std::vector<std::string> events;
    auto recorder = std::make_shared<Recorder>("A", &events, true, 1);
    manager_->addInterceptor(recorder);
    EXPECT_EQ(Get("/json").code, 0);
    // A 200 answer never reaches shouldRetry.
    EXPECT_EQ(std::count(events.begin(), events.end(), "A:retry?"), 0);

    timber::ScopedMemoryTree logs;
    // A 204 does: the recorder says yes once and no the second time, so /none is hit twice and the
    // final result is still 0.
    EXPECT_EQ(Get("/none").code, 0);  // asked twice: once it retried, then it let the 204 through
    EXPECT_EQ(std::count(events.begin(), events.end(), "A:retry?"), 2);
    EXPECT_EQ(publisher()->log().Count("/none"), 2u);

    httptest::RefusingPort closed;
    recorder = std::make_shared<Recorder>("B", &events, true, 1);
    auto manager = httpmgr::MakeHttpManager();
    manager->setClient(httpmgr::MakeHttpClientCurl());
    manager->addInterceptor(recorder);
    EXPECT_EQ(manager->post(closed.base(), "/x", "", {}, {}).code, 1000002);
    // For a transport failure, the retry line carries "errmsg =>" with the curl message instead of
    // "errcode =>" with a status.
    EXPECT_TRUE(
        logs->contains("1#POST retry => " + closed.base() + "/x, errmsg => 7#Couldn't connect to server"));
}

TEST_F(HttpManagerTest, RequestLinesAndPresetHeadersInOrder) {
    httpmgr::SetUserAgentProvider([] { return std::optional<std::string>("1.0.2.3"); });
    publisher()->routes().Add("POST", "/api/q",
                              [](const publisher::Request&) { return Response::Json("{}"); });
    // The client kind only changes the number in front of the log lines, here "0#".
    manager_->setClientKind(0);  // only the number in the log lines: the client was installed already
    timber::ScopedMemoryTree logs;

    const DataWrapper result =
        manager_->post(publisher().Url(""), "/api/q", "app_id=1&player_id=p", httpmgr::FormHeaders, {});
    // Resetting the provider right after the call keeps it from staying installed if an ASSERT
    // below ends the test early.
    httpmgr::SetUserAgentProvider({});

    EXPECT_EQ(result.code, 0);
    const std::string url = publisher().Url("/api/q");
    std::vector<std::string> lines;
    for (const auto& record : logs->records()) {
        if (record.message.find("req =>") != std::string::npos || record.message.find("curl header") == 0) {
            lines.push_back(record.message);
        }
    }
    // The first request line, at Info level, carries the body. The second, at Debug level, carries
    // the timeouts, retry count and content type. Each header is then logged on its own line;
    // Content-Length is 20, the length of "app_id=1&player_id=p".
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "0#POST req => " + url + ", app_id=1&player_id=p",
                         "0#POST req => " + url +
                             ", conn_timeout=8, oper_timeout=16, retry_count=3, "
                             "contenttype=application/x-www-form-urlencoded",
                         "curl header info Content-Length:20",
                         "curl header info Content-Type:application/x-www-form-urlencoded",
                         "curl header info User-Agent:1.0.2.3",
                     }));
    const auto records = logs->records();
    const auto first = std::find_if(records.begin(), records.end(), [](const timber::MemoryRecord& r) {
        return r.message.find("req =>") != std::string::npos;
    });
    ASSERT_NE(first, records.end());
    EXPECT_EQ(first->level, timber::Info);
    EXPECT_EQ(first->function, "httpmgr::HttpManager::runSync");
    EXPECT_EQ(first->file, "http_manager.cpp");
    // The record right after the first request line is the Debug line with the settings.
    EXPECT_EQ((first + 1)->level, timber::Debug);

    const auto seen = publisher()->log().ForPath("/api/q");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("User-Agent"), "1.0.2.3");
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].body, "app_id=1&player_id=p");
}

TEST_F(HttpManagerTest, ThreadsShareOneManager) {
    // Four threads share the manager and its single interceptor.
    manager_->addInterceptor(std::make_shared<httpmgr::HttpInterceptor>());
    std::vector<int> codes(4 * 5, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                codes[t * 5 + i] = Get(i % 2 ? "/json" : "/missing").code;
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], (i % 5) % 2 ? 0 : 1000004) << i;
    // The server must be hit exactly 20 times, once per call, with no retry and no lost request.
    EXPECT_EQ(publisher()->log().Count("/json") + publisher()->log().Count("/missing"), codes.size());
}

}  // namespace
