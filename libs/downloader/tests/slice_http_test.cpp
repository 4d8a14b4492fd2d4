// Slices against the local publisher service over HTTP and HTTPS.

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "publisher/pattern_file.h"
#include "publisher/test_server.h"
#include "slice.h"
#include "slice_manager.h"
#include "target_file.h"
#include "test_support.h"

namespace DOWNLOADER {
namespace {

using publisher::PatternBytes;
using testing_support::Drive;
using testing_support::TestRun;

// Slice 0 is restored with 1000 bytes already written, slice 1 is a closed range, and slice 2 ends
// at -1, meaning it runs to the end of the file.
TEST(SliceHttpTest, RangesAskForWhatIsMissingAndLandInPlace) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 300000;
    pub.WritePattern("f.bin", kSize);
    // The slices request the redirect URL when there is one, not the download's URL.
    TestRun run(kSize, "http://127.0.0.1:1/not-this", pub.Url("/f.bin"));
    run.state->run.http_headers = {{"User-Agent", "VantorLauncher/1.0 (Window; x86)"}};
    // Slice 0 counts its first 1000 bytes as already written, so they must already be in the
    // temporary file for the whole-file comparison at the end to hold.
    ASSERT_EQ(run.manager->TempFile()->Write(0, PatternBytes(0, 1000).data(), 1000), 1000u);
    const std::vector<std::shared_ptr<Slice>> slices = {
        std::make_shared<Slice>(0, 0, 99999, 1000, run.manager),
        std::make_shared<Slice>(1, 100000, 199999, 0, run.manager),
        std::make_shared<Slice>(2, 200000, -1, 0, run.manager),
    };
    CURLM* multi = curl_multi_init();
    for (const auto& s : slices) {
        // The fourth argument is the CA file. Empty is enough here because the transfers are plain
        // HTTP; the certificate test below shows its effect over HTTPS.
        ASSERT_EQ(s->Start(multi, 50000, -1, ""), SUCCESSED);
    }
    // Drive runs the multi handle until its transfers end and returns each easy handle's curl
    // result. Results are looked up through Handle() before Stop, because a stopped slice no
    // longer has a handle.
    const auto results = Drive(multi);
    for (const auto& s : slices) {
        EXPECT_EQ(results.at(s->Handle()), CURLE_OK) << s->index();
        EXPECT_TRUE(s->IsComplete()) << s->index();
        s->Stop(multi);
    }
    curl_multi_cleanup(multi);
    // 99000 is 99999 - 1000 + 1. The size announced for slice 0 is that of the range it asked for,
    // not of its whole span.
    EXPECT_EQ(slices[0]->AnnouncedSize(), 99000);
    EXPECT_TRUE(run.Temp() == PatternBytes(0, kSize));

    // The three transfers run side by side, so the log's order is not fixed and the ranges are
    // sorted before comparing. Slice 0 asks from 1000, past what it already holds, and the
    // open-ended slice asks with no upper bound.
    std::vector<std::string> ranges;
    for (const auto& entry : pub->log().ForPath("/f.bin")) {
        ranges.push_back(entry.Range());
        EXPECT_EQ(entry.Header("User-Agent"), "VantorLauncher/1.0 (Window; x86)");
    }
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=1000-99999", "bytes=100000-199999", "bytes=200000-"}));
}

TEST(SliceHttpTest, AnInterruptedSliceContinuesFromWhatReachedTheFile) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 200000;
    pub.WritePattern("f.bin", kSize);
    // Only the first GET is cut, after 70000 bytes; the second request is served in full.
    pub->faults().Set("/f.bin", {.method = "GET", .times = 1, .close_after_bytes = 70000});
    TestRun run(kSize, pub.Url("/f.bin"));
    CURLM* multi = curl_multi_init();
    auto first = std::make_shared<Slice>(0, 50000, 199999, 0, run.manager);
    ASSERT_EQ(first->Start(multi, 16384, -1, ""), SUCCESSED);
    const auto cut = Drive(multi);
    EXPECT_EQ(cut.at(first->Handle()), CURLE_PARTIAL_FILE);
    EXPECT_FALSE(first->IsComplete());
    first->Stop(multi);  // what was cached reaches the file
    // All 70000 bytes that arrived count, including those still cached when the transfer broke,
    // because Stop wrote them out.
    EXPECT_EQ(first->written(), 70000);

    // The next run's slice, restored with that count, asks for the rest only.
    auto second = std::make_shared<Slice>(1, 50000, 199999, first->written(), run.manager);
    ASSERT_EQ(second->Start(multi, 16384, -1, ""), SUCCESSED);
    EXPECT_EQ(Drive(multi).at(second->Handle()), CURLE_OK);
    second->Stop(multi);
    curl_multi_cleanup(multi);
    // The restored count carries on: 70000 plus the 80000 bytes of 120000..199999 makes 150000,
    // the slice's whole span.
    EXPECT_EQ(second->written(), 150000);
    // Bytes before 50000 were never requested, so only the slice's span is compared.
    EXPECT_TRUE(run.Temp().substr(50000) == PatternBytes(50000, 150000));
    const auto entries = pub->log().ForPath("/f.bin");
    ASSERT_EQ(entries.size(), 2u);
    // The second request starts at 50000 + 70000 = 120000, the first byte not yet in the file.
    EXPECT_EQ(entries[1].Range(), "bytes=120000-199999");
}

TEST(SliceHttpTest, CertificatesAreVerified) {
    publisher::TestServer pub({.tls = true});
    ASSERT_TRUE(pub.ok());
    pub.WritePattern("f.bin", 5000);
    TestRun run(5000, pub.Url("/f.bin"));
    CURLM* multi = curl_multi_init();
    // Without the test CA the server is unknown: the transfer is refused and nothing is written.
    auto untrusted = std::make_shared<Slice>(0, 0, 4999, 0, run.manager);
    ASSERT_EQ(untrusted->Start(multi, 0, -1, ""), SUCCESSED);
    // With no CA file the test server's certificate cannot be verified, so curl fails the transfer
    // and no body bytes reach the file.
    EXPECT_EQ(Drive(multi).at(untrusted->Handle()), CURLE_PEER_FAILED_VERIFICATION);
    untrusted->Stop(multi);
    EXPECT_EQ(untrusted->written(), 0);

    // This slice covers the same 5000 bytes and is given the server's CA file, so the handshake
    // passes and the temporary file ends up holding the full pattern.
    auto trusted = std::make_shared<Slice>(1, 0, 4999, 0, run.manager);
    ASSERT_EQ(trusted->Start(multi, 0, -1, pub.ca_file()), SUCCESSED);
    EXPECT_EQ(Drive(multi).at(trusted->Handle()), CURLE_OK);
    trusted->Stop(multi);
    curl_multi_cleanup(multi);
    EXPECT_TRUE(run.Temp() == PatternBytes(0, 5000));
}

}  // namespace
}  // namespace DOWNLOADER
