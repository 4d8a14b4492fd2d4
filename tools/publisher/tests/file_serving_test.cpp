// Files over HTTP: whole files, HEAD, byte ranges, Content-MD5 and paths that must not be served.

#include <gtest/gtest.h>
#include <unistd.h>

#include "publisher/test_server.h"
#include "publisher/testing/curl_fetch.h"
#include "testkit/wait.h"

namespace publisher {
namespace {

using client::Fetch;

// The fixture adds nothing of its own; `publisher()`, `PatternBytes` and the served folder all
// come from `PublisherTest`.
class FileServingTest : public PublisherTest {};

TEST_F(FileServingTest, GetAndHeadTellTheLengthAndRangeSupport) {
    // `PatternBytes` gives bytes that depend on their offset, so a body read from the wrong place
    // in the file would not compare equal.
    const std::string data = PatternBytes(0, 100'000);
    publisher().Write("game/pack.bin", data);

    auto get = Fetch(publisher().Url("/game/pack.bin"));
    EXPECT_EQ(get.code, CURLE_OK);
    EXPECT_EQ(get.status, 200);
    // `EXPECT_TRUE` on `==` rather than `EXPECT_EQ` keeps gtest from printing both 100 000-byte
    // strings when they differ.
    EXPECT_TRUE(get.body == data);
    EXPECT_EQ(get.Header("Content-Length"), "100000");
    EXPECT_EQ(get.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(get.Header("Content-Type"), "application/octet-stream");
    // With default options the digest header is expected empty; `ContentMd5Test` turns it on
    // through the `TestServer` options.
    EXPECT_EQ(get.Header("Content-MD5"), "");

    auto head = Fetch(publisher().Url("/game/pack.bin"), {.method = "HEAD"});
    EXPECT_EQ(head.code, CURLE_OK);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "100000");
    EXPECT_EQ(head.Header("Accept-Ranges"), "bytes");
    // HEAD reports the same length as GET but sends no body bytes.
    EXPECT_TRUE(head.body.empty());

    // An empty file still answers 200 with length 0, and its type follows the .json ending rather
    // than the octet-stream default.
    publisher().Write("empty.json", "");
    auto empty = Fetch(publisher().Url("/empty.json"));
    EXPECT_EQ(empty.code, CURLE_OK);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.Header("Content-Length"), "0");
    EXPECT_EQ(empty.Header("Content-Type"), "application/json");
}

TEST_F(FileServingTest, RangesAreAnsweredAsHttpSays) {
    const std::string data = PatternBytes(0, 1000);
    publisher().Write("a.bin", data);
    publisher().Write("empty.bin", "");
    // Each case sends one Range header and gives the expected status, Content-Range (empty when
    // none is expected) and body; Content-Length is checked against the body's size.
    struct Case {
        const char* path;
        const char* range;
        long status;
        const char* content_range;
        std::string body;
    } cases[] = {
        {"/a.bin", "bytes=0-99", 206, "bytes 0-99/1000", data.substr(0, 100)},
        {"/a.bin", "bytes=990-", 206, "bytes 990-999/1000", data.substr(990)},
        {"/a.bin", "bytes=999-999", 206, "bytes 999-999/1000", data.substr(999)},
        {"/a.bin", "bytes=900-5000", 206, "bytes 900-999/1000", data.substr(900)},
        {"/a.bin", "bytes=-10", 206, "bytes 990-999/1000", data.substr(990)},
        {"/a.bin", "bytes=-5000", 206, "bytes 0-999/1000", data},
        {"/a.bin", "bytes=1000-", 416, "bytes */1000", ""},
        {"/a.bin", "bytes=5000-6000", 416, "bytes */1000", ""},
        {"/a.bin", "bytes=0-1,5-6", 200, "", data},  // several ranges: the whole file
        {"/empty.bin", "bytes=0-", 416, "bytes */0", ""},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so the trace names the path and range of the one
        // that failed.
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        auto got = Fetch(publisher().Url(c.path), {.headers = {std::string("Range: ") + c.range}});
        EXPECT_EQ(got.code, CURLE_OK);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.Header("Content-Range"), c.content_range);
        // For a 416 the expected body is empty, so Content-Length must be "0".
        EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_TRUE(got.body == c.body);
    }

