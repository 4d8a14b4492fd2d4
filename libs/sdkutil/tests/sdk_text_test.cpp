/*
 * Checks the MD5 text against RFC 1321 digests and against PULIB's own MD5, percent-encoding with
 * and without extra bytes, and the lookup in the language table.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pulib/md5.h"

#include "sdkutil/language_codes.h"
#include "sdkutil/sign_text.h"
#include "sdkutil/url_encode.h"

namespace {

TEST(Md5Hex, DigestsOfRfc1321TestSuiteAndRawBytes) {
    struct Case {
        std::string text;
        const char* hex;
    };
    // The three-argument std::string keeps the inner NUL, which building from a C string would cut
    // off.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Every byte counts, an inner NUL and bytes above 127 included.
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
        {"\xC3\xA9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(md5_hex(c.text), c.hex);
    }
}

// PULIB's own MD5 and the OpenSSL one agree on any bytes; only their text forms treat an empty text and
// an inner NUL differently.
TEST(Md5Hex, AgreesWithThePulibDigestExceptOnEmptyAndNulTexts) {
    // A mebibyte from a generator with a fixed seed, so every run hashes the same bytes; each char
    // takes the 32-bit draw cut down to char.
    std::string bytes(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& b : bytes)
        b = static_cast<char>(random());
    unsigned char digest[16];
    // PULIB hashes the raw buffer, and its hex form is compared as a C string.
    PULIB::Md5Buffer(bytes.data(), static_cast<unsigned>(bytes.size()), digest);
    char hex[PULIB::kMd5HexBufferSize];
    PULIB::Md5DigestToHex(digest, hex);
    EXPECT_EQ(md5_hex(bytes), hex);

    EXPECT_EQ(md5_hex("message digest"), PULIB::Md5Hex("message digest"));
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    // PULIB's text form gives the empty text for empty input, and it stops at the NUL, hashing
    // only "a".
    EXPECT_EQ(PULIB::Md5Hex(""), "");
    EXPECT_EQ(PULIB::Md5Hex(std::string("a\0b", 3)), md5_hex("a"));
}

TEST(UrlEncode, KeepsUnreservedAndExtraBytesAndEncodesTheRestUpperCase) {
    struct Case {
        std::string text;
        std::string extra;
        std::string encoded;
    };
    // With extra "/:" the scheme's colon and the slashes stay while ?, = and & are encoded. The
    // "%" case shows that an extra byte is kept even where it starts what looks like an escape.
    const Case cases[] = {
        {"a b/c~", "", "a%20b%2Fc~"},
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"{\"k\":\"v\"}", "", "%7B%22k%22%3A%22v%22%7D"},
        {"\xC3\xA9\x7F", "", "%C3%A9%7F"},
        {std::string("\0+", 2), "", "%00%2B"},
        {"http://h/p?q=1&r", "/:", "http://h/p%3Fq%3D1%26r"},
        {"http://h/p", "/", "http%3A//h/p"},
        {"/a b/", "/", "/a%20b/"},
        {"%41", "%", "%41"},
        {"", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " | " + c.extra);
        EXPECT_EQ(url_encode(c.text, c.extra), c.encoded);
    }
}

TEST(MapLanguageCode, FindsTheTablePositionWhateverTheCase) {
    ASSERT_EQ(lau::SdkLanguageCodes().size(), 20u);
    struct Case {
        const char* name;
        int index;
    };
    // Every mix of upper and lower case of one code maps to the same index.
    const Case found[] = {{"zh_CN", 0},  {"ZH_tw", 1},  {"en", 4}, {"pt_BR", 14},
                          {"PT_br", 14}, {"pt_br", 14}, {"tl", 19}};
    for (const Case& c : found) {
        SCOPED_TRACE(c.name);
        int index = -5;
        EXPECT_TRUE(lau::MapLanguageCode(c.name, index));
        EXPECT_EQ(index, c.index);
    }
    // Near misses: a hyphen for the underscore, a prefix, a trailing blank and a longer code;
    // index must keep 2 after each.
    for (const char* name : {"", "xx", "zh-CN", "pt", "en ", "zh_CN_extra"}) {
        SCOPED_TRACE(name);
        int index = 2;
        EXPECT_FALSE(lau::MapLanguageCode(name, index));
        EXPECT_EQ(index, 2);
    }
}

}  // namespace
