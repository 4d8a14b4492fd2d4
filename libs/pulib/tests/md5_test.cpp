/*
 * Checks the MD5 routines. One-shot digests of buffers and strings are compared with the RFC 1321
 * suite and with padding boundaries, and streamed Init/Update/Final calls with a one-shot digest.
 * Hex parsing is also tested, and file hashing is compared with the system's md5sum. Md5Init comes
 * before Md5Update, and Md5Final writes the digest and then zeroes the context. HexOf and
 * BufferHex turn each result into lowercase hex, so every form is compared with the same strings.
 */
#include "pulib/md5.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "pulib/strings.h"
#include "testkit/temp_dir.h"

namespace {

// Md5DigestToHex fills a kMd5HexBufferSize buffer, and the returned string copies it up to its
// terminator.
std::string HexOf(const unsigned char digest[16]) {
    char hex[PULIB::kMd5HexBufferSize];
    PULIB::Md5DigestToHex(digest, hex);
    return hex;
}

std::string BufferHex(const std::string& bytes) {
    unsigned char digest[16];
    // The size is narrowed to unsigned; the largest input here is 1 MiB.
    PULIB::Md5Buffer(bytes.data(), static_cast<unsigned>(bytes.size()), digest);
    return HexOf(digest);
}

// The RFC 1321 suite, and messages whose padding fits in their last block (55 bytes) or needs one more
// (56, 63, 64 bytes).
TEST(Md5, DigestsOfTheRfcSuiteAndPaddingBoundaries) {
    const struct {
        std::string text;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(BufferHex(c.text), c.hex);
        unsigned char digest[16];
        PULIB::Md5String(c.text.c_str(), digest);
        EXPECT_EQ(HexOf(digest), c.hex);
        char hex[PULIB::kMd5HexBufferSize];
        PULIB::Md5StringHex(c.text.c_str(), hex);
        EXPECT_STREQ(hex, c.hex);
        // Only Md5Hex answers an empty text with an empty string instead of the digest of zero
        // bytes.
        EXPECT_EQ(PULIB::Md5Hex(c.text), c.text.empty() ? "" : c.hex);
    }
}

TEST(Md5, PiecewiseUpdatesMatchOneUpdateAndFinalClearsTheContext) {
    std::string message;
    // i * 7 cast to char runs through many byte values, including zero and high bytes, so the
    // message is not plain text.
    for (int i = 0; i < 300; ++i)
        message.push_back(static_cast<char>(i * 7));
    const std::string whole = BufferHex(message);

    // Pieces that straddle block borders in every way: 1, 63, 64, 65 bytes and the rest.
    PULIB::Md5Context context;
    PULIB::Md5Init(&context);
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t at = 0;
    // The pieces add up to 300, and the zero-length first update must change nothing.
    for (std::uint32_t piece : {0u, 1u, 63u, 64u, 65u, 107u}) {
        PULIB::Md5Update(&context, bytes + at, piece);
        at += piece;
    }
    ASSERT_EQ(at, message.size());
    unsigned char digest[16];
    PULIB::Md5Final(digest, &context);
    EXPECT_EQ(HexOf(digest), whole);

    // The whole context must be zero after Md5Final, compared byte for byte with a
    // value-initialised one.
    const PULIB::Md5Context zero{};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

TEST(Md5, HexToDigestCountsTheBytesItRead) {
    unsigned char abc[16];
    PULIB::Md5String("abc", abc);

    const struct {
        const char* text;
        int result;
        int same_as_abc;  // leading bytes equal to the digest of "abc"
    } cases[] = {
        {"900150983CD24FB0D6963F7D28E17F72", 16, 16},
        {"900150983cd24fb0d6963f7d28e17f72", 16, 16},
        {"9001zz", 2, 2},
        {"90015", 3, 2},  // a lone last digit is a byte of its own
        {"", -1, 0},
        {nullptr, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
        unsigned char digest[16];
        // 0xEE marks bytes the parser never wrote, so the check below can see it stopped where its
        // result says.
        std::memset(digest, 0xEE, sizeof digest);
        // Parsing stops at the first pair that is not hex ("9001zz" gives 2). Empty and null input
        // give -1.
        EXPECT_EQ(PULIB::Md5HexToDigest(c.text, digest), c.result);
        EXPECT_EQ(std::memcmp(digest, abc, c.same_as_abc), 0);
        // When the result is -1, every byte must be left untouched.
        const int kept_from = c.result < 0 ? 0 : c.result;
        for (int i = kept_from; i < 16; ++i)
            EXPECT_EQ(digest[i], 0xEE) << i;
    }
}

// Runs md5sum on the quoted path and keeps the first 32 characters of its output line, which is
// the digest. A failed popen or no output gives an empty string.
std::string Md5SumOf(const std::string& path) {
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read ? std::string(line, 32) : std::string();
}

TEST(Md5File, OneMebibyteFileMatchesMd5sumInEveryForm) {
    testkit::TempDir dir;
    std::string bytes(1 << 20, '\0');
    // A fixed seed makes the same megabyte on every run.
    std::mt19937 random(21);
    for (char& b : bytes)
        b = static_cast<char>(random());
    const std::string path = dir.Sub("big.bin");
    testkit::WriteFile(path, bytes);

    const std::string expected = Md5SumOf(path);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(BufferHex(bytes), expected);

    unsigned char digest[16];
    ASSERT_EQ(PULIB::Md5FileA(path.c_str(), digest), 1);
    EXPECT_EQ(HexOf(digest), expected);
    // The wide form must accept backslash separators on this system too.
    std::wstring windows_style = PULIB::Utf8ToWide(path);
    std::replace(windows_style.begin(), windows_style.end(), L'/', L'\\');
    ASSERT_EQ(PULIB::Md5FileW(windows_style.c_str(), digest), 1);
    EXPECT_EQ(HexOf(digest), expected);
    EXPECT_EQ(PULIB::FileMd5Hex(PULIB::Utf8ToWide(path)), expected);
}

TEST(Md5File, EmptyFileHashesAndFailuresLeaveTheDigestAlone) {
    testkit::TempDir dir;
    testkit::WriteFile(dir.Sub("empty"), "");
    unsigned char digest[16];
    // A zero-byte file hashes to the digest of the empty string instead of failing.
    ASSERT_EQ(PULIB::Md5FileW(PULIB::Utf8ToWide(dir.Sub("empty")).c_str(), digest), 1);
    EXPECT_EQ(HexOf(digest), "d41d8cd98f00b204e9800998ecf8427e");

    // Missing, a folder, and a FIFO (planted in a checked folder it must not hang the check).
    ASSERT_EQ(mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
    // Opening a FIFO that has no writer would block, so each call here must return 0 without
    // waiting on it.
    for (const std::string& path : {dir.Sub("missing.bin"), dir.path().string(), dir.Sub("fifo")}) {
        SCOPED_TRACE(path);
        std::memset(digest, 0x5A, sizeof digest);
        EXPECT_EQ(PULIB::Md5FileA(path.c_str(), digest), 0);
        EXPECT_EQ(PULIB::Md5FileW(PULIB::Utf8ToWide(path).c_str(), digest), 0);
        // The 0x5A fill must survive every failed call.
        for (unsigned char b : digest)
            EXPECT_EQ(b, 0x5A);
        EXPECT_EQ(PULIB::FileMd5Hex(PULIB::Utf8ToWide(path)), "");
    }
    // A null path is refused with 0, like a missing file.
    EXPECT_EQ(PULIB::Md5FileA(nullptr, digest), 0);
    EXPECT_EQ(PULIB::Md5FileW(nullptr, digest), 0);
}

}  // namespace