    // HEAD ignores Range and tells the whole length.
    auto head = Fetch(publisher().Url("/a.bin"), {.method = "HEAD", .headers = {"Range: bytes=0-9"}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "1000");
}

// Every listed path must get 404 without leaking the text: a missing file, a folder with and
// without its slash, a symlink leading out of the root, a literal ../ escape and a percent-encoded
// one.
TEST_F(FileServingTest, NothingOutsideTheServedFolderIsServed) {
    testkit::TempDir outside;
    testkit::WriteFile(outside.path() / "secret.txt", "secret");
    publisher().Write("dir/inside.txt", "inside");
    // The link sits inside the root but points at the file outside, so following it would leave
    // the folder; the test stops if the link cannot be made.
    ASSERT_EQ(symlink((outside.path() / "secret.txt").c_str(), (publisher().root() / "link.txt").c_str()), 0);
    // The path goes one level above the root and then names the outside folder.
    const std::string escape = "/../" + outside.path().filename().string() + "/secret.txt";

    // Written with %2e%2e so the dots are not literal; it starts in dir/, so it must climb two
    // levels.
    const std::string encoded_escape =
        "/dir/%2e%2e/%2e%2e/" + outside.path().filename().string() + "/secret.txt";
    for (const std::string& path : {std::string("/missing.bin"), std::string("/dir"), std::string("/dir/"),
                                    std::string("/link.txt"), escape, encoded_escape}) {
        SCOPED_TRACE(path);
        // The URL is built from `BaseUrl()` plus the raw path, with `path_as_is`, so that the dot
        // segments are not resolved before the request leaves.
        auto got = Fetch(publisher()->BaseUrl() + path, {.path_as_is = true});
        EXPECT_EQ(got.status, 404);
        // Besides the 404, the body must not contain the file's text, so an error page cannot leak
        // it either.
        EXPECT_EQ(got.body.find("secret"), std::string::npos);
    }
    // A "." segment that stays inside the root is still served, so only escapes are refused, not
    // every dot segment.
    EXPECT_EQ(Fetch(publisher().Url("/dir/./inside.txt"), {.path_as_is = true}).body, "inside");
}

// Each form gets its own `TestServer` because `content_md5` is a start option.
TEST(ContentMd5Test, HeaderCarriesTheWholeFilesDigestInTheChosenForm) {
    struct Case {
        Md5Header form;
        const char* before;
        const char* after;
    } cases[] = {
        {Md5Header::kHex, "5eb63bbbe01eeed093cb22bb8f5acdc3", "361fadf1c712e812d198c4cab5712a79"},
        {Md5Header::kBase64, "XrY7u+Ae7tCTyyK7j1rNww==", "Nh+t8ccS6BLRmMTKtXEqeQ=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        TestServer pub({.content_md5 = c.form});
        ASSERT_TRUE(pub.ok());
        pub.Write("a.txt", "hello world");
        EXPECT_EQ(Fetch(pub.Url("/a.txt"), {.method = "HEAD"}).Header("Content-MD5"), c.before);
        // The same digest as on HEAD is expected for a 0-4 range, so the header covers the whole
        // file, not the five bytes sent.
        EXPECT_EQ(Fetch(pub.Url("/a.txt"), {.range = "0-4"}).Header("Content-MD5"), c.before);
        // Rewritten at once with the same size: the digest must follow the new contents.
        pub.Write("a.txt", "HELLO WORLD");
        EXPECT_EQ(Fetch(pub.Url("/a.txt")).Header("Content-MD5"), c.after);
    }
}

// The log counts each answer's body bytes as they go out: what a client got before a cut shows there.
TEST_F(FileServingTest, TheLogCountsTheBodyBytesSent) {
    publisher().Write("game/pack.bin", std::string(10000, 'x'));
    // The fault hits one GET only, closing the connection after 3000 body bytes, so the ranged
    // request below is served normally.
    publisher()->faults().Set("/game/pack.bin", {.method = "GET", .times = 1, .close_after_bytes = 3000});
    // The cut result is ignored; only the log's count matters here.
    Fetch(publisher().Url("/game/pack.bin"));  // cut after 3000 bytes
    // The range 9000- of a 10000-byte file is 1000 bytes, the count the second log entry must
    // show.
    EXPECT_EQ(Fetch(publisher().Url("/game/pack.bin"), {.range = "9000-"}).body.size(), 1000u);
    // The server counts a body once its last byte is written, which can be just after the client has read it.
    std::vector<Request> gets;
    // Polls until the second entry shows all 1000 bytes, as the log can lag the client.
    EXPECT_TRUE(testkit::WaitUntil([&] {
        gets = publisher()->log().ForPath("/game/pack.bin");
        return gets.size() == 2 && gets[1].body_sent == 1000;
    }));
    ASSERT_EQ(gets.size(), 2u);
    // The cut request logs the 3000 bytes actually sent, not the file's 10000.
    EXPECT_EQ(gets[0].body_sent, 3000);
    EXPECT_EQ(gets[1].body_sent, 1000);
    // The earlier request gets the lower id.
    EXPECT_LT(gets[0].id, gets[1].id);
}

}  // namespace
}  // namespace publisher
