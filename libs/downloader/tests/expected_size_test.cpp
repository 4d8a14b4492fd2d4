// The exact expected file size: a run whose server announces another size ends before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "downloader/downloader.h"
#include "publisher/test_server.h"
#include "run_support.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER {
namespace {

using testing_support::ErrorLines;
using testing_support::Exists;
using testing_support::Outcome;

// A size set with SIZE_EXACT must match the server's size exactly. One byte over or under ends
// with FILE_SIZE_REFUSED, while the exact size and -1 both let the download finish.
TEST(ExpectedFileSize, AnotherAnnouncedSizeEndsTheRunBeforeTheFileIsMade) {
    Downloader::GlobalInit();
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 300000;
    pub.WritePattern("f.bin", kSize);
    testkit::TempDir dir;
    const std::string target = dir.Sub("out.bin");

    struct Case {
        int64_t expected;
        Result result;
    };
    // Both neighbours of kSize are checked, so an off-by-one in either direction would be caught.
    for (const Case c : {Case{kSize + 1, FILE_SIZE_REFUSED}, Case{kSize - 1, FILE_SIZE_REFUSED},
                         Case{kSize, SUCCESSED}, Case{-1, SUCCESSED}}) {
        SCOPED_TRACE(c.expected);
        // Each case starts with no target file and an empty request log, so the checks below see
        // only its own run.
        std::filesystem::remove(target);
        pub->log().Clear();
        Downloader d;
        ErrorLines errors;
        errors.Attach(d);
        // A single slice keeps each run to one stream of requests.
        d.setSlicePolicy(FIXED_SLICE_COUNT, 1);
        EXPECT_EQ(d.setExpectedFileSize(c.expected, SIZE_EXACT), SUCCESSED);
        EXPECT_EQ(Outcome(d.start(pub.Url("/f.bin"), target, {}, {}, {})), c.result) << errors.All();
        if (c.result == SUCCESSED) {
            EXPECT_TRUE(publisher::IsPatternFile(target, kSize));
            continue;
        }
        EXPECT_TRUE(errors.Has("is not the expected"));
        // Neither the target nor its .tmp and .dlindex companions exist, so the refusal came
        // before any file was made.
        for (const char* suffix : {"", ".tmp", ".dlindex"})
            EXPECT_FALSE(Exists(target + suffix)) << suffix;
        for (const publisher::Request& request : pub->log().ForPath("/f.bin"))
            EXPECT_NE(request.method, "GET");  // only the size was asked
    }
}

}  // namespace
}  // namespace DOWNLOADER
