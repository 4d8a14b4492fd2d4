// Downloads against servers that behave as real ones do, not as ours usually does: servers that answer a
// range with the whole file, compress what they send when asked, hold another version of the file from one
// request to the next, answer a range of another version despite If-Range, serve the same file from other
// hosts under other validators, send no validators with their ranges or none at all, give other files of the
// same size and time the same validators (nginx), refuse HEAD, and runs paused for longer than their time
// limit. Each run ends with the exact file or a clear failure, and a second run after a cut always finishes
// (or, when its digest catches a file of two versions, the third).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "downloader_private.h"
#include "file_digest.h"
#include "publisher/pattern_file.h"
#include "publisher/test_server.h"
#include "run_support.h"
#include "test_support.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "tqn/clock.h"

namespace DOWNLOADER {
namespace {

using publisher::Fault;
using publisher::IsPatternFile;
using testing_support::ErrorLines;
using testing_support::Exists;
using testing_support::Outcome;
using testing_support::ReadIndex;
using testing_support::Watch;

constexpr int64_t kSize = 600000;
// The served file's pattern; the other version the server may hold has another seed.
constexpr uint32_t kCurrent = 7;
constexpr uint32_t kOther = 8;

class ServerQuirksTest : public ::testing::Test {
protected:
    void SetUp() override { Downloader::GlobalInit(); }
};

struct QuirkCase {
    const char* name;
    // Faults of the first run (on "/f.bin"); "/old.bin" holds the other version of the file.
    std::function<void(publisher::FaultTable&)> first;
    // Faults of the second run, after the first run's faults are cleared.
    std::function<void(publisher::FaultTable&)> second = nullptr;
    int slices;  // FIXED_SLICE_COUNT, as many connections
    Result first_result;
    // The second run asks this host of the server (1: 127.0.0.2, where a rule may serve another copy).
    size_t second_host = 0;
    // Both runs check the current file's MD5.
    bool md5 = false;
    // Done to what the first run left beside the target (its path given) before the second run.
    std::function<void(const std::string&)> between = nullptr;
    // Whether the second run's first request continues the first run's part (asks from past byte 0).
    std::optional<bool> resumes = std::nullopt;
    // The path the second run asks ("/copy.bin" holds the current file too).
    const char* second_path = "/f.bin";
    // The second run's result; when it is not SUCCESSED a third run must finish.
    Result second_result = SUCCESSED;
};

// A server that sends neither ETag nor Last-Modified (nginx with `etag off` and no Last-Modified) holding
// the file `held` at "/f.bin", itself or behind a redirect from "/f.bin" to "/r.bin". With `cut_after` >= 0
// the first GET is cut after that many body bytes.
std::function<void(publisher::FaultTable&)> WithoutValidators(const char* held, bool redirected,
                                                              int64_t cut_after = -1) {
    return [=](publisher::FaultTable& f) {
        const char* served = redirected ? "/r.bin" : "/f.bin";
        if (redirected) {
            f.Set("/f.bin", {.redirect_to = served});
        }
        f.Set(served, {.serve_path = held, .no_validators = true});
        if (cut_after >= 0) {
            f.Set(served, {.method = "GET",
                           .times = 1,
                           .close_after_bytes = cut_after,
                           .serve_path = held,
                           .no_validators = true});
        }
    };
}

// An index as one written before the validators were kept.
void DropValidators(const std::string& target) {
    ResumeIndex index = ReadIndex(target);
    ASSERT_FALSE(index.etag.empty());
    index.etag.clear();
    index.last_modified.clear();
    ASSERT_TRUE(WriteResumeIndexFile(target + ".dlindex", index));
}

// Each case: a first run (mostly cut part-way), then a second run of the same downloader; the second ends
// with exactly the current file (or the third, after the second's digest caught a file of two versions), and
// nothing is left beside it.
void RunQuirkCases(const std::vector<QuirkCase>& cases) {
    for (const QuirkCase& c : cases) {
        SCOPED_TRACE(c.name);
        publisher::TestServer pub({.addresses = publisher::LoopbackHosts(2)});
        ASSERT_TRUE(pub.ok());
        const auto served = pub.WritePattern("f.bin", kSize, kCurrent);
        // Written in one second, as files of one upload are: validators of the time and size alone agree.
        const auto time = std::filesystem::last_write_time(served);
        std::filesystem::last_write_time(pub.WritePattern("copy.bin", kSize, kCurrent), time);
        std::filesystem::last_write_time(pub.WritePattern("old.bin", kSize, kOther), time);
        testkit::TempDir dir;
        const std::string target = dir.Sub("out/f.bin");
        Downloader d;
        ErrorLines errors;
        errors.Attach(d);
        ASSERT_EQ(d.setSlicePolicy(FIXED_SLICE_COUNT, c.slices), SUCCESSED);
        ASSERT_EQ(d.setThreadNum(c.slices), SUCCESSED);
        if (c.md5) {
            std::string md5;
            ASSERT_EQ(CalcFileMd5(served.string(), nullptr, md5), SUCCESSED);
            ASSERT_EQ(d.setHashVerifyPolicy(ALWAYS_VERIFY, MD5, md5), SUCCESSED);
        }
        if (c.first) {
            c.first(pub->faults());
        }
        const Result first = Outcome(d.start(pub.Url("/f.bin"), target, {}, {}, {}));
        EXPECT_EQ(first, c.first_result) << errors.All();
        if (first == SUCCESSED) {
            EXPECT_TRUE(IsPatternFile(target, kSize, kCurrent)) << errors.All();
        } else {
            EXPECT_FALSE(Exists(target));
        }
        for (const auto& entry : pub->log().Entries()) {
            EXPECT_EQ(entry.Header("Accept-Encoding"), "identity") << entry.method << " " << entry.path;
        }

        pub->faults().ClearAll();
        if (c.second) {
            c.second(pub->faults());
        }
        if (c.between) {
            c.between(target);
        }
        const size_t before = pub->log().Entries().size();
        const std::string second_url = pub.Url(c.second_path, c.second_host);
        EXPECT_EQ(Outcome(d.start(second_url, target, {}, {}, {})), c.second_result) << errors.All();
        const std::vector<publisher::Request> entries = pub->log().Entries();
        const std::vector<publisher::Request> second_run(
            entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end());
        if (c.second_result != SUCCESSED) {
            // The digest caught a file of two versions: none of it stays, and the next run takes it whole.
            EXPECT_FALSE(Exists(target));
            EXPECT_FALSE(Exists(target + ".tmp"));
            EXPECT_FALSE(Exists(target + ".dlindex"));
            EXPECT_EQ(Outcome(d.start(second_url, target, {}, {}, {})), SUCCESSED) << errors.All();
        }
        EXPECT_TRUE(IsPatternFile(target, kSize, kCurrent)) << errors.All();
        EXPECT_FALSE(Exists(target + ".tmp"));
        EXPECT_FALSE(Exists(target + ".dlindex"));
        if (c.resumes) {
            // A continued part asks only for the rest: no range of the second run starts at byte 0. A part
            // not continued is asked again from byte 0 first.
            std::vector<std::string> ranges;  // of the second run's GETs, in order
            for (const publisher::Request& r : second_run) {
                if (r.method == "GET") {
                    ranges.push_back(r.Range());
                }
            }
            ASSERT_FALSE(ranges.empty());
            const auto from_start = [](const std::string& range) {
                return range.empty() || range.rfind("bytes=0-", 0) == 0;
            };
            if (*c.resumes) {
                EXPECT_TRUE(std::none_of(ranges.begin(), ranges.end(), from_start))
                    << testing::PrintToString(ranges);
            } else {
                EXPECT_TRUE(from_start(ranges.front())) << testing::PrintToString(ranges);
            }
        }
    }
}

TEST_F(ServerQuirksTest, EveryRunEndsWithTheExactFileOrAClearFailureAndTheNextRunFinishes) {
    const Fault cut{.method = "GET", .times = 1, .close_after_bytes = 150000};
    const std::vector<QuirkCase> cases = {
        // A server that ignores Range: the resume's range is answered with the whole file, from byte 0.
        {"ignores Range, cut, resumed", [&](publisher::FaultTable& f) { f.Set("/f.bin", cut); },
         [](publisher::FaultTable& f) { f.Set("/f.bin", {.ignore_range = true}); }, 1, SLICE_DOWNLOAD_FAILED},
        // Several slices planned, yet the server answers every range with 200: one stream finishes.
        {"ignores Range, planned in slices",
         [](publisher::FaultTable& f) { f.Set("/f.bin", {.ignore_range = true}); }, nullptr, 4, SUCCESSED},
        {"ignores Range, planned in slices, cut, resumed",
         [&](publisher::FaultTable& f) {
             f.Set("/f.bin", {.method = "GET", .times = 1, .close_after_bytes = 40000});
         },
         [](publisher::FaultTable& f) { f.Set("/f.bin", {.ignore_range = true}); }, 4, SLICE_DOWNLOAD_FAILED},
        // A compressing server (nginx with gzip on for the type): asked for no coding, it sends the file.
        {"compresses when asked, cut, resumed",
         [&](publisher::FaultTable& f) {
             Fault gzip_cut = cut;
             gzip_cut.close_after_bytes = 40000;
             gzip_cut.gzip_when_asked = true;
             f.Set("/f.bin", gzip_cut);
             f.Set("/f.bin", {.method = "HEAD", .gzip_when_asked = true});
         },
         [](publisher::FaultTable& f) { f.Set("/f.bin", {.gzip_when_asked = true}); }, 4,
         SLICE_DOWNLOAD_FAILED},
        // The file changed on the server between the runs, with the same size: nothing of the old version
        // may be kept.
        {"file changed between the runs",
         [&](publisher::FaultTable& f) {
             Fault old = cut;
             old.serve_path = "/old.bin";
             f.Set("/f.bin", old);
             f.Set("/f.bin", {.method = "HEAD", .serve_path = "/old.bin"});
         },
         nullptr, 1, SLICE_DOWNLOAD_FAILED},
        // The file changed within the run, after its first range: the later ranges ask If-Range, get the
        // whole new file, and the run takes that instead of joining two versions.
        {"file changed within the run",
         [](publisher::FaultTable& f) {
             f.Set("/f.bin", {.method = "HEAD", .times = 1, .serve_path = "/old.bin"});
             f.Set("/f.bin", {.method = "GET", .times = 1, .serve_path = "/old.bin"});
         },
         nullptr, 4, SUCCESSED},
        // The same, from a server that ignores If-Range: the later ranges are 206s of the new file, under its
        // validators; the run refuses them and takes the whole new file.
        {"file changed within the run, If-Range ignored",
         [](publisher::FaultTable& f) {
             f.Set("/f.bin", {.method = "HEAD", .times = 1, .serve_path = "/old.bin"});
             f.Set("/f.bin", {.method = "GET", .times = 1, .serve_path = "/old.bin"});
             f.Set("/f.bin", {.ignore_if_range = true});
         },
         nullptr, 4, SUCCESSED},
        // The file changed between the runs, the size answer still tells the old version (a stale cache)
        // and the server ignores If-Range: the resumed range is of the new file and must not be joined.
        {"file changed between the runs, stale size answer, If-Range ignored",
         [&](publisher::FaultTable& f) {
             Fault old = cut;
             old.serve_path = "/old.bin";
             f.Set("/f.bin", old);
             f.Set("/f.bin", {.method = "HEAD", .serve_path = "/old.bin"});
         },
         [](publisher::FaultTable& f) {
             f.Set("/f.bin", {.method = "HEAD", .serve_path = "/old.bin"});
             f.Set("/f.bin", {.method = "GET", .ignore_if_range = true});
         },
         1, SLICE_DOWNLOAD_FAILED},
        // The same, from a server that sends no validators with its ranges: a range that does not show the
        // version the size answer told cannot be joined to it.
        {"file changed between the runs, stale size answer, If-Range ignored, ranges without validators",
         [&](publisher::FaultTable& f) {
             Fault old = cut;
             old.serve_path = "/old.bin";
             f.Set("/f.bin", old);
             f.Set("/f.bin", {.method = "HEAD", .serve_path = "/old.bin"});
         },
         [](publisher::FaultTable& f) {
             f.Set("/f.bin", {.method = "HEAD", .serve_path = "/old.bin"});
             f.Set("/f.bin", {.method = "GET", .ignore_if_range = true, .no_validators = true});
         },
         1, SLICE_DOWNLOAD_FAILED},
        {"file changed within the run, If-Range ignored, ranges without validators",
         [](publisher::FaultTable& f) {
             f.Set("/f.bin", {.method = "HEAD", .times = 1, .serve_path = "/old.bin"});
             f.Set("/f.bin", {.method = "GET", .times = 1, .serve_path = "/old.bin"});
             f.Set("/f.bin", {.ignore_if_range = true, .no_validators = true});
         },
         nullptr, 4, SUCCESSED},
        // With the MD5 to check the result, a range without validators is continued.
        {.name = "cut, resumed from ranges without validators, MD5 checked",
         .first = [&](publisher::FaultTable& f) { f.Set("/f.bin", cut); },
         .second =
             [](publisher::FaultTable& f) { f.Set("/f.bin", {.method = "GET", .no_validators = true}); },
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .resumes = true},
        // Validators name versions of one URL: nginx's ETag of the time and size is the same for another file
        // of the same size and second, so a part cut on one path is not continued from another path of the
        // server on their word; with the MD5 to check the result it is.
        {.name = "cut, another path of the same server with the same nginx ETag, no digest",
         .first =
             [&](publisher::FaultTable& f) {
                 Fault old = cut;
                 old.serve_path = "/old.bin";
                 old.time_size_etag = true;
                 f.Set("/f.bin", old);
                 f.Set("/f.bin", {.method = "HEAD", .serve_path = "/old.bin", .time_size_etag = true});
             },
         .second = [](publisher::FaultTable& f) { f.Set("*", {.time_size_etag = true}); },
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .resumes = false,
         .second_path = "/copy.bin"},
        {.name = "cut, resumed on another path of the same server with the same nginx ETag, MD5 checked",
         .first =
             [&](publisher::FaultTable& f) {
                 Fault nginx = cut;
                 nginx.time_size_etag = true;
                 f.Set("/f.bin", nginx);
                 f.Set("/f.bin", {.method = "HEAD", .time_size_etag = true});
             },
         .second = [](publisher::FaultTable& f) { f.Set("*", {.time_size_etag = true}); },
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .resumes = true,
         .second_path = "/copy.bin"},
        {.name = "cut, resumed on the same host",
         .first = [&](publisher::FaultTable& f) { f.Set("/f.bin", cut); },
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .resumes = true},
        // Another host serves the same bytes from its own copy, under other validators (as two nginx hosts
        // do): they are not compared with the first host's; with the MD5 to check the result the part is
        // continued there, without it nothing tells the version and the file starts afresh.
        {.name = "cut, resumed on another host with its own copy, MD5 checked",
         .first = [&](publisher::FaultTable& f) { f.Set("/f.bin", cut); },
         .second =
             [](publisher::FaultTable& f) { f.Set("/f.bin", {.serve_path = "/copy.bin"}, "127.0.0.2"); },
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .second_host = 1,
         .md5 = true,
         .resumes = true},
        {.name = "cut, another host with its own copy, no digest",
         .first = [&](publisher::FaultTable& f) { f.Set("/f.bin", cut); },
         .second =
             [](publisher::FaultTable& f) { f.Set("/f.bin", {.serve_path = "/copy.bin"}, "127.0.0.2"); },
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .second_host = 1,
         .resumes = false},
        // An index written before the validators were kept, against a server that sends them: continued on
        // its size only when the MD5 checks the result.
        {.name = "index without validators, file changed between the runs, no digest",
         .first =
             [&](publisher::FaultTable& f) {
                 Fault old = cut;
                 old.serve_path = "/old.bin";
                 f.Set("/f.bin", old);
                 f.Set("/f.bin", {.method = "HEAD", .serve_path = "/old.bin"});
             },
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .between = DropValidators,
         .resumes = false},
        {.name = "index without validators, MD5 checked",
         .first = [&](publisher::FaultTable& f) { f.Set("/f.bin", cut); },
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .between = DropValidators,
         .resumes = true},
    };
    RunQuirkCases(cases);
}

// A server that sends no validators at all (first run and second): nothing tells the version of the part by
// more than its size, and a file replaced by another of the same size has that too. Without a digest the part
// is dropped and the file taken whole from byte 0, on one slice or several, directly or behind a redirect;
// with the MD5 to check the result the part is continued, asking only for the rest, and a file of two
// versions fails its check instead of being taken.
TEST_F(ServerQuirksTest, APartFromAServerWithoutValidatorsIsContinuedOnlyUnderADigest) {
    const std::vector<QuirkCase> cases = {
        {.name = "cut, no digest",
         .first = WithoutValidators("/f.bin", false, 150000),
         .second = WithoutValidators("/f.bin", false),
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .resumes = false},
        {.name = "cut, replaced by a file of the same size, no digest",
         .first = WithoutValidators("/old.bin", false, 150000),
         .second = WithoutValidators("/f.bin", false),
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .resumes = false},
        {.name = "redirected, cut, replaced by a file of the same size, no digest",
         .first = WithoutValidators("/old.bin", true, 150000),
         .second = WithoutValidators("/f.bin", true),
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .resumes = false},
        {.name = "in slices, cut, replaced by a file of the same size, no digest",
         .first = WithoutValidators("/old.bin", false, 40000),
         .second = WithoutValidators("/f.bin", false),
         .slices = 4,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .resumes = false},
        {.name = "redirected, in slices, cut, replaced by a file of the same size, no digest",
         .first = WithoutValidators("/old.bin", true, 40000),
         .second = WithoutValidators("/f.bin", true),
         .slices = 4,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .resumes = false},
        {.name = "cut, MD5 checked",
         .first = WithoutValidators("/f.bin", false, 150000),
         .second = WithoutValidators("/f.bin", false),
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .resumes = true},
        {.name = "redirected, cut, MD5 checked",
         .first = WithoutValidators("/f.bin", true, 150000),
         .second = WithoutValidators("/f.bin", true),
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .resumes = true},
        {.name = "in slices, cut, MD5 checked",
         .first = WithoutValidators("/f.bin", false, 40000),
         .second = WithoutValidators("/f.bin", false),
         .slices = 4,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .resumes = true},
        {.name = "redirected, in slices, cut, MD5 checked",
         .first = WithoutValidators("/f.bin", true, 40000),
         .second = WithoutValidators("/f.bin", true),
         .slices = 4,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .resumes = true},
        {.name = "cut, replaced by a file of the same size, MD5 checked",
         .first = WithoutValidators("/old.bin", false, 150000),
         .second = WithoutValidators("/f.bin", false),
         .slices = 1,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .resumes = true,
         .second_result = HASH_VERIFY_NOT_PASS},
        {.name = "redirected, in slices, cut, replaced by a file of the same size, MD5 checked",
         .first = WithoutValidators("/old.bin", true, 40000),
         .second = WithoutValidators("/f.bin", true),
         .slices = 4,
         .first_result = SLICE_DOWNLOAD_FAILED,
         .md5 = true,
         .resumes = true,
         .second_result = HASH_VERIFY_NOT_PASS},
    };
    RunQuirkCases(cases);
}

// Servers that serve only GET (405, 501) and stores of signed URLs (403 to a HEAD the signature does not
// cover): the run learns the size from a GET of the first byte and downloads the file, in slices when that
// answer shows ranges, once from byte 0 when the server answers it with the whole file, whose body it then
// cuts off after the headers. Never is the body fetched twice.
TEST_F(ServerQuirksTest, AServerThatRefusesHeadIsAskedForTheFirstByte) {
    constexpr int64_t kLarge = 16 << 20;  // far more than the socket buffers hold
    struct Case {
        const char* name;
        std::function<void(publisher::FaultTable&)> faults;
        int64_t size;
        const char* probed;  // the path of the refused HEAD and of the first-byte GET
        bool sliced;         // ranges beyond the first slice were asked
        Result result;
        std::vector<std::string> methods;  // the first requests' methods and statuses
    };
    const std::vector<Case> cases = {
        {"405, ranges served",
         [](publisher::FaultTable& f) { f.Set("/f.bin", {.refuse_head = 405}); },
         kLarge,
         "/f.bin",
         true,
         SUCCESSED,
         {"HEAD 405", "GET 206"}},
        {"501, the whole file for the first byte",
         [](publisher::FaultTable& f) { f.Set("/f.bin", {.ignore_range = true, .refuse_head = 501}); },
         kLarge,
         "/f.bin",
         false,
         SUCCESSED,
         {"HEAD 501", "GET 200", "GET 200"}},
        {"403 from a signed URL behind a redirect",
         [](publisher::FaultTable& f) {
             f.Set("/f.bin", {.redirect_to = "/signed.bin"});
             f.Set("/signed.bin", {.refuse_head = 403});
         },
         kLarge,
         "/signed.bin",
         true,
         SUCCESSED,
         {"HEAD 302", "HEAD 403", "GET 302", "GET 206"}},
        {"405, an empty file",
         [](publisher::FaultTable& f) { f.Set("/f.bin", {.refuse_head = 405}); },
         0,
         "/f.bin",
         false,
         SUCCESSED,
         {"HEAD 405", "GET 416"}},
        {"405, and GET refused too",
         [](publisher::FaultTable& f) {
             f.Set("/f.bin", {.method = "HEAD", .refuse_head = 405});
             f.Set("/f.bin", {.method = "GET", .status = 403});
         },
         kLarge,
         "/f.bin",
         false,
         FETCH_FILE_INFO_FAILED,
         {"HEAD 405", "GET 403", "HEAD 405", "GET 403"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publisher::TestServer pub;
        ASSERT_TRUE(pub.ok());
        pub.WritePattern("f.bin", static_cast<uint64_t>(c.size), kCurrent);
        pub.WritePattern("signed.bin", static_cast<uint64_t>(c.size), kCurrent);
        c.faults(pub->faults());
        testkit::TempDir dir;
        const std::string target = dir.Sub("out/f.bin");
        Downloader d;
        ErrorLines errors;
        errors.Attach(d);
        ASSERT_EQ(d.setSlicePolicy(FIXED_SLICE_COUNT, 4), SUCCESSED);
        ASSERT_EQ(d.setThreadNum(4), SUCCESSED);
        EXPECT_EQ(Outcome(d.start(pub.Url("/f.bin"), target, {}, {}, {})), c.result) << errors.All();
        if (c.result == SUCCESSED) {
            EXPECT_TRUE(IsPatternFile(target, static_cast<uint64_t>(c.size), kCurrent)) << errors.All();
        } else {
            EXPECT_FALSE(Exists(target));
        }
        EXPECT_FALSE(Exists(target + ".tmp"));
        EXPECT_FALSE(Exists(target + ".dlindex"));

        const std::vector<publisher::Request> log = pub->log().Entries();
        std::vector<std::string> methods;
        int64_t body_sent = 0;
        bool sliced = false;
        for (const publisher::Request& entry : log) {
            if (methods.size() < c.methods.size()) {
                methods.push_back(entry.method + " " + std::to_string(entry.status));
            }
            if (entry.method == "GET") {
                body_sent += entry.body_sent;
                sliced = sliced || (!entry.Range().empty() && entry.Range().rfind("bytes=0-", 0) != 0);
            }
        }
        EXPECT_EQ(methods, c.methods);
        for (const publisher::Request& entry : log) {
            if (entry.method == "GET" && entry.path == c.probed) {
                EXPECT_EQ(entry.Range(), "bytes=0-0");  // the first GET of the file is the probe
                break;
            }
        }
        EXPECT_EQ(sliced, c.sliced);
        // The probe's answer is cut off or is one byte: at most the socket buffers' worth beside the file.
        EXPECT_LE(body_sent, c.size + c.size / 2);
    }
}

// Time the user held the run paused does not count toward its time limit: paused for far longer than the
// limit (by the run's clock), the run resumes and finishes.
TEST_F(ServerQuirksTest, APauseLongerThanTheTimeLimitDoesNotEndTheRun) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    pub.WritePattern("f.bin", kSize, kCurrent);
    // Slow enough that the pause comes long before the end.
    pub->faults().Set("/f.bin", {.method = "GET", .throttle_bytes_per_second = 150000});
    testkit::TempDir dir;
    const std::string target = dir.Sub("out/f.bin");
    tqn::ManualClock clock;
    Downloader d;
    DownloaderTestPeer::State(d).clock = &clock;
    ErrorLines errors;
    errors.Attach(d);
    ASSERT_EQ(d.setTimeLimit(10), SUCCESSED);
    Watch watch;
    const auto future = d.start(pub.Url("/f.bin"), target, watch.OnResult(), watch.OnProgress(), {});
    ASSERT_TRUE(watch.WaitProgress(
        [](const std::vector<int64_t>& done) { return !done.empty() && done.back() > 0; }));
    d.pause(true);
    clock.Advance(std::chrono::seconds(60));
    d.resume();
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(Outcome(future), SUCCESSED) << errors.All();
    EXPECT_TRUE(IsPatternFile(target, kSize, kCurrent));
}

}  // namespace
}  // namespace DOWNLOADER
