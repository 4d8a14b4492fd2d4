#include "file_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "downloader_private.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER {
namespace {

struct Vector {
    const char* name;
    std::string content;
    const char* md5;
    const char* crc32;
    const char* sha1;
    const char* sha256;
};

// Empty input and "abc": the published vectors (RFC 1321, FIPS 180-4, the CRC-32 of zlib). 1 MiB of 'a':
// computed apart from this code (coreutils md5sum/sha1sum/sha256sum, a bitwise CRC-32).
const Vector kVectors[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"123456789", "123456789", "25f9e794323b453885f5181f1b624d0b", "cbf43926",
     "f7c3bc1d808e04732adf679965ccc34ca7ae3441",
     "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
    {"1 MiB of a", std::string(1048576, 'a'), "7202826a7791073fe2787f0c94603278", "d7cd5672",
     "454027d64e3b855735552d42230eea1cbd645fa0",
     "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360"},
};

TEST(FileDigestTest, PublishedVectorsByPathAndByStream) {
    testkit::TempDir dir;
    for (const Vector& v : kVectors) {
        const std::string path = dir.Sub("input.bin");
        testkit::WriteFile(path, v.content);
        const std::pair<HashType, const char*> expected[] = {
            {MD5, v.md5}, {CRC32, v.crc32}, {SHA1, v.sha1}, {SHA256, v.sha256}};
        for (const auto& [type, text] : expected) {
            std::string out = "stale";
            EXPECT_EQ(CalcFileHash(type, path, nullptr, out), SUCCESSED) << v.name << " " << type;
            EXPECT_EQ(out, text) << v.name << " " << type;

            // The stream form reads from the start whatever the position, and leaves the stream at the end.
            FILE* stream = fopen(path.c_str(), "rb");
            ASSERT_NE(stream, nullptr);
            fseek(stream, static_cast<long>(v.content.size() / 2), SEEK_SET);
            std::string from_stream;
            EXPECT_EQ(CalcFileHash(type, stream, nullptr, from_stream), SUCCESSED);
            EXPECT_EQ(from_stream, text) << v.name << " " << type;
            EXPECT_EQ(ftell(stream), static_cast<long>(v.content.size()));
            fclose(stream);
        }
    }
    // The named routines are the same digests.
    const std::string path = dir.Sub("abc.bin");
    testkit::WriteFile(path, "abc");
    std::string md5, crc, sha1, sha256;
    EXPECT_EQ(CalcFileMd5(path, nullptr, md5), SUCCESSED);
    EXPECT_EQ(CalcFileCrc32(path, nullptr, crc), SUCCESSED);
    EXPECT_EQ(CalcFileSha1(path, nullptr, sha1), SUCCESSED);
    EXPECT_EQ(CalcFileSha256(path, nullptr, sha256), SUCCESSED);
    EXPECT_EQ(md5 + crc + sha1 + sha256,
              std::string(kVectors[1].md5) + kVectors[1].crc32 + kVectors[1].sha1 + kVectors[1].sha256);
}

TEST(FileDigestTest, FailuresLeaveTheOutputUntouched) {
    testkit::TempDir dir;
    const std::string file = dir.Sub("abc.bin");
    testkit::WriteFile(file, "abc");
    std::string out = "untouched";
    EXPECT_EQ(CalcFileMd5(dir.Sub("missing.bin"), nullptr, out), CALCULATE_HASH_FAILED);
    EXPECT_EQ(CalcFileSha256(static_cast<FILE*>(nullptr), nullptr, out), CALCULATE_HASH_FAILED);
    EXPECT_EQ(CalcFileHash(static_cast<HashType>(4), file, nullptr, out), CALCULATE_HASH_FAILED);
    EXPECT_EQ(CalcFileHash(static_cast<HashType>(-1), file, nullptr, out), CALCULATE_HASH_FAILED);
    // A folder opens for reading but every read fails: a read error is a failure, not an empty file.
    EXPECT_EQ(CalcFileCrc32(dir.path().string(), nullptr, out), CALCULATE_HASH_FAILED);
    EXPECT_EQ(out, "untouched");
}

TEST(FileDigestTest, TheOwnersStopRequestCancels) {
    testkit::TempDir dir;
    const std::string path = dir.Sub("big.bin");
    testkit::WriteFile(path, std::string(1048576, 'a'));

    DownloaderPrivate owner;
    owner.done_event.unset();  // a run is active
    Event stop;
    owner.run.stop_event = &stop;
    std::string out = "untouched";
    EXPECT_EQ(CalcFileSha1(path, &owner, out), SUCCESSED);  // nothing asked to stop
    EXPECT_EQ(out, kVectors[3].sha1);

    out = "untouched";
    stop.set();
    for (HashType type : {MD5, CRC32, SHA1, SHA256}) {
        EXPECT_EQ(CalcFileHash(type, path, &owner, out), CANCELED) << type;
    }
    stop.unset();
    owner.done_event.set();  // the run has ended or was stopped
    FILE* stream = fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(CalcFileMd5(stream, &owner, out), CANCELED);
    fclose(stream);
    EXPECT_EQ(out, "untouched");

    // The file checks of the game pass no owner: they always run to the end.
    EXPECT_EQ(CalcFileMd5(path, nullptr, out), SUCCESSED);
    EXPECT_EQ(out, kVectors[3].md5);
}

}  // namespace
}  // namespace DOWNLOADER
