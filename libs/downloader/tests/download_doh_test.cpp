// Name resolution through DNS-over-HTTPS endpoints when the system cannot resolve the download's host. The
// endpoints are routes of a local publisher over TLS, so nothing leaves the machine.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "publisher/pattern_file.h"
#include "publisher/test_server.h"
#include "run_support.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER {
namespace {

using testing_support::ErrorLines;
using testing_support::Outcome;

// A DNS answer to `query` (wire format) that gives 127.0.0.1 for an A question and no address for any other.
std::string AnswerLoopback(const std::string& query) {
    size_t at = 12;
    while (at < query.size() && query[at] != 0) {
        at += 1 + static_cast<unsigned char>(query[at]);
    }
    const size_t question_end = at + 5;  // the name's final zero, type and class
    if (query.size() < question_end) {
        return {};
    }
    const bool a_question = query[at + 1] == 0 && query[at + 2] == 1;
    std::string answer = query.substr(0, 2);           // id
    answer += std::string("\x81\x80\x00\x01\x00", 5);  // a response without error, one question
    answer += a_question ? '\x01' : '\x00';            // answers
    answer += std::string(4, '\0');                    // no authority or additional records
    answer += query.substr(12, question_end - 12);
    if (a_question) {
        // The question's name (pointer to offset 12), type A, class IN, 60 s, 4 bytes: 127.0.0.1.
        answer += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    }
    return answer;
}

class DohTest : public ::testing::Test {
protected:
    void SetUp() override {
        Downloader::GlobalInit();
        ASSERT_TRUE(doh_.ok());
        ASSERT_TRUE(files_.ok());
        files_.WritePattern("f.bin", kSize);
        doh_->routes().Add("POST", "/good", [](const publisher::Request& r) {
            return publisher::Response{200, "application/dns-message", AnswerLoopback(r.body), {}};
        });
        // Every other endpoint fails, which libcurl reports as a name it could not resolve.
        doh_->routes().Add("POST", "/bad*", [](const publisher::Request&) {
            return publisher::Response::Text("resolver down", 503);
        });
    }

    // The download's URL with a host name the system cannot resolve.
    std::string Url() { return "http://files.vantor.invalid:" + std::to_string(files_->port()) + "/f.bin"; }
    // The endpoints asked, in order, once per attempt.
    std::vector<std::string> Asked() {
        std::vector<std::string> paths;
        for (const auto& entry : doh_->log().Entries()) {
            if (paths.empty() || paths.back() != entry.path) {
                paths.push_back(entry.path);
            }
        }
        return paths;
    }

    static constexpr int64_t kSize = 200000;
    publisher::TestServer doh_{{.tls = true}};
    publisher::TestServer files_;
    testkit::TempDir dir_;
};

TEST_F(DohTest, TheSizeRequestMovesThroughTheEndpointsUntilOneResolves) {
    Downloader d;
    ErrorLines errors;
    errors.Attach(d);
    d.setFetchFileInfoRetryTimes(3);
    d.setSlicePolicy(FIXED_SLICE_COUNT, 2);
    d.setThreadNum(2);
    d.setCAPath(doh_.ca_file());
    d.setDohUrlList({doh_.Url("/bad0"), doh_.Url("/good")});
    const std::string target = dir_.Sub("f.bin");
    EXPECT_EQ(Outcome(d.start(Url(), target, {}, {}, {})), SUCCESSED) << errors.All();
    EXPECT_TRUE(publisher::IsPatternFile(target, kSize));
    // The first attempt used the system's resolver, the second the first endpoint, the third the second;
    // the slices kept the endpoint that worked.
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/bad0", "/good"}));
    EXPECT_TRUE(errors.Has("use doh domain: " + doh_.Url("/good")));
    const auto gets = files_->log().ForPath("/f.bin");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets.back().Header("Host"), "files.vantor.invalid:" + std::to_string(files_->port()));
}

TEST_F(DohTest, EveryAttemptFailingGivesFetchFileInfoFailed) {
    struct Case {
        const char* what;
        std::vector<std::string> endpoints;
        bool with_ca;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        // Retries 3: four attempts, the first with the system's resolver, then endpoints 0, 1 and 2.
        {"endpoints down", {"/bad0", "/bad1", "/bad2"}, true, {"/bad0", "/bad1", "/bad2"}},
        // The endpoints' certificates are checked too: without the CA even the good one is refused, before
        // any request reaches it.
        {"endpoint not trusted", {"/good"}, false, {}},
    };
    for (const Case& c : cases) {
        doh_->log().Clear();
        Downloader d;
        ErrorLines errors;
        errors.Attach(d);
        d.setFetchFileInfoRetryTimes(3);
        if (c.with_ca) {
            d.setCAPath(doh_.ca_file());
        }
        std::vector<std::string> urls;
        for (const auto& path : c.endpoints) {
            urls.push_back(doh_.Url(path));
        }
        d.setDohUrlList(urls);
        EXPECT_EQ(Outcome(d.start(Url(), dir_.Sub("f.bin"), {}, {}, {})), FETCH_FILE_INFO_FAILED) << c.what;
        EXPECT_EQ(Asked(), c.asked) << c.what;
        EXPECT_TRUE(errors.Has("curl_easy_perform failed, CURLcode: 6.")) << c.what;
        EXPECT_EQ(files_->log().Count("/f.bin"), 0u) << c.what;
    }
}

TEST_F(DohTest, ASingleStreamRetriesThroughTheEndpoints) {
    Downloader d;
    ErrorLines errors;
    errors.Attach(d);
    d.setSlicePolicy(SINGLE_STREAM, 1);
    d.setCAPath(doh_.ca_file());
    d.setDohUrlList({doh_.Url("/bad0"), doh_.Url("/good")});
    const std::string target = dir_.Sub("f.bin");
    EXPECT_EQ(Outcome(d.start(Url(), target, {}, {}, {})), SUCCESSED) << errors.All();
    EXPECT_TRUE(publisher::IsPatternFile(target, kSize));
    EXPECT_EQ(Asked(), (std::vector<std::string>{"/bad0", "/good"}));

    // No endpoint that works: the stream gives up with its own code once the list is used up.
    Downloader none;
    none.setSlicePolicy(SINGLE_STREAM, 1);
    none.setCAPath(doh_.ca_file());
    none.setDohUrlList({doh_.Url("/bad0")});
    ErrorLines failures;
    failures.Attach(none);
    EXPECT_EQ(Outcome(none.start(Url(), dir_.Sub("g.bin"), {}, {}, {})), HOST_UNRESOLVED);
    // A transfer of the run (not the size request) names libcurl's code and its text.
    EXPECT_TRUE(failures.Has("[downloader] entry handler curl code = 6, " +
                             std::string(curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST))))
        << failures.All();
}

}  // namespace
}  // namespace DOWNLOADER
