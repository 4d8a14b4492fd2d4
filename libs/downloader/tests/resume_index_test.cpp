/*
 * Checks the resume index: its byte-exact encoding as a fixed 34-byte header followed by JSON,
 * decoding with each kind of refusal, and the file routines. WriteResumeIndexFile replaces the
 * index whole through a staging file, and SwapResumeIndexFile writes a spare and trades names with
 * the index. ReadResumeIndexFile reads only a regular, singly linked file of bounded size. Each
 * failing save must leave the previous index readable and intact.
 */
#include "resume_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "test_file_limit.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER {
namespace {

namespace fs = std::filesystem;

// One value that fills every encoded field; several tests compare against it and against its bytes
// in kSampleBytes.
ResumeIndex Sample() {
    ResumeIndex index;
    index.content_md5 = "9E107D9D372BB6826BD81D3542A419D6";
    index.file_size = 25;
    // The embedded quotes check JSON escaping: they appear as \" in the encoded bytes.
    index.redirect_url = "http://cdn.example/f.bin?x=\"1\"";
    // Slices are aggregates of begin, end and capacity, in that order: {0, 9, 10} encodes as begin
    // 0, capacity 10, end 9.
    index.slices = {{0, 9, 10}, {10, 19, 3}, {20, -1, 0}};
    index.target_tmp_file_path = "/games/Jeu \xc3\xa9t\xc3\xa9/f.bin.tmp";
    index.update_time = 1700000000;
    index.url = "http://origin.example/f.bin";
    return index;
}

// The bytes a version 1.0 index of Sample() has on disk: header, then compact JSON with sorted keys,
// non-ASCII characters as their UTF-8 bytes.
const char kSampleBytes[] =
    "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)"
    R"({"content_md5":"9E107D9D372BB6826BD81D3542A419D6","file_size":25,)"
    R"("redirect_url":"http://cdn.example/f.bin?x=\"1\"",)"
    R"("slices":[{"begin":0,"capacity":10,"end":9},{"begin":10,"capacity":3,"end":19},)"
    R"({"begin":20,"capacity":0,"end":-1}],)"
    "\"target_tmp_file_path\":\"/games/Jeu \xc3\xa9t\xc3\xa9/f.bin.tmp\","
    R"("update_time":1700000000,"url":"http://origin.example/f.bin"})";

// Compares every field except etag and last_modified, which the validators test checks on its own.
bool Same(const ResumeIndex& a, const ResumeIndex& b) {
    if (a.slices.size() != b.slices.size()) {
        return false;
    }
    for (size_t i = 0; i < a.slices.size(); ++i) {
        if (a.slices[i].begin != b.slices[i].begin || a.slices[i].end != b.slices[i].end ||
            a.slices[i].capacity != b.slices[i].capacity) {
            return false;
        }
    }
    return a.content_md5 == b.content_md5 && a.file_size == b.file_size && a.redirect_url == b.redirect_url &&
           a.target_tmp_file_path == b.target_tmp_file_path && a.update_time == b.update_time &&
           a.url == b.url;
}

TEST(ResumeIndexTest, EncodesByteExactAndReadsBack) {
    const std::string bytes = EncodeResumeIndex(Sample());
    EXPECT_EQ(bytes, kSampleBytes);
    // The header is exactly 34 bytes, which later tests use to split header from body.
    EXPECT_EQ(bytes.substr(0, 34), "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)");

    ResumeIndex back;
    std::string error;
    ASSERT_EQ(DecodeResumeIndex(bytes, back, error), IndexDecodeResult::kOk) << error;
    EXPECT_TRUE(Same(back, Sample()));

    // The body ends at a NUL: what follows is ignored.
    ASSERT_EQ(DecodeResumeIndex(bytes + std::string("\0garbage", 8), back, error), IndexDecodeResult::kOk);
    EXPECT_TRUE(Same(back, Sample()));
}

// The validators are written in their key order when the server sent them, and read back; an index
// without them (as every index written before them) reads as having none.
TEST(ResumeIndexTest, KeepsTheServersValidatorsWhenItSentThem) {
    ResumeIndex index = Sample();
    index.etag = "\"5f-1a2b\"";
    index.last_modified = "Mon, 14 Dec 2026 18:00:00 GMT";
    const std::string bytes = EncodeResumeIndex(index);
    // The validators sit in sorted key order: etag between content_md5 and file_size,
    // last_modified between file_size and redirect_url.
    EXPECT_NE(bytes.find(R"("content_md5":"9E107D9D372BB6826BD81D3542A419D6","etag":"\"5f-1a2b\"",)"
                         R"("file_size":25,"last_modified":"Mon, 14 Dec 2026 18:00:00 GMT",)"),
              std::string::npos)
        << bytes;
    ResumeIndex back;
    std::string error;
    ASSERT_EQ(DecodeResumeIndex(bytes, back, error), IndexDecodeResult::kOk) << error;
    EXPECT_TRUE(Same(back, index));
    EXPECT_EQ(back.etag, index.etag);
    EXPECT_EQ(back.last_modified, index.last_modified);

