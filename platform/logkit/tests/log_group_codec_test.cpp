// The wire form: body layout, LZ4 block, signature.

#include <gtest/gtest.h>

#include <string>

#include "logkit/log_group_codec.h"

namespace {

using logkit::LogGroup;

// Writes v as four little-endian bytes, the form the body uses for every count and length.
std::string Le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

// A text on the wire is its byte length followed by its bytes, with no terminator, which is why
// NUL survives.
std::string Text(const std::string& text) {
    return Le32(static_cast<std::uint32_t>(text.size())) + text;
}

// The layout README.md describes, written out by hand.
std::string HandWrittenBody() {
    // The order is the magic "LKG1", topic, source, tag count and tag pairs, log count, and then
    // for each log eight bytes of time, a pair count and the pairs.
    return std::string("LKG1") + Text("qor") + Text("") + Le32(1) + Text("game_id") + Text("7") + Le32(1) +
           std::string("\x10\x00\x00\x00\x00\x00\x00\x00", 8) + Le32(2) + Text("event_name") +
           Text("launch") + Text("custom_content") + Text("");
}

// Topic, source, tags, then logs of time and pairs, in the same order as the body.
LogGroup ExpectedGroup() {
    return {"qor", "", {{"game_id", "7"}}, {{16, {{"event_name", "launch"}, {"custom_content", ""}}}}};
}

TEST(LogGroupCodecTest, WritesAndReadsTheDocumentedLayout) {
    EXPECT_EQ(logkit::EncodeLogGroup(ExpectedGroup()), HandWrittenBody());
    LogGroup read;
    ASSERT_TRUE(logkit::DecodeLogGroup(HandWrittenBody(), read));
    EXPECT_EQ(read, ExpectedGroup());

    // Any byte values survive, NUL included.
    const LogGroup binary{"t\xC3\xA9", std::string("s\0x", 3), {}, {{0, {{std::string("\0", 1), "\xFF"}}}}};
    ASSERT_TRUE(logkit::DecodeLogGroup(logkit::EncodeLogGroup(binary), read));
    EXPECT_EQ(read, binary);
}

TEST(LogGroupCodecTest, RefusesMalformedBodies) {
    const std::string good = HandWrittenBody();
    // Each case must be refused outright. A length near 4 GiB over a three-byte remainder, or a
    // count far beyond the bytes left, must not be read past the end or allocated for. "cut in a
    // count" keeps 12 bytes: magic 4, topic length 4 and "qor" 3, plus one of the source length's
    // four bytes.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"wrong magic", "LKG2" + good.substr(4)},
        {"cut in a text", good.substr(0, good.size() - 1)},
        {"cut in a count", good.substr(0, 12)},
        {"trailing byte", good + "x"},
        {"text longer than the body", std::string("LKG1") + Le32(0xFFFFFFF0u) + "qor"},
        {"pair count beyond the body", std::string("LKG1") + Text("") + Text("") + Le32(0x7FFFFFFFu)},
        {"log count beyond the body", std::string("LKG1") + Text("") + Text("") + Le32(0) + Le32(1000000)},
    };
    for (const auto& c : cases) {
        LogGroup read;
        // The case name goes into the failure message, so a failing case can be told apart.
        EXPECT_FALSE(logkit::DecodeLogGroup(c.body, read)) << c.name;
    }
}

TEST(LogGroupCodecTest, Lz4BlockNeedsTheExactRawSize) {
    // Appending 4000 repeated bytes makes the block compressible, so the compressed form must come
    // out smaller.
    const std::string raw = logkit::EncodeLogGroup(ExpectedGroup()) + std::string(4000, 'a');
    std::string compressed, back;
    ASSERT_TRUE(logkit::Lz4Compress(raw, compressed));
    EXPECT_LT(compressed.size(), raw.size());
    ASSERT_TRUE(logkit::Lz4Decompress(compressed, raw.size(), back));
    EXPECT_EQ(back, raw);

    // Decompression must produce exactly the stated raw size, so one byte short or one byte over
    // is refused. A size above kMaxRawBodySize is refused as well.
    EXPECT_FALSE(logkit::Lz4Decompress(compressed, raw.size() - 1, back));
    EXPECT_FALSE(logkit::Lz4Decompress(compressed, raw.size() + 1, back));
    EXPECT_FALSE(logkit::Lz4Decompress("garbage", 100, back));
    EXPECT_FALSE(logkit::Lz4Decompress(compressed, logkit::kMaxRawBodySize + 1, back));
}

TEST(LogGroupCodecTest, SignatureIsHmacSha256OfTheDocumentedText) {
    // The string to sign is the method, the path and the x-log-* headers in alphabetical order as
    // name:value, one per line, with no trailing newline.
    const std::string text = logkit::StringToSign("/logstores/client-7", "p", 10, "abc", "t");
    EXPECT_EQ(text,
              "POST\n/logstores/client-7\nx-log-apiversion:1\nx-log-bodyrawsize:10\nx-log-compresstype:lz4\n"
              "x-log-contentsha256:abc\nx-log-project:p\nx-log-security-token:t");
    // openssl dgst -sha256 -hmac secret -binary | base64
    EXPECT_EQ(logkit::SignText("secret", text), "R5Qe8ObRAAV2T/y+j0zN8GBWBYjHbs9TQ87cH6lWSNi=");
    // Sha256Hex returns the digest as lower-case hex.
    EXPECT_EQ(logkit::Sha256Hex("hello"), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
}

}  // namespace
