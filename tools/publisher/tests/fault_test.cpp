// Faults a test sets per path: each one seen by libcurl as a real client sees it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "publisher/test_server.h"
#include "publisher/testing/curl_fetch.h"

namespace publisher {
namespace {

using client::Fetch;
using Clock = std::chrono::steady_clock;

// Each test starts with a 100000-byte a.bin on the publisher and its URL. Faults go into the
// running server's FaultTable by path.
class FaultTest : public PublisherTest {
protected:
    void SetUp() override {
        PublisherTest::SetUp();
        data_ = PatternBytes(0, 100'000);
        publisher().Write("a.bin", data_);
        url_ = publisher().Url("/a.bin");
    }

    // Rules set here stay in force across requests until they are cleared or their times run out.
    FaultTable& faults() { return publisher()->faults(); }

    std::string data_;
    std::string url_;
};

TEST_F(FaultTest, CloseAfterBytesCutsTheConnectionMidBody) {
    struct Case {
        const char* name;
        Fault fault;
        std::string range;
        std::string expected;
    } cases[] = {
        {"whole file", {.close_after_bytes = 1234}, "", data_.substr(0, 1234)},
        {"range", {.close_after_bytes = 10}, "1000-", data_.substr(1000, 10)},
        {"chunked", {.close_after_bytes = 4321, .chunked = true}, "", data_.substr(0, 4321)},
        {"before any byte", {.close_after_bytes = 0}, "", ""},
    };
    // Set on the same path replaces the earlier rule, so each case runs with only its own fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        faults().Set("/a.bin", c.fault);
        auto got = Fetch(url_, {.range = c.range});
        // The status line and headers went out in full, then the connection closed before the
        // announced length or the final chunk. libcurl reports that as CURLE_PARTIAL_FILE, even
        // with zero body bytes.
        EXPECT_EQ(got.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(got.code);
        // A ranged answer stays 206; for "1000-" with a cut after 10 bytes, the body is
        // data_[1000..1009].
        EXPECT_EQ(got.status, c.range.empty() ? 200 : 206);
        // EXPECT_TRUE on == avoids printing up to 100000 bytes on failure; only the size is shown.
        EXPECT_TRUE(got.body == c.expected) << got.body.size() << " bytes";
    }
    faults().Clear("/a.bin");
    // After Clear the file is served whole again.
    EXPECT_TRUE(Fetch(url_).body == data_);
}

TEST_F(FaultTest, StatusRedirectAndRangeFaultsChangeTheAnswer) {
    faults().Set("/a.bin", {.status = 503, .status_body = "busy"});
    auto busy = Fetch(url_);
    EXPECT_EQ(busy.status, 503);
    // status_body replaces the file's bytes as the answer body.
    EXPECT_EQ(busy.body, "busy");

    faults().Set("/a.bin", {.ignore_range = true});
    auto whole = Fetch(url_, {.range = "0-9"});
    EXPECT_EQ(whole.status, 200);
    // With ignore_range, the 0-9 Range is ignored: the whole file comes back as 200 with no
    // Content-Range.
    EXPECT_EQ(whole.Header("Content-Range"), "");
    EXPECT_TRUE(whole.body == data_);

    // If-Range naming another version: the whole file, unless the server ignores If-Range.
    const std::vector<std::string> stale = {"If-Range: \"another-version\""};
    faults().Clear("/a.bin");
    // When If-Range doesn't match the current ETag, the Range is dropped and the whole file comes
    // back with 200.
    EXPECT_EQ(Fetch(url_, {.range = "0-9", .headers = stale}).status, 200);
    faults().Set("/a.bin", {.ignore_if_range = true});
    auto ranged = Fetch(url_, {.range = "0-9", .headers = stale});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, data_.substr(0, 10));

    faults().Set("/a.bin", {.accept_ranges_none = true});
    // HEAD is enough here, since the fault changes only the Accept-Ranges header.
    EXPECT_EQ(Fetch(url_, {.method = "HEAD"}).Header("Accept-Ranges"), "none");

    faults().Set("/a.bin", {.chunked = true});
    auto chunked = Fetch(url_, {.range = "10-19"});
    EXPECT_EQ(chunked.code, CURLE_OK);
    EXPECT_EQ(chunked.status, 206);
    EXPECT_EQ(chunked.Header("Transfer-Encoding"), "chunked");
    // Chunked encoding replaces Content-Length; curl decodes the chunks, so the body is still
    // bytes 10 to 19.
    EXPECT_EQ(chunked.Header("Content-Length"), "");
    EXPECT_EQ(chunked.body, data_.substr(10, 10));