    // The same object, which still holds validators, is decoded again: the empty results show that
    // decoding clears the fields rather than keeping the old values.
    ASSERT_EQ(DecodeResumeIndex(kSampleBytes, back, error), IndexDecodeResult::kOk) << error;
    EXPECT_EQ(back.etag, "");
    EXPECT_EQ(back.last_modified, "");
}

TEST(ResumeIndexTest, RefusesBadHeadersAndBadBodies) {
    const std::string good = kSampleBytes;
    // The body is everything after the 34-byte header.
    const std::string body = good.substr(34);
    const struct {
        const char* what;
        std::string bytes;
        IndexDecodeResult expected;
    } cases[] = {
        {"empty", "", IndexDecodeResult::kBadHeader},
        {"header cut short", good.substr(0, 33), IndexDecodeResult::kBadHeader},
        {"another version", "DOWNLOADER:SEGMENTED-DOWNLOAD(1.1)" + body, IndexDecodeResult::kBadHeader},
        {"lower case", "downloader:SEGMENTED-DOWNLOAD(1.0)" + body, IndexDecodeResult::kBadHeader},
        {"header only", good.substr(0, 34), IndexDecodeResult::kBadBody},
        {"truncated JSON", good.substr(0, good.size() - 5), IndexDecodeResult::kBadBody},
        {"not an object", "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)[1,2]", IndexDecodeResult::kBadBody},
        {"slice without capacity",
         "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)"
         R"({"content_md5":"","file_size":5,"redirect_url":"","slices":[{"begin":0,"end":-1}],)"
         R"("target_tmp_file_path":"/t.tmp","update_time":1,"url":""})",
         IndexDecodeResult::kBadBody},
        {"size as text",
         "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)"
         R"({"content_md5":"","file_size":"5","redirect_url":"","slices":[],)"
         R"("target_tmp_file_path":"/t.tmp","update_time":1,"url":""})",
         IndexDecodeResult::kBadBody},
        {"begin as boolean",
         "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)"
         R"({"content_md5":"","file_size":5,"redirect_url":"","slices":[{"begin":false,"capacity":0,"end":-1}],)"
         R"("target_tmp_file_path":"/t.tmp","update_time":1,"url":""})",
         IndexDecodeResult::kBadBody},
        {"time as real",
         "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)"
         R"({"content_md5":"","file_size":5,"redirect_url":"","slices":[],)"
         R"("target_tmp_file_path":"/t.tmp","update_time":1.5,"url":""})",
         IndexDecodeResult::kBadBody},
        {"url missing",
         "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)"
         R"({"content_md5":"","file_size":5,"redirect_url":"","slices":[],"target_tmp_file_path":"/t.tmp",)"
         R"("update_time":1})",
         IndexDecodeResult::kBadBody},
    };
    // Each output starts as Sample() so any field a refused decode changed would show, and every
    // refusal must also fill in an error message.
    for (const auto& c : cases) {
        ResumeIndex out = Sample();
        std::string error;
        EXPECT_EQ(DecodeResumeIndex(c.bytes, out, error), c.expected) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(Same(out, Sample())) << c.what << ": a refused index changes nothing";
    }
}

