/*
 * Tests RestClient over a curl-based client against a local TLS test server. The fixture points
 * the program directory at an empty temporary one, registers GET and POST routes on /api/item, and
 * gives the curl client the server's CA file. Each answer is a code and a body. A completed
 * exchange gives the HTTP status and response body, a failed transfer gives libcurl's error number
 * and text, and -1 with the error message means no transfer took place.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_test_support.h"
#include "httpmgr/http_client_curl.h"
#include "httpmgr/rest_client.h"
#include "publisher/test_server.h"
#include "testkit/temp_dir.h"

namespace {

using publisher::Response;

class RestClientTest : public publisher::PublisherTest {
protected:
    publisher::Options ServerOptions() const override { return {.tls = true}; }

    void SetUp() override {
        PublisherTest::SetUp();
        publisher()->routes().Add("GET", "/api/item",
                                  [](const publisher::Request&) { return Response::Json(R"({"ok":true})"); });
        publisher()->routes().Add("POST", "/api/item", [](const publisher::Request& r) {
            // The POST route echoes the body and answers 201 only when Content-Type is exactly
            // text/json, else 400. So a 201 proves the header was sent as given.
            return Response::Json(r.body, r.Header("Content-Type") == "text/json" ? 201 : 400);
        });
        curl_->setCaFile(publisher().ca_file());
    }

    // No program bundle: only the CA given to the client is trusted.
    testkit::TempDir program_dir_;
    // Members are initialised in declaration order, so the variable is already set when curl_ and
    // rest_ are constructed.
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", program_dir_.path().string()};
    std::shared_ptr<httpmgr::HttpClientCurl> curl_ = httpmgr::MakeHttpClientCurl();
    // rest_ follows curl_ so it is built from an initialised pointer, and SetUp then configures
    // that same client.
    httpmgr::RestClient rest_{curl_};
};

TEST_F(RestClientTest, AnswersStatusAndBodyOfCompletedExchanges) {
    const auto got = rest_.Get(publisher().Url("/api/item"), 5);
    EXPECT_EQ(got.code, 200);
    EXPECT_EQ(got.body, R"({"ok":true})");

    const auto posted = rest_.Post(publisher().Url("/api/item"), "text/json", R"({"a":1})", 5);
    EXPECT_EQ(posted.code, 201);
    EXPECT_EQ(posted.body, R"({"a":1})");
    const auto seen = publisher()->log().ForPath("/api/item");
    // Both requests reached the server in order, so the second entry is the POST.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, R"({"a":1})");

    // An error status is an answer like any other.
    const auto missing = rest_.Get(publisher().Url("/api/none"), 5);
    // An unregistered path still completes an exchange, so its 404 status is returned as the code.
    EXPECT_EQ(missing.code, 404);
}

TEST_F(RestClientTest, FailedTransfersGiveTheLibraryNumberAndText) {
    publisher()->faults().Set("/api/item", {.delay = std::chrono::milliseconds(3000)});
    // A 3000 ms server delay against a timeout argument of 1 makes the transfer fail with
    // libcurl's timeout number and text.
    const auto slow = rest_.Get(publisher().Url("/api/item"), 1);
    EXPECT_EQ(slow.code, 28);
    EXPECT_EQ(slow.body, "Timeout was reached");

    // The port is bound but not listening, so the connection is refused and the answer is
    // libcurl's connect failure.
    httptest::RefusingPort refusing;
    const auto refused = rest_.Post(refusing.base() + "/api/item", "text/json", "{}", 5);
    EXPECT_EQ(refused.code, 7);
    EXPECT_EQ(refused.body, "Couldn't connect to server");
}

TEST_F(RestClientTest, RefusesAPeerOutsideTheTrustedCa) {
    publisher::TestServer other({.tls = true});
    ASSERT_TRUE(other.ok());
    // This client trusts only the other server's CA. When pointed at the fixture's server,
    // verification fails before any request is delivered, which is why the server logs nothing for
    // the path.
    httpmgr::RestClient trusting_other{[&] {
        auto curl = httpmgr::MakeHttpClientCurl();
        curl->setCaFile(other.ca_file());
        return curl;
    }()};

    const auto got = trusting_other.Get(publisher().Url("/api/item"), 5);
    EXPECT_EQ(got.code, 60);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ(publisher()->log().Count("/api/item"), 0u);
}

TEST(RestAnswerTest, ReadsTheTransferOutcome) {
    httpmgr::HttpResponse completed;
    completed.http_code = 500;
    // has_http_code marks the status as real. Without it, ToRestAnswer answers -1 with the error
    // message as body.
    completed.has_http_code = true;
    completed.setBody("boom");
    httpmgr::HttpResponse no_transfer;
    no_transfer.setErrorMessage("curl error: init faild");

    EXPECT_EQ(httpmgr::ToRestAnswer(completed).code, 500);
    EXPECT_EQ(httpmgr::ToRestAnswer(completed).body, "boom");
    EXPECT_EQ(httpmgr::ToRestAnswer(no_transfer).code, -1);
    EXPECT_EQ(httpmgr::ToRestAnswer(no_transfer).body, "curl error: init faild");
}

}  // namespace