    faults().Set("/a.bin", {.content_md5 = "not-a-digest"});
    // The Content-MD5 value is sent verbatim, whatever its form.
    EXPECT_EQ(Fetch(url_).Header("Content-MD5"), "not-a-digest");

    // A rule can name a path with no file behind it; /old.bin exists only as a redirect.
    faults().Set("/old.bin", {.redirect_to = "/a.bin", .redirect_status = 301});
    auto moved = Fetch(publisher().Url("/old.bin"));
    // Without follow, curl returns the 301 and its relative Location; with follow, /a.bin is
    // resolved against the same host.
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.Header("Location"), "/a.bin");
    auto followed = Fetch(publisher().Url("/old.bin"), {.follow = true});
    EXPECT_EQ(followed.status, 200);
    EXPECT_TRUE(followed.body == data_);
}

TEST_F(FaultTest, HeadCanDisagreeWithGet) {
    struct Case {
        Fault fault;
        long head_status;
        const char* head_length;
    } cases[] = {
        {{.head_length = 5}, 200, "5"},
        {{.head_length = -1}, 200, ""},
        {{.head_status = 403}, 403, "100000"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE shows the expected HEAD length, which is empty for the case that drops
        // Content-Length.
        SCOPED_TRACE(c.head_length);
        faults().Set("/a.bin", c.fault);
        auto head = Fetch(url_, {.method = "HEAD"});
        EXPECT_EQ(head.code, CURLE_OK);
        EXPECT_EQ(head.status, c.head_status);
        EXPECT_EQ(head.Header("Content-Length"), c.head_length);
        auto get = Fetch(url_);
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(get.Header("Content-Length"), "100000");
        EXPECT_TRUE(get.body == data_);
    }
}

// A server that serves only GET: HEAD gets the error alone, nothing of the file; GET, whole or ranged, is
// served under the same rule.
TEST_F(FaultTest, RefuseHeadAnswersHeadWithAnErrorAndServesGet) {
    struct Case {
        int status;
        const char* allow;
    } cases[] = {{405, "GET"}, {501, ""}, {403, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // refuse_head gives HEAD only the error status. Here an Allow of GET comes only with 405.
        faults().Set("/a.bin", {.refuse_head = c.status});
        auto head = Fetch(url_, {.method = "HEAD"});
        EXPECT_EQ(head.code, CURLE_OK);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.Header("Allow"), c.allow);
        // Nothing of the file (cpp-httplib puts its own "Accept-Ranges: bytes" on every HEAD answer).
        EXPECT_NE(head.Header("Content-Length"), "100000");
        EXPECT_EQ(head.Header("ETag"), "");
        EXPECT_EQ(head.Header("Last-Modified"), "");
        auto get = Fetch(url_);
        EXPECT_EQ(get.status, 200);
        EXPECT_TRUE(get.body == data_);
        auto first = Fetch(url_, {.range = "0-0"});
        EXPECT_EQ(first.status, 206);
        // Range 0-0 is the single first byte, so Content-Range reads bytes 0-0/100000.
        EXPECT_EQ(first.Header("Content-Range"), "bytes 0-0/100000");
        EXPECT_EQ(first.body, data_.substr(0, 1));
    }
}

// Validators as other servers send them: nginx's ETag of the time and size alone, which two files of one
// size and second share, and answers that carry none while HEAD tells them.
TEST_F(FaultTest, ValidatorFaultsShapeTheETagAndLastModified) {
    // b.bin has a.bin's size and, after the next line, its modification time. By default the two
    // ETags still differ.
    const auto other = publisher().Write("b.bin", PatternBytes(0, 100'000, 1));
    const auto time = std::filesystem::last_write_time(publisher().root() / "a.bin");
    std::filesystem::last_write_time(other, time);
    const std::string other_url = publisher().Url("/b.bin");
    EXPECT_NE(Fetch(url_, {.method = "HEAD"}).Header("ETag"),
              Fetch(other_url, {.method = "HEAD"}).Header("ETag"));

    faults().Set("*", {.time_size_etag = true});
    const auto a = Fetch(url_, {.method = "HEAD"});
    const auto b = Fetch(other_url, {.method = "HEAD"});
    // 100000 is 186a0 in hex, so the seven characters -186a0" must end the ETag.
    EXPECT_EQ(a.Header("ETag").find("-186a0\""), a.Header("ETag").size() - 7) << a.Header("ETag");
    EXPECT_EQ(a.Header("ETag"), b.Header("ETag"));
    EXPECT_EQ(a.Header("Last-Modified"), b.Header("Last-Modified"));
    // If-Range compares the ETag as sent: one file's range is served under the other's.
    const auto ranged = Fetch(other_url, {.range = "0-9", .headers = {"If-Range: " + a.Header("ETag")}});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, PatternBytes(0, 100'000, 1).substr(0, 10));

    // Limited to GET: HEAD still shows both validators, while the ranged GET answer carries
    // neither.
    faults().Set("/a.bin", {.method = "GET", .no_validators = true});
    const auto head = Fetch(url_, {.method = "HEAD"});
    EXPECT_NE(head.Header("ETag"), "");
    EXPECT_NE(head.Header("Last-Modified"), "");
    const auto part = Fetch(url_, {.range = "10-19"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Header("ETag"), "");
    EXPECT_EQ(part.Header("Last-Modified"), "");
    EXPECT_EQ(part.body, data_.substr(10, 10));
}

TEST_F(FaultTest, RulesPickByHostPathAndMethodAndRunOut) {
    // Only the first GET is cut: HEAD and later GETs are served.
    faults().Set("/a.bin", {.method = "GET", .times = 1, .close_after_bytes = 10});
    EXPECT_EQ(Fetch(url_, {.method = "HEAD"}).status, 200);
    EXPECT_EQ(Fetch(url_).body.size(), 10u);
    EXPECT_TRUE(Fetch(url_).body == data_);

    // Two failures, then the file.
    faults().Set("/a.bin", {.times = 2, .status = 500});
    EXPECT_EQ(Fetch(url_).status, 500);
    EXPECT_EQ(Fetch(url_).status, 500);
    EXPECT_EQ(Fetch(url_).status, 200);

    // An exact path wins over "*".
    publisher().Write("b.bin", "b");
    // "*" applies to every path that lacks an exact rule, so a.bin gets 502 while /b.bin's own
    // rule wins.
    faults().Set("*", {.status = 502});
    faults().Set("/b.bin", {.status = 404});
    EXPECT_EQ(Fetch(url_).status, 502);
    EXPECT_EQ(Fetch(publisher().Url("/b.bin")).status, 404);
    // ClearAll removes the "*" rule as well as the exact ones.
    faults().ClearAll();
    EXPECT_EQ(Fetch(publisher().Url("/b.bin")).body, "b");
}

TEST(HostFaultTest, AFaultForOneHostLeavesTheOthersAlone) {
    TestServer pub({.addresses = LoopbackHosts(2)});
    ASSERT_TRUE(pub.ok());
    pub.Write("a.bin", "payload");
    pub->faults().Set("/a.bin", {.status = 503}, "127.0.0.2");
    EXPECT_EQ(Fetch(pub.Url("/a.bin", 0)).body, "payload");
    EXPECT_EQ(Fetch(pub.Url("/a.bin", 1)).status, 503);

    // A redirect from one host to another, as a CDN might send.
    pub->faults().Set("/old.bin", {.redirect_to = pub.Url("/a.bin", 1)});
    // Removing the host-scoped fault lets the redirect target serve the payload; the path-only
    // /old.bin rule stays.
    pub->faults().Clear("/a.bin", "127.0.0.2");
    auto followed = Fetch(pub.Url("/old.bin", 0), {.follow = true});
    EXPECT_EQ(followed.body, "payload");
    // Shows that curl followed the absolute Location to the second host.
    EXPECT_EQ(followed.effective_url, pub.Url("/a.bin", 1));
    auto log = pub->log().ForPath("/a.bin");
    ASSERT_FALSE(log.empty());
    // The log records which host answered; the last /a.bin request came through 127.0.0.2.
    EXPECT_EQ(log.back().host, "127.0.0.2");
}

// Loose lower bounds only: a slow machine may take longer, never shorter.
TEST_F(FaultTest, ThrottleAndDelaySlowTheAnswerDown) {
    faults().Set("/a.bin", {.throttle_bytes_per_second = 100'000});
    auto start = Clock::now();
    // 50000 bytes at 100000 per second take about 500 ms; the 400 ms bound leaves room for timer
    // granularity.
    auto throttled = Fetch(url_, {.range = "0-49999"});  // 50 000 bytes at 100 000 per second
    EXPECT_TRUE(throttled.body == data_.substr(0, 50'000));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));

    // This rule replaces the throttle, so only the 300 ms delay applies.
    faults().Set("/a.bin", {.delay = std::chrono::milliseconds(300)});
    start = Clock::now();
    EXPECT_TRUE(Fetch(url_).body == data_);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace publisher