TEST(ResumeIndexTest, WriteReplacesWholeOrLeavesTheOldIndex) {
    testkit::TempDir dir;
    const std::string path = dir.Sub("f.bin.dlindex");
    // After a save the folder holds only the index: no staging file stays beside it.
    ASSERT_TRUE(WriteResumeIndexFile(path, Sample()));
    EXPECT_EQ(testkit::ReadFile(path), kSampleBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    ResumeIndex shorter = Sample();
    shorter.slices.resize(1);
    shorter.slices[0] = {0, -1, 7};
    ASSERT_TRUE(WriteResumeIndexFile(path, shorter));
    // Going from a longer to a shorter index leaves exactly the new bytes, with no tail of the old
    // ones.
    EXPECT_EQ(testkit::ReadFile(path), EncodeResumeIndex(shorter));  // no tail of the longer old index

    // A save that cannot complete (the disk takes only a part of it) leaves the old index whole.
    {
        // While the limit is in scope, writing the full index fails partway.
        testing_support::ScopedFileSizeLimit limit(40);
        EXPECT_FALSE(WriteResumeIndexFile(path, Sample(), false));
    }
    EXPECT_EQ(testkit::ReadFile(path), EncodeResumeIndex(shorter));
    // A failed save leaves no staging file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // An empty path and a path in a folder that does not exist both fail.
    EXPECT_FALSE(WriteResumeIndexFile("", Sample()));
    EXPECT_FALSE(WriteResumeIndexFile(dir.Sub("no/such/folder/x.dlindex"), Sample()));

    // A link planted beside the index, where a staging file might be, is never written through.
    fs::remove(path + ".tmp");
    testkit::WriteFile(dir.Sub("victim.txt"), "keep me");
    fs::create_symlink(dir.Sub("victim.txt"), path + ".tmp");
    ASSERT_TRUE(WriteResumeIndexFile(path, Sample()));
    // The target of the link keeps its contents, and the index still gets the full new bytes.
    EXPECT_EQ(testkit::ReadFile(dir.Sub("victim.txt")), "keep me");
    EXPECT_EQ(testkit::ReadFile(path), kSampleBytes);
}

TEST(ResumeIndexTest, SwapWritesTheSpareAndTradesNamesWithTheIndex) {
    testkit::TempDir dir;
    const std::string path = dir.Sub("f.bin.dlindex");
    const std::string spare = path + ".next";
    // Reads the index with ReadResumeIndexFile and decodes it, failing the test if either step
    // fails.
    const auto decoded = [&path] {
        std::string bytes;
        ResumeIndex index;
        std::string error;
        EXPECT_TRUE(ReadResumeIndexFile(path, bytes));
        EXPECT_EQ(DecodeResumeIndex(bytes, index, error), IndexDecodeResult::kOk) << error;
        return index;
    };
    // The first save makes the index from the spare; nothing else stays beside it.
    ASSERT_TRUE(SwapResumeIndexFile(path, spare, Sample()));
    EXPECT_EQ(testkit::ReadFile(path), kSampleBytes);
    // The spare takes the index's name, so no spare is left after the first save.
    EXPECT_FALSE(fs::exists(spare));

    // Later saves trade names: the spare keeps the index before, the index file is never replaced by a new
    // one, and a shorter index is padded rather than cut.
    ResumeIndex shorter = Sample();
    shorter.slices.resize(1);
    shorter.slices[0] = {0, -1, 7};
    // The first file's permissions are kept to check that trading names leaves them unchanged.
    const auto first_file = fs::status(path);
    ASSERT_TRUE(SwapResumeIndexFile(path, spare, shorter));
    EXPECT_TRUE(Same(decoded(), shorter));
    // After the trade the spare holds the bytes of the previous index.
    EXPECT_EQ(testkit::ReadFile(spare), kSampleBytes);
    ASSERT_TRUE(SwapResumeIndexFile(path, spare, Sample()));
    ASSERT_TRUE(SwapResumeIndexFile(path, spare, shorter));
    // Trace: after the fourth save the index holds the shorter bytes and the spare the full
    // Sample() bytes; this save writes the shorter bytes into that spare and trades names, so the
    // index is now the file that held the longer one, padded to its length rather than cut.
    ASSERT_TRUE(SwapResumeIndexFile(path, spare, shorter));  // into the file that held the longer one
    // sizeof counts the string's terminating NUL, hence the minus one.
    EXPECT_EQ(testkit::ReadFile(path).size(), sizeof kSampleBytes - 1);
    EXPECT_TRUE(Same(decoded(), shorter));
    EXPECT_EQ(fs::status(path).permissions(), first_file.permissions());

    // A save the disk takes only a part of leaves the index as it was.
    {
        testing_support::ScopedFileSizeLimit limit(40);
        ResumeIndex longer = Sample();
        // The 200 extra characters make this encoding far longer than the limit allows.
        longer.url += std::string(200, 'x');
        EXPECT_FALSE(SwapResumeIndexFile(path, spare, longer));
    }
    EXPECT_TRUE(Same(decoded(), shorter));

    // A link planted at the spare's place is never written through: the save goes the atomic way.
    fs::remove(spare);
    testkit::WriteFile(dir.Sub("victim.txt"), "keep me");
    fs::create_symlink(dir.Sub("victim.txt"), spare);
    ASSERT_TRUE(SwapResumeIndexFile(path, spare, Sample()));
    EXPECT_EQ(testkit::ReadFile(dir.Sub("victim.txt")), "keep me");
    EXPECT_EQ(testkit::ReadFile(path), kSampleBytes);
    // The link is left where it was rather than replaced.
    EXPECT_TRUE(fs::is_symlink(spare));
}

TEST(ResumeIndexTest, OnlyARegularIndexOfBoundedSizeIsRead) {
    testkit::TempDir dir;
    const std::string good = dir.Sub("good.dlindex");
    ASSERT_TRUE(WriteResumeIndexFile(good, Sample()));
    const std::string big = dir.Sub("big.dlindex");
    testkit::WriteFile(big, "");
    // A file one byte over the bound, made by resizing without writing its bytes.
    fs::resize_file(big, kMaxResumeIndexBytes + 1);
    const struct {
        const char* what;
        std::string path;
        int error;
    } cases[] = {
        {"link to an index", dir.Sub("link.dlindex"), ELOOP},
        {"link to /dev/zero", dir.Sub("zero.dlindex"), ELOOP},
        {"pipe", dir.Sub("pipe.dlindex"), EINVAL},
        {"hard link", dir.Sub("hard.dlindex"), EINVAL},
        {"too large", big, EFBIG},
        {"missing", dir.Sub("none.dlindex"), ENOENT},
    };
    fs::create_symlink(good, cases[0].path);
    fs::create_symlink("/dev/zero", cases[1].path);
    ASSERT_EQ(mkfifo(cases[2].path.c_str(), 0600), 0);  // a pipe nobody writes to: a read would block
    testkit::WriteFile(dir.Sub("other.dlindex"), kSampleBytes);
    // The hard link gives other.dlindex a second name, so the file has two links.
    fs::create_hard_link(dir.Sub("other.dlindex"), cases[3].path);
    for (const auto& c : cases) {
        // The output starts as "unchanged" so any partial write into it by a refused read would
        // show.
        std::string bytes = "unchanged";
        // errno is cleared so the check sees only what this call set.
        errno = 0;
        EXPECT_FALSE(ReadResumeIndexFile(c.path, bytes)) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
        EXPECT_EQ(bytes, "unchanged") << c.what;
    }
    std::string bytes;
    ASSERT_TRUE(ReadResumeIndexFile(good, bytes));
    EXPECT_EQ(bytes, kSampleBytes);

    // An index of bounded size may still list too many slices.
    std::string many(kSampleBytes);
    const std::string slice = R"({"begin":0,"capacity":0,"end":0},)";
    std::string slices;
    // One more entry than kMaxResumeIndexSlices, each ending with a comma.
    for (size_t i = 0; i <= kMaxResumeIndexSlices; ++i) {
        slices += slice;
    }
    // The entries go right after the first '[', which opens the slices array, so the three
    // existing slices follow and the JSON stays valid; only the count is over the limit.
    many.insert(many.find("[") + 1, slices);
    ResumeIndex out;
    std::string error;
    EXPECT_EQ(DecodeResumeIndex(many, out, error), IndexDecodeResult::kBadBody);
    // The error names the slices.
    EXPECT_NE(error.find("slices"), std::string::npos) << error;
}

}  // namespace
}  // namespace DOWNLOADER
