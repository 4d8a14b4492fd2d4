// Routes for service endpoints and the request log that tests read.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "publisher/test_server.h"
#include "publisher/testing/curl_fetch.h"

namespace publisher {
namespace {

using client::Fetch;

// The fixture gives shortcuts to the running server's route table and request log.
class RouteTableTest : public PublisherTest {
protected:
    RouteTable& routes() { return publisher()->routes(); }
    RequestLog& log() { return publisher()->log(); }
};

TEST_F(RouteTableTest, HandlersSeeTheRequestAndShapeTheAnswer) {
    // The handler builds its JSON from the request body and the query parameter app, and copies
    // the trace header.
    routes().Add("POST", "/api/token", [](const Request& r) {
        Response answer =
            Response::Json(R"({"echo":")" + r.body + R"(","app":")" + r.Param("app") + R"("})", 201);
        // The header is looked up as "x-trace" while the client sent "X-Trace", so header names
        // match whatever their case.
        answer.headers.emplace_back("X-Trace", r.Header("x-trace"));
        return answer;
    });
    auto got = Fetch(publisher().Url("/api/token?app=launcher&x=1"),
                     {.method = "POST", .body = "abc", .headers = {"X-Trace: t-1"}});
    EXPECT_EQ(got.status, 201);
    EXPECT_EQ(got.body, R"({"echo":"abc","app":"launcher"})");
    EXPECT_EQ(got.Header("Content-Type"), "application/json");
    EXPECT_EQ(got.Header("X-Trace"), "t-1");

    // Another method on the same path is no route; a file of that name is not served either.
    publisher().Write("api/token", "file");
    // The route is POST-only; PUT gets 404 even though a file of that name now exists.
    EXPECT_EQ(Fetch(publisher().Url("/api/token"), {.method = "PUT", .body = "x"}).status, 404);
    routes().Add("GET", "/api/token", [](const Request&) { return Response::Text("route"); });
    // A GET route on the path wins over the file.
    EXPECT_EQ(Fetch(publisher().Url("/api/token")).body, "route");
    routes().Remove("GET", "/api/token");
    // Once the route is removed, GET falls back to serving the file.
    EXPECT_EQ(Fetch(publisher().Url("/api/token")).body, "file");
}

TEST_F(RouteTableTest, ExactRoutesBeatPrefixesAndHeadUsesGet) {
    std::atomic<int> head_calls{0};
    routes().Add("GET", "/logstores/*", [](const Request& r) { return Response::Text("store " + r.path); });
    routes().Add("GET", "/logstores/launcher/*", [](const Request&) { return Response::Text("launcher"); });
    routes().Add("GET", "/logstores/launcher/shards", [&](const Request& r) {
        // HEAD has no route of its own; it reaches this GET handler with method "HEAD", which this
        // counts.
        head_calls += r.method == "HEAD";
        return Response::Text("exact");
    });
    EXPECT_EQ(Fetch(publisher().Url("/logstores/other/x")).body, "store /logstores/other/x");
    EXPECT_EQ(Fetch(publisher().Url("/logstores/launcher/lb")).body, "launcher");
    EXPECT_EQ(Fetch(publisher().Url("/logstores/launcher/shards")).body, "exact");
    auto head = Fetch(publisher().Url("/logstores/launcher/shards"), {.method = "HEAD"});
    EXPECT_EQ(head.status, 200);
    // 5 is the length of "exact", the body the handler made and the server then dropped.
    EXPECT_EQ(head.Header("Content-Length"), "5");
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head_calls.load(), 1);
}

TEST_F(RouteTableTest, FaultsApplyToRoutesAndAThrowingHandlerGives500) {
    routes().Add("GET", "/api/config", [](const Request&) { return Response::Json(R"({"cdn":"a"})"); });
    // The fault answers 502 once in place of the handler.
    publisher()->faults().Set("/api/config", {.times = 1, .status = 502});
    EXPECT_EQ(Fetch(publisher().Url("/api/config")).status, 502);
    // Cutting after 3 body bytes makes curl report `CURLE_PARTIAL_FILE` with `{"c` received.
    publisher()->faults().Set("/api/config", {.times = 1, .close_after_bytes = 3});
    auto cut = Fetch(publisher().Url("/api/config"));
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body, R"({"c)");
    // Both faults were single-use, so this request gets the full answer.
    EXPECT_EQ(Fetch(publisher().Url("/api/config")).body, R"({"cdn":"a"})");

