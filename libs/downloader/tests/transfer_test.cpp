// What a transfer's end means, and the redirect rules every transfer of a run follows.

#include "transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "publisher/test_server.h"
#include "run_support.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER {
namespace {

using testing_support::ErrorLines;
using testing_support::Exists;
using testing_support::Outcome;

// DecideTransferEnd turns a transfer's kind and outcome into the next step and the result to
// report. The cases pin down every branch the run relies on.
TEST(DecideTransferEndTest, EveryEndHasOneMeaning) {
    using K = TransferKind;
    using S = NextStep;
    struct Case {
        const char* what;
        TransferKind kind;
        TransferOutcome outcome;
        NextStep step;
        Result result;
    };
    // For size requests, 200 and 350 both count as answered. A 404 is retried while attempt is
    // below retries. An unresolved host moves to the next doh_hosts entry when there is one, or
    // else retries. A refused redirect or too many redirects fails at once, even with 5 retries
    // left.
    const Case cases[] = {
        {"size request answered", K::kSizeRequest, {.code = CURLE_OK, .status = 200}, S::kDone, SUCCESSED},
        {"size request over FTP-like 350",
         K::kSizeRequest,
         {.code = CURLE_OK, .status = 350},
         S::kDone,
         SUCCESSED},
        {"size request 404, attempts left",
         K::kSizeRequest,
         {.code = CURLE_OK, .status = 404, .retries = 1},
         S::kRetry,
         FETCH_FILE_INFO_FAILED},
        {"size request 404, none left",
         K::kSizeRequest,
         {.code = CURLE_OK, .status = 404, .attempt = 1, .retries = 1},
         S::kFail,
         FETCH_FILE_INFO_FAILED},
        {"size request unresolved, endpoints",
         K::kSizeRequest,
         {.code = CURLE_COULDNT_RESOLVE_HOST, .retries = 2, .doh_hosts = 1},
         S::kNextDohHost,
         FETCH_FILE_INFO_FAILED},
        {"size request unresolved, no endpoint",
         K::kSizeRequest,
         {.code = CURLE_COULDNT_RESOLVE_HOST, .retries = 2},
         S::kRetry,
         FETCH_FILE_INFO_FAILED},
        {"size request redirect refused",
         K::kSizeRequest,
         {.code = CURLE_UNSUPPORTED_PROTOCOL, .retries = 5},
         S::kFail,
         FETCH_FILE_INFO_FAILED},
        {"size request too many redirects",
         K::kSizeRequest,
         {.code = CURLE_TOO_MANY_REDIRECTS, .retries = 5},
         S::kFail,
         FETCH_FILE_INFO_FAILED},
        {"slice ended well", K::kSlice, {.code = CURLE_OK}, S::kDone, SUCCESSED},
        {"slice cut", K::kSlice, {.code = CURLE_PARTIAL_FILE}, S::kFail, SLICE_DOWNLOAD_FAILED},
        {"slice redirect refused",
         K::kSlice,
         {.code = CURLE_UNSUPPORTED_PROTOCOL},
         S::kFail,
         SLICE_DOWNLOAD_FAILED},
        {"stream unresolved, endpoint left",
         K::kSingleStream,
         {.code = CURLE_COULDNT_RESOLVE_HOST, .doh_hosts = 2, .doh_tried = 1},
         S::kNextDohHost,
         HOST_UNRESOLVED},
        {"stream unresolved, endpoints used up",
         K::kSingleStream,
         {.code = CURLE_COULDNT_RESOLVE_HOST, .doh_hosts = 2, .doh_tried = 2},
         S::kFail,
         HOST_UNRESOLVED},
        {"stream 404",
         K::kSingleStream,
         {.code = CURLE_HTTP_RETURNED_ERROR},
         S::kFail,
         SLICE_DOWNLOAD_FAILED},
        {"stream redirect refused",
         K::kSingleStream,
         {.code = CURLE_UNSUPPORTED_PROTOCOL, .doh_hosts = 2},
         S::kFail,
         SLICE_DOWNLOAD_FAILED},
    };
    for (const Case& c : cases) {
        const TransferEnd end = DecideTransferEnd(c.kind, c.outcome);
        EXPECT_EQ(end.step, c.step) << c.what;
        EXPECT_EQ(end.result, c.result) << c.what;
    }
}

// Each test starts with GlobalInit, before any Downloader is made.
class RedirectRulesTest : public ::testing::Test {
protected:
    void SetUp() override { Downloader::GlobalInit(); }
};

// An empty method makes the server redirect every request, which is how the single-stream case is
// covered.
TEST_F(RedirectRulesTest, ARedirectToAnotherSchemeOrInALoopEndsTheRunAtOnce) {
    struct Case {
        const char* what;
        SlicePolicy policy;
        std::string method;  // the requests that are redirected
        std::string to;
        Result expected;
        const char* logged;
    };
    const Case cases[] = {
        {"size request to file:", FIXED_SLICE_COUNT, "HEAD", "file:///etc/hostname", FETCH_FILE_INFO_FAILED,
         "redirect to file: refused"},
        {"slices to file:", FIXED_SLICE_COUNT, "GET", "file:///etc/hostname", SLICE_DOWNLOAD_FAILED,
         "redirect to file: refused"},
        {"single stream to file:", SINGLE_STREAM, "", "file:///etc/hostname", SLICE_DOWNLOAD_FAILED,
         "redirect to file: refused"},
        {"size request in a loop", FIXED_SLICE_COUNT, "HEAD", "/f.bin", FETCH_FILE_INFO_FAILED,
         "more than 5 redirects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        publisher::TestServer pub;
        ASSERT_TRUE(pub.ok());
        pub.WritePattern("f.bin", 100000);
        // The server answers the matching requests for /f.bin with a redirect to the case's
        // target.
        pub->faults().Set("/f.bin", {.method = c.method, .redirect_to = c.to});
        testkit::TempDir dir;
        const std::string target = dir.Sub("f.bin");
        Downloader d;
        ErrorLines errors;
        errors.Attach(d);
        d.setSlicePolicy(c.policy, 2);
        // Retries are allowed, so the HEAD count below shows that a refused redirect is never
        // retried.
        d.setFetchFileInfoRetryTimes(3);
        EXPECT_EQ(Outcome(d.start(pub.Url("/f.bin"), target, {}, {}, {})), c.expected) << errors.All();
        EXPECT_TRUE(errors.Has(c.logged)) << errors.All();
        // A failed run leaves no file at the target path.
        EXPECT_FALSE(Exists(target));
        if (c.method == "HEAD") {
            // Refused at the first attempt: asking again would meet the same refusal.
            size_t heads = 0;
            for (const auto& entry : pub->log().ForPath("/f.bin")) {
                heads += entry.method == "HEAD" ? 1 : 0;
            }
            // A redirect to file: is refused after one HEAD. The loop back to /f.bin is followed 5
            // times before the run gives up, which makes 1 + 5 = 6 HEAD requests in all.
            EXPECT_EQ(heads, c.to == "/f.bin" ? 6u : 1u);
        }
    }
}

// A TLS server redirects to a plain-HTTP server holding the same file. The plain server logging no
// request for /f.bin shows the redirect was refused before anything was fetched from it.
TEST_F(RedirectRulesTest, AnHttpsDownloadNeverFollowsARedirectToHttp) {
    publisher::TestServer plain;
    ASSERT_TRUE(plain.ok());
    plain.WritePattern("f.bin", 100000);
    publisher::TestServer secure({.tls = true});
    ASSERT_TRUE(secure.ok());
    secure.WritePattern("f.bin", 100000);
    // The redirect is placed on the size request and on the GET for both slice policies.
    for (const std::string method : {"HEAD", "GET"}) {
        for (const SlicePolicy policy : {FIXED_SLICE_COUNT, SINGLE_STREAM}) {
            if (method == "HEAD" && policy == SINGLE_STREAM) {
                continue;  // a single stream makes no size request
            }
            SCOPED_TRACE(method + " " + std::to_string(policy));
            // The fault set in the previous loop pass is cleared first, so only this pass's method
            // is redirected.
            secure->faults().Clear("/f.bin");
            secure->faults().Set("/f.bin", {.method = method, .redirect_to = plain.Url("/f.bin")});
            testkit::TempDir dir;
            const std::string target = dir.Sub("f.bin");
            Downloader d;
            ErrorLines errors;
            errors.Attach(d);
            // The test server's CA file lets the TLS connection be verified.
            d.setCAPath(secure.ca_file());
            d.setSlicePolicy(policy, 2);
            // A HEAD redirect fails the size request, and a GET redirect fails the download.
            const Result expected = method == "HEAD" ? FETCH_FILE_INFO_FAILED : SLICE_DOWNLOAD_FAILED;
            EXPECT_EQ(Outcome(d.start(secure.Url("/f.bin"), target, {}, {}, {})), expected) << errors.All();
            EXPECT_TRUE(errors.Has("redirect from https to http refused")) << errors.All();
            EXPECT_EQ(plain->log().Count("/f.bin"), 0u);
            EXPECT_FALSE(Exists(target));
        }
    }
}

}  // namespace
}  // namespace DOWNLOADER
