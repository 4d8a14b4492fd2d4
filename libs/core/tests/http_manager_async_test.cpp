// Queued exchanges (runAsync) and the synchronous GET with parameters (getSync).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_manager.h"
#include "publisher/test_server.h"
#include "tqn/utils/thread_pool.h"

namespace {

using httpmgr::DataWrapper;
using publisher::Response;
using namespace std::chrono_literals;

// Tells, when destroyed, whether the callback that owned it was ever called.
struct CallProbe {
    std::promise<bool> destroyed_uncalled;
    bool called = false;
    ~CallProbe() { destroyed_uncalled.set_value(!called); }
};

// Each test gets a curl client and a pool with one worker thread. The /echo route returns the
// request body, the query and the X-Marker header as JSON, so the test can see what the hook
// changed. The /params route returns only the query.
class HttpManagerAsyncTest : public publisher::PublisherTest {
protected:
    void SetUp() override {
        PublisherTest::SetUp();
        manager_->setClient(httpmgr::MakeHttpClientCurl());
        manager_->setThreadPool(pool_);
        publisher()->routes().Add("POST", "/echo", [](const publisher::Request& request) {
            return Response::Json(nlohmann::json{
                {"body", request.body}, {"query", request.query}, {"marker", request.Header("X-Marker")}}
                                      .dump());
        });
        publisher()->routes().Add("GET", "/params", [](const publisher::Request& request) {
            return Response::Json(nlohmann::json{{"query", request.query}}.dump());
        });
    }

    std::shared_ptr<tqn::utils::ThreadPool> pool_ = std::make_shared<tqn::utils::ThreadPool>(1);
    std::shared_ptr<httpmgr::HttpManager> manager_ = httpmgr::MakeHttpManager();
};

TEST_F(HttpManagerAsyncTest, RunAsyncPostsOnThePoolWithHookAndParserAndHandsOverTheOutcome) {
    std::promise<std::pair<DataWrapper, std::thread::id>> done;
    auto outcome = done.get_future();
    // The arguments are the base URL, a path that carries its own query, the body, a hook that
    // edits the request before it is sent, a parser that turns the status and body into the
    // result, and the callback that receives the result.
    manager_->runAsync(
        publisher().Url(""), "/echo?x=1", "a=1&b=2",
        [](const httpmgr::HttpRequestPtr& request) { request->setHeader("X-Marker", "hooked"); },
        [](int status, const std::string& body) {
            DataWrapper result;
            // A status of 200 maps to code 0 and any other status to 1.
            result.code = status == 200 ? 0 : 1;
            result.data = nlohmann::json::parse(body);
            result.msg = "parsed";
            return result;
        },
        [&done](DataWrapper result) {
            done.set_value({std::move(result), std::this_thread::get_id()});
        });
    // The 20-second bound turns a lost callback into a failure instead of a hang.
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    const auto [result, thread] = outcome.get();
    // The callback must run on the pool's worker, not on the test thread.
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.msg, "parsed");
    EXPECT_EQ(result.data["body"], "a=1&b=2");
    EXPECT_EQ(result.data["query"], "x=1");
    EXPECT_EQ(result.data["marker"], "hooked");
}

// The probe is moved into the callback, so the test keeps no copy. Once the manager drops the
// callback, the probe's destructor fulfils the promise with true, because the callback never set
// called.
TEST_F(HttpManagerAsyncTest, RequestsThatCannotBeQueuedAreDroppedUncalled) {
    struct Case {
        const char* name;
        std::shared_ptr<httpmgr::HttpManager> manager;
    };
    auto no_pool = httpmgr::MakeHttpManager();
    auto stopped = httpmgr::MakeHttpManager();
    auto stopped_pool = std::make_shared<tqn::utils::ThreadPool>(1);
    // The pool is stopped before it is handed over, so this manager has a pool but cannot queue on
    // it.
    stopped_pool->stop(false);
    stopped->setThreadPool(stopped_pool);
    const Case cases[] = {{"no pool", no_pool}, {"stopped pool", stopped}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = std::make_shared<CallProbe>();
        auto uncalled = probe->destroyed_uncalled.get_future();
        c.manager->runAsync(publisher().Url(""), "/echo", "", {}, {},
                            [probe = std::move(probe)](DataWrapper) { probe->called = true; });
        ASSERT_EQ(uncalled.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(uncalled.get());
    }

    // A manager that is not owned by a shared pointer cannot queue either.
    httpmgr::HttpManager plain;
    // The pool here is the fixture's pool, which is still running.
    plain.setThreadPool(pool_);
    auto probe = std::make_shared<CallProbe>();
    auto uncalled = probe->destroyed_uncalled.get_future();
    plain.runAsync(publisher().Url(""), "/echo", "", {}, {},
                   [probe = std::move(probe)](DataWrapper) { probe->called = true; });
    ASSERT_EQ(uncalled.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(uncalled.get());
}

TEST_F(HttpManagerAsyncTest, GetSyncAppendsTheParamTextOnlyWhenThereIsOne) {
    // An empty object adds no parameter text, so the server sees an empty query.
    DataWrapper result = manager_->getSync(publisher().Url(""), "/params", nlohmann::json::object());
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.msg, "ok");
    EXPECT_EQ(result.data["query"], "");

    result = manager_->getSync(publisher().Url(""), "/params", {{"b", "x"}, {"a", 1}});
    // The parameters come out as "a=1&b=x" although "b" was given first: nlohmann::json objects
    // keep their keys in sorted order. The number 1 is written without quotes.
    EXPECT_EQ(result.data["query"], "a=1&b=x");
    // No route serves /missing, so the result carries kHttpError.
    EXPECT_EQ(manager_->getSync(publisher().Url(""), "/missing", {}).code, httpmgr::kHttpError);
}

}  // namespace
