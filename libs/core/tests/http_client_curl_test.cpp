/*
 * Sends requests built by MakeHttpRequest through HttpClientCurl::runSync to a local publisher
 * test server. The server's request log shows what arrived, and the response fields and captured
 * log lines show what the client reported. The tests cover GET queries and header logging with the
 * token masked, POST bodies, multipart forms, proxies, redirect limits, an answer-size cap,
 * timeouts, a null request, and TLS verification against a given or program-directory CA bundle. A
 * failed transfer shows as has_http_code false and an error_message of the form "code#text". The
 * program directory variable points at an empty temporary directory, so no CA bundle exists unless
 * a test writes one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "http_test_support.h"
#include "httpmgr/http_client_curl.h"
#include "publisher/test_server.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"

namespace {

using httpmgr::MakeHttpRequest;
using publisher::Response;

// Messages of the log lines that contain fragment, in order.
std::vector<std::string> LinesWith(const timber::ScopedMemoryTree& logs, const std::string& fragment) {
    // Walks the captured messages in log order and keeps those containing fragment, so the tests
    // can compare both content and order.
    std::vector<std::string> found;
    for (const auto& message : logs->messages()) {
        if (message.find(fragment) != std::string::npos)
            found.push_back(message);
    }
    return found;
}

// Adds JSON routes for GET and POST on /api/echo after the base SetUp has started the server.
class HttpClientCurlTest : public publisher::PublisherTest {
protected:
    void SetUp() override {
        PublisherTest::SetUp();
        publisher()->routes().Add("GET", "/api/echo",
                                  [](const publisher::Request&) { return Response::Json(R"({"ok":true})"); });
        publisher()->routes().Add("POST", "/api/echo", [](const publisher::Request&) {
            return Response::Json(R"({"posted":true})");
        });
    }

    // No program bundle unless a test puts one there.
    testkit::TempDir program_dir_;
    // Declared after program_dir_ so the directory exists before its path is exported.
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", program_dir_.path().string()};
    httpmgr::HttpClientCurl client_;
};

// The token header reaches the server unchanged but is logged masked, and headers are logged
// sorted by name, not in setHeader order.
TEST_F(HttpClientCurlTest, GetSendsQueryAndHeadersInNameOrder) {
    timber::ScopedMemoryTree logs;
    auto request = MakeHttpRequest(httpmgr::kGet, publisher().Url(""), "/api/echo", "a=1&b=x%20y");
    request->setHeader("User-Agent", "agent/1");
    request->setHeader("Content-Type", "text/plain");
    request->setHeader("X-Token", "secret-value");

    const auto response = client_.runSync(request);

    ASSERT_TRUE(response->has_http_code) << response->error_message;
    EXPECT_EQ(response->http_code, 200);
    EXPECT_EQ(response->body, R"({"ok":true})");
    EXPECT_FALSE(response->has_error_message);
    const auto seen = publisher()->log().ForPath("/api/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].query, "a=1&b=x%20y");
    EXPECT_EQ(seen[0].Header("User-Agent"), "agent/1");
    EXPECT_EQ(seen[0].Header("X-Token"), "secret-value");
    // Expected order is Content-Type, User-Agent, X-Token by name, although User-Agent was set
    // first.
    EXPECT_EQ(
        LinesWith(logs, "curl header info"),
        (std::vector<std::string>{"curl header info Content-Type:text/plain",
                                  "curl header info User-Agent:agent/1", "curl header info X-Token:***"}));
    EXPECT_TRUE(logs->contains("curl http code :200"));
}

TEST_F(HttpClientCurlTest, PostSendsParamsAsTheBody) {
    // The empty body is also sent as a POST with Content-Length "0" and no query string.
    for (const std::string body : {"app_id=1&player_id=pc-2", ""}) {
        publisher()->log().Clear();
        const auto response =
            client_.runSync(MakeHttpRequest(httpmgr::kPost, publisher().Url(""), "/api/echo", body));
        EXPECT_EQ(response->http_code, 200);
        const auto seen = publisher()->log().ForPath("/api/echo");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].query, "");
        EXPECT_EQ(seen[0].body, body);
        EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(body.size()));
    }
}

// kForm ignores the base URL and path and posts to multipart_url; the member named "file" is
// skipped with one log line, and the others are sent and logged in key order, a_first before
// z_last.
TEST_F(HttpClientCurlTest, FormSendsTextMembersExceptFile) {
    timber::ScopedMemoryTree logs;
    publisher()->routes().Add("POST", "/upload",
                              [](const publisher::Request&) { return Response::Text("up"); });
    auto request = MakeHttpRequest(httpmgr::kForm, "http://ignored.test", "/ignored", "");
    request->multipart_url = publisher().Url("/upload");
    request->multipart_data = {{"z_last", "zz"}, {"file", "/etc/passwd"}, {"a_first", "one"}};

    const auto response = client_.runSync(request);

    EXPECT_EQ(response->http_code, 200);
    EXPECT_EQ(response->body, "up");
    const auto seen = publisher()->log().ForPath("/upload");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(seen[0].form, (publisher::Params{{"a_first", "one"}, {"z_last", "zz"}}));
    EXPECT_EQ(LinesWith(logs, "formed key="),
              (std::vector<std::string>{"formed key=a_first, value=one", "formed key=z_last, value=zz"}));
    EXPECT_EQ(logs->count("skipped file"), 1u);
}

// Ports 0 and -1 mean no proxy, so those requests go straight to the server; a positive port to a
// refusing proxy fails with connect_failed, and only the first two requests reach /api/echo.
TEST_F(HttpClientCurlTest, ProxyOnlyWithAPositivePort) {
    timber::ScopedMemoryTree logs;
    httptest::RefusingPort closed;
    auto request = MakeHttpRequest(httpmgr::kGet, publisher().Url(""), "/api/echo", "");
    for (const int port : {0, -1}) {
        request->proxy = {"127.0.0.1", port};
        EXPECT_EQ(client_.runSync(request)->http_code, 200) << port;
    }
    EXPECT_FALSE(logs->contains("curl proxy info"));

    request->proxy = {"127.0.0.1", closed.port()};
    const auto response = client_.runSync(request);
    EXPECT_FALSE(response->has_http_code);
    EXPECT_TRUE(response->connect_failed);
    EXPECT_TRUE(logs->contains("curl proxy info 127.0.0.1:" + std::to_string(closed.port())));
    EXPECT_EQ(publisher()->log().Count("/api/echo"), 2u);
}

// /old redirects to /new; /gone redirects with 301 to a missing path and yields that 404; /broken
// returns 500 with its body; a refused port fails with code 7; unknown method 9 fails with code 3
// and is retryable.
TEST_F(HttpClientCurlTest, StatusesRedirectsAndFailures) {
    publisher()->routes().Add("GET", "/new", [](const publisher::Request&) { return Response::Text("new"); });
    publisher()->faults().Set("/old", {.redirect_to = "/new"});
    publisher()->faults().Set("/broken", {.status = 500, .status_body = "boom"});
    publisher()->faults().Set("/gone", {.redirect_to = "/missing", .redirect_status = 301});
    httptest::RefusingPort closed;
    struct Case {
        std::string url;
        int method;
        int http_code;  // 0: the transfer failed
        std::string body_or_error;
        bool connect_failed;
        bool retryable;
    };
    const std::vector<Case> cases = {
        {publisher().Url("/old"), httpmgr::kGet, 200, "new", false, false},
        {publisher().Url("/gone"), httpmgr::kGet, 404, "", false, false},
        {publisher().Url("/broken"), httpmgr::kGet, 500, "boom", false, false},
        {closed.base() + "/x", httpmgr::kGet, 0, "7#Couldn't connect to server", true, false},
        {publisher().Url("/api/echo"), 9, 0, "3#URL using bad/illegal format or missing URL", false, true},
    };
    for (const Case& c : cases) {
        timber::ScopedMemoryTree logs;
        const auto response = client_.runSync(MakeHttpRequest(c.method, c.url, "", ""));
        SCOPED_TRACE(c.url);
        EXPECT_EQ(response->connect_failed, c.connect_failed);
        EXPECT_EQ(response->retryable, c.retryable);
        if (c.http_code != 0) {
            EXPECT_TRUE(response->has_http_code);
            EXPECT_EQ(response->http_code, c.http_code);
            if (!c.body_or_error.empty()) {
                EXPECT_EQ(response->body, c.body_or_error);
            }
            EXPECT_FALSE(response->has_error_message);
        } else {
            EXPECT_FALSE(response->has_http_code);
            EXPECT_EQ(response->error_message, c.body_or_error);
            // Splits "code#text" at '#', for example "7#Couldn't connect to server" into "7" and
            // "Couldn't connect to server", and expects each part in its own log line.
            const auto code = c.body_or_error.substr(0, c.body_or_error.find('#'));
            EXPECT_TRUE(logs->contains("curl error code: " + code));
            EXPECT_TRUE(logs->contains("curl error msg: " + c.body_or_error.substr(code.size() + 1)));
        }
    }
    // Only the /old case reached /new, once.
    EXPECT_EQ(publisher()->log().Count("/new"), 1u);
}

// /hop0 through /hop4 then /new is five redirects and is followed; /loop goes past five and fails
// with code 47; a redirect to a file URL fails with code 1.
TEST_F(HttpClientCurlTest, RedirectsOnlyToHttpAndAFewTimes) {
    publisher()->routes().Add("GET", "/new", [](const publisher::Request&) { return Response::Text("new"); });
    publisher()->faults().Set("/to-file", {.redirect_to = "file:///etc/hostname"});
    publisher()->faults().Set("/loop", {.redirect_to = "/loop"});
    for (int hop = 0; hop < 4; ++hop) {
        publisher()->faults().Set("/hop" + std::to_string(hop),
                                  {.redirect_to = "/hop" + std::to_string(hop + 1)});
    }
    publisher()->faults().Set("/hop4", {.redirect_to = "/new"});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/to-file", "1#redirect to file: refused"},
        {"/loop", "47#more than 5 redirects"},
        {"/hop0", ""},  // five redirects are still followed
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        timber::ScopedMemoryTree logs;
        const auto response = client_.runSync(MakeHttpRequest(httpmgr::kGet, publisher().Url(path), "", ""));
        if (error.empty()) {
            EXPECT_EQ(response->http_code, 200) << response->error_message;
            EXPECT_EQ(response->body, "new");
        } else {
            EXPECT_FALSE(response->has_http_code);
            EXPECT_EQ(response->error_message, error);
            EXPECT_TRUE(logs->contains("curl error msg: " + error.substr(error.find('#') + 1)));
        }
    }
}

// A 1000-byte answer fits a cap of exactly 1000 bytes. With a cap of 999 the plain file is refused
// by its Content-Length and the chunked one by the bytes received, and both give an empty body and
// a result that is not retryable.
TEST_F(HttpClientCurlTest, AnswerOverTheCapFailsWithoutABody) {
    publisher().Write("answer.txt", std::string(1000, 'a'));
    publisher()->faults().Set("/chunked.txt", {.chunked = true});
    publisher().Write("chunked.txt", std::string(1000, 'c'));
    struct Case {
        std::string path;
        std::size_t cap;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"/answer.txt", 1000, true},
        {"/answer.txt", 999, false},  // refused by its Content-Length
        {"/chunked.txt", 1000, true},
        {"/chunked.txt", 999, false},  // refused by the bytes that arrived
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
        client_.setMaxAnswerBytes(c.cap);
        const auto response =
            client_.runSync(MakeHttpRequest(httpmgr::kGet, publisher().Url(c.path), "", ""));
        if (c.fits) {
            EXPECT_EQ(response->http_code, 200) << response->error_message;
            EXPECT_EQ(response->body.size(), 1000u);
        } else {
            EXPECT_FALSE(response->has_http_code);
            EXPECT_EQ(response->error_message, "63#answer larger than 999 bytes");
            EXPECT_TRUE(response->body.empty());
            EXPECT_FALSE(response->retryable);
        }
    }
}

// The route waits 60 seconds while both timeouts are 1, so the transfer ends with code 28, marked
// retryable but not a connect failure.
TEST_F(HttpClientCurlTest, TimeOutIsRetryable) {
    publisher()->faults().Set("/slow", {.delay = std::chrono::seconds(60)});
    auto request = MakeHttpRequest(httpmgr::kGet, publisher().Url("/slow"), "", "");
    request->conn_timeout = 1;
    request->oper_timeout = 1;

    const auto response = client_.runSync(request);

    EXPECT_FALSE(response->has_http_code);
    EXPECT_EQ(response->error_message, "28#Timeout was reached");
    EXPECT_TRUE(response->retryable);
    EXPECT_FALSE(response->connect_failed);
}

// A null request still returns a non-null response, with neither an HTTP code nor an error
// message.
TEST_F(HttpClientCurlTest, NoRequestGivesAnEmptyResponse) {
    const auto response = client_.runSync(nullptr);
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->has_http_code);
    EXPECT_FALSE(response->has_error_message);
}

// Same empty program directory as the plain fixture, with the test server speaking TLS.
class HttpsClientTest : public publisher::PublisherTest {
protected:
    publisher::Options ServerOptions() const override { return {.tls = true}; }

    testkit::TempDir program_dir_;
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", program_dir_.path().string()};
};

// Without a CA the peer check fails with code 60, and setCaFile makes it pass. Writing the
// server's CA to resource/cer/cacert.pem under the program directory later lets the same
// unknown_ca object succeed, so that bundle is looked up per request.
TEST_F(HttpsClientTest, VerifiesThePeerAgainstTheGivenOrProgramBundle) {
    publisher().Write("f.txt", "tls body");
    const std::string url = publisher().Url("/f.txt");
    ASSERT_EQ(url.rfind("https://", 0), 0u);

    httpmgr::HttpClientCurl unknown_ca;  // neither a given bundle nor one beside the program
    const auto refused = unknown_ca.runSync(MakeHttpRequest(httpmgr::kGet, url, "", ""));
    EXPECT_FALSE(refused->has_http_code);
    EXPECT_EQ(refused->error_message.rfind("60#", 0), 0u) << refused->error_message;

    httpmgr::HttpClientCurl given_ca;
    given_ca.setCaFile(publisher().ca_file());
    const auto accepted = given_ca.runSync(MakeHttpRequest(httpmgr::kGet, url, "", ""));
    EXPECT_EQ(accepted->http_code, 200) << accepted->error_message;
    EXPECT_EQ(accepted->body, "tls body");

    testkit::WriteFile(program_dir_.path() / "resource" / "cer" / "cacert.pem", publisher()->ca_pem());
    const auto bundled = unknown_ca.runSync(MakeHttpRequest(httpmgr::kGet, url, "", ""));
    EXPECT_EQ(bundled->http_code, 200) << bundled->error_message;
}

// A redirect from https to plain http fails with code 1 before the plain server is contacted,
// while a redirect that stays on https is followed.
TEST_F(HttpsClientTest, RefusesARedirectFromHttpsToHttp) {
    publisher::TestServer plain;
    ASSERT_TRUE(plain.ok());
    plain.Write("f.txt", "plain body");
    publisher().Write("f.txt", "tls body");
    publisher()->faults().Set("/down", {.redirect_to = plain.Url("/f.txt")});
    publisher()->faults().Set("/up", {.redirect_to = "/f.txt"});
    httpmgr::HttpClientCurl client;
    client.setCaFile(publisher().ca_file());

    const auto refused = client.runSync(MakeHttpRequest(httpmgr::kGet, publisher().Url("/down"), "", ""));
    EXPECT_FALSE(refused->has_http_code);
    EXPECT_EQ(refused->error_message, "1#redirect from https to http refused");
    EXPECT_EQ(plain->log().Count("/f.txt"), 0u);

    const auto followed = client.runSync(MakeHttpRequest(httpmgr::kGet, publisher().Url("/up"), "", ""));
    EXPECT_EQ(followed->body, "tls body") << followed->error_message;
}

}  // namespace