    routes().Add("GET", "/api/broken",
                 [](const Request&) -> Response { throw std::runtime_error("bad json"); });
    auto broken = Fetch(publisher().Url("/api/broken"));
    EXPECT_EQ(broken.status, 500);
    // The exception's message is carried in the 500 body.
    EXPECT_NE(broken.body.find("bad json"), std::string::npos);
}

TEST_F(RouteTableTest, TheLogRecordsEveryRequestWithItsDetails) {
    publisher().Write("a.bin", PatternBytes(0, 100));
    routes().Add("POST", "/upload", [](const Request&) { return Response::Json("{}"); });
    // The range "10-19" is expected in the log as "bytes=10-19", together with the query and the
    // custom header.
    Fetch(publisher().Url("/a.bin?v=2"), {.range = "10-19", .headers = {"X-Game: demo"}});
    Fetch(publisher().Url("/upload"), {.method = "POST", .body = "line1\nline2"});
    // A Range header cpp-httplib cannot read is refused before our handler runs; it is logged all the same,
    // once its answer went out.
    Fetch(publisher().Url("/a.bin"), {.headers = {"Range: bytes=9-1"}});
    // Two /a.bin entries include the refused request, which is logged only once its answer is out.
    ASSERT_TRUE(log().WaitFor("/a.bin", 2, std::chrono::seconds(30)));

    auto entries = log().Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].method, "GET");
    EXPECT_EQ(entries[0].path, "/a.bin");
    EXPECT_EQ(entries[0].query, "v=2");
    EXPECT_EQ(entries[0].Param("v"), "2");
    EXPECT_EQ(entries[0].Range(), "bytes=10-19");
    EXPECT_EQ(entries[0].Header("x-game"), "demo");
    // `REMOTE_ADDR` is not among the logged headers; the arrival address is in host and the
    // client's port in `remote_port`.
    EXPECT_FALSE(entries[0].HasHeader("REMOTE_ADDR"));
    EXPECT_EQ(entries[0].host, "127.0.0.1");
    EXPECT_GT(entries[0].remote_port, 0);
    EXPECT_EQ(entries[0].status, 206);
    EXPECT_EQ(entries[1].method, "POST");
    EXPECT_EQ(entries[1].body, "line1\nline2");
    EXPECT_EQ(entries[1].status, 200);
    // The refused range is logged with its 416.
    EXPECT_EQ(entries[2].status, 416);
    // `Count` goes by path alone, so /a.bin?v=2 counts as /a.bin.
    EXPECT_EQ(log().Count("/a.bin"), 2u);

    log().Clear();
    EXPECT_TRUE(log().Entries().empty());
}

TEST_F(RouteTableTest, WaitForSeesARequestFromAnotherThreadAndTimesOut) {
    routes().Add("POST", "/report", [](const Request&) { return Response::Json("{}"); });
    // The request comes from another thread while `WaitFor` blocks on this one.
    std::thread sender([&] { Fetch(publisher().Url("/report"), {.method = "POST", .body = "event"}); });
    EXPECT_TRUE(log().WaitFor("/report", 1, std::chrono::seconds(30)));
    // The only request has finished after the join; no second one comes, so the 50 ms wait returns
    // false.
    sender.join();
    EXPECT_FALSE(log().WaitFor("/report", 2, std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace publisher
