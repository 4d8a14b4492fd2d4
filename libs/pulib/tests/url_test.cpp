/*
 * Tests the URL helpers. They cover percent-encoding and decoding, where the string and allocating
 * decoders follow different rules, and decoding an HTTP chunked body in place inside a
 * NUL-terminated buffer. They also cover recognising URL-like text, taking out host, directory and
 * a file name the file system can hold, swapping the scheme and host, and checking https URLs,
 * including a stricter base-URL form.
 */
#include "pulib/url.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using std::string_literals::operator""s;

// Takes ownership of a char* from an allocating function and frees it with delete[]. str() turns
// null into "<null>" so a null result fails a text comparison instead of crashing.
struct Owned {
    std::unique_ptr<char[]> p;
    explicit Owned(char* raw) : p(raw) {}
    std::string str() const { return p ? std::string(p.get()) : std::string("<null>"); }
};

TEST(UrlCodec, EncodeAndDecode) {
    // Letters, digits and "-_.~" stay. Every other byte, including '/' and non-ASCII bytes,
    // becomes '%' and two upper-case hex digits.
    EXPECT_EQ(PULIB::UrlEncode("a b&c/\xC3\xA9"), "a%20b%26c%2F%C3%A9");
    EXPECT_EQ(PULIB::UrlEncodePlus("a b"), "a+b");
    EXPECT_EQ(PULIB::UrlEncode("-_.~AZaz09"), "-_.~AZaz09");
    // The NUL is appended after the literal, so four bytes go in and %00 comes out: the string
    // form encodes by length, not up to the first NUL.
    EXPECT_EQ(PULIB::UrlEncode("\x01\x7F\xFF"s + '\0'), "%01%7F%FF%00");

    // '+' decodes to space and lower-case hex is accepted. %00 becomes a real NUL inside the
    // std::string, and an incomplete escape is copied as text.
    const std::pair<std::string, std::string> decode[] = {
        {"a+b%2Fc%2fd", "a b/c/d"},
        {"%C3%A9", "\xC3\xA9"},
        {"%00x", "\0x"s},
        {"100%", "100%"},  // a '%' at the end is copied, never read past
        {"a%4", "a%4"},
        {"", ""},
    };
    for (const auto& [in, out] : decode) {
        EXPECT_EQ(PULIB::UrlDecode(in), out) << in;
    }
    // "+%" round-trips through both encoders because each encodes a literal '+' and '%', so
    // decoding cannot mistake them.
    for (const std::string text : {"a b/c?d=é&x", "\x01\xFE", "+%"}) {
        EXPECT_EQ(PULIB::UrlDecode(PULIB::UrlEncode(text)), text);
        EXPECT_EQ(PULIB::UrlDecode(PULIB::UrlEncodePlus(text)), text);
    }
}

TEST(UrlCodec, AllocatingForms) {
    // Unlike UrlDecode, the allocating decoder always consumes the two characters after '%' and
    // builds a value from leading hex digits only. A resulting 0 ends the C string.
    const std::pair<const char*, const char*> decode[] = {
        {"a+b%2Fc", "a b/c"},
        {"%4Gz", "\x04z"},   // digits stop at the first non-digit; both characters are consumed
        {"x%G1y", "x"},      // "%G1" is the byte 0, which ends the text
        {"ab%4", "ab\x04"},  // short tail: only the characters that exist are read
        {"ab%", "ab"},       // the value 0 ends the text
        {"%41%42", "AB"},
    };
    for (const auto& [in, out] : decode) {
        EXPECT_EQ(Owned(PULIB::UrlDecodeAlloc(in)).str(), out) << in;
    }
    // Each '&' becomes "%26", including consecutive ones. Nothing else is touched.
    EXPECT_EQ(Owned(PULIB::UrlEscapeAmpersandAlloc("a=1&b=2&&")).str(), "a=1%26b=2%26%26");
    EXPECT_EQ(PULIB::UrlDecodeAlloc(nullptr), nullptr);
    EXPECT_EQ(PULIB::UrlEscapeAmpersandAlloc(nullptr), nullptr);
}

TEST(UrlCodec, DecodeChunkedBodyInPlace) {
    struct Case {
        const char* name;
        std::string body;
        std::string decoded;
    };
    const Case cases[] = {
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
        {"hex sizes", "a\r\n0123456789\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
         "0123456789abcdefghijklmnopqrstuvwxyz"},
        {"empty body", "0\r\n\r\n", ""},
        // A size larger than what is left must not read past the text.
        {"size beyond the end", "3\r\nabc\r\nFFFF\r\nxy", "abcxy"},
        {"huge size", "FFFFFFFFFFFFFFFFFFFF\r\nab", "FFFFFFFFFFFFFFFFFFFF\r\nab"},
        {"not chunked", "hello", "hello"},
        {"ends without a zero chunk", "2\r\nab\r\n", "ab"},
    };
    for (const auto& c : cases) {
        // The copy is NUL-terminated because DecodeChunkedBody works on a C string and writes its
        // result over the input. The return value must be that same pointer.
        std::vector<char> buffer(c.body.begin(), c.body.end());
        buffer.push_back('\0');
        char* result = PULIB::DecodeChunkedBody(buffer.data());
        EXPECT_EQ(result, buffer.data()) << c.name;
        EXPECT_EQ(std::string(result), c.decoded) << c.name;
    }
    EXPECT_EQ(PULIB::DecodeChunkedBody(nullptr), nullptr);
}

TEST(UrlParts, LooksLikeUrl) {
    const std::pair<const char*, int> cases[] = {
        {"https://h", 1}, {"http://h", 1}, {"abc", 0}, {"a.b", 1}, {"x://y", 0}, {"", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(PULIB::LooksLikeUrl(text), expected) << text;
    }
}

TEST(UrlParts, HostFileNameDirectory) {
    struct HostCase {
        std::string url;
        std::string host;
        std::string with_scheme;
    };
    // The host is the text after "://" up to the next '/', with user info and port kept. A later
    // "://" in the path does not matter. Without "://" the host is empty, and passing true keeps
    // the scheme in front.
    const HostCase hosts[] = {
        {"x://h.d/p/q", "h.d", "x://h.d"},
        {"h.d/p", "", ""},
        {"x://h.d", "h.d", "x://h.d"},
        {"x://h:8080/p", "h:8080", "x://h:8080"},
        {"https://u:pw@h/p://q", "u:pw@h", "https://u:pw@h"},
        {"", "", ""},
    };
    for (const auto& c : hosts) {
        EXPECT_EQ(PULIB::GetUrlHost(c.url, false), c.host) << c.url;
        EXPECT_EQ(PULIB::GetUrlHost(c.url, true), c.with_scheme) << c.url;
        // The copy widens char by char, which is enough because these URLs are ASCII.
        const std::wstring wide(c.url.begin(), c.url.end());
        EXPECT_EQ(PULIB::GetUrlHostW(wide, false), std::wstring(c.host.begin(), c.host.end())) << c.url;
    }

    // The narrow and wide directory forms differ. The narrow one keeps the trailing '/' and gives
    // "" for a bare name, while the wide one drops the '/' and returns a bare name as it is.
    EXPECT_EQ(PULIB::GetUrlDirectory("x://h/p/file.zip"), "x://h/p/");
    EXPECT_EQ(PULIB::GetUrlDirectoryW(L"x://h/p/file.zip"), L"x://h/p");
    EXPECT_EQ(PULIB::GetUrlDirectory("file.zip"), "");
    EXPECT_EQ(PULIB::GetUrlDirectoryW(L"file.zip"), L"file.zip");
}

TEST(UrlParts, FileNameRefusesNamesUnsafeForTheFileSystem) {
    // The name is the last '/' segment, cut at its last '?'. A name that is "." or "..", or that
    // holds '\', a control character or a NUL, gives "" rather than a file name.
    const std::pair<std::string, std::string> cases[] = {
        {"x://h/p/file.zip?v=1", "file.zip"},
        {"x://h/p/", ""},
        {"file.zip", "file.zip"},
        {"x://h/p/a?b?c", "a?b"},       // up to the last '?'
        {"x://h/a?x=/b.zip", "b.zip"},  // a '?' before the last '/' is part of nothing
        {"x://h/p/%2e%2e", "%2e%2e"},   // not decoded, so harmless
        {"x://h/p/..", ""},
        {"x://h/p/.", ""},
        {"x://h/p/..?v=1", ""},
        {"x://h/p/a\\..\\..\\evil.dll", ""},
        {"x://h/p/a\nb", ""},
        {"x://h/p/a\x7F", ""},
        {"x://h/p/a"s + '\0' + "b", ""},
        {"x://h/p/\xC3\xA9t\xC3\xA9.zip", "\xC3\xA9t\xC3\xA9.zip"},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(PULIB::GetUrlFileName(url), name) << url;
    }
    EXPECT_EQ(PULIB::GetUrlFileNameW(L"x://h/p/file.zip?v=1"), L"file.zip");
    EXPECT_EQ(PULIB::GetUrlFileNameW(L"x://h/p/.."), L"");
    EXPECT_EQ(PULIB::GetUrlFileNameW(L"x://h/p/a\\b"), L"");
    EXPECT_EQ(PULIB::GetUrlFileNameW(L"x://h/p/a\x1b"), L"");
}

TEST(UrlParts, ReplaceUrlHost) {
    // The scheme, host and any port are replaced while path, query and fragment stay. Text without
    // "://" is returned unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"y://a/p/q", "x://b/p/q"},
        {"y://a", "x://b"},
        {"a/p", "a/p"},
        {"", ""},
        {"y://a/p/f.zip?v=1#frag", "x://b/p/f.zip?v=1#frag"},
        {"y://a:81/p", "x://b/p"},
    };
    for (const auto& [url, replaced] : cases) {
        EXPECT_EQ(PULIB::ReplaceUrlHost(url, "x://b"), replaced) << url;
        const std::wstring wide(url.begin(), url.end());
        EXPECT_EQ(PULIB::ReplaceUrlHostW(wide, L"x://b"), std::wstring(replaced.begin(), replaced.end()))
            << url;
    }
}

TEST(UrlParts, HttpsUrlAndBaseUrl) {
    struct Case {
        const char* url;
        bool https;
        bool base;
    };
    const Case cases[] = {
        {"https://cdn.example.test", true, true},
        {"HTTPS://cdn.example.test:8443", true, true},
        {"https://127.0.0.1:443", true, true},
        {"https://[::1]:8443", true, true},
        {"https://cdn.example.test/", true, false},
        {"https://1.1.1.1/dns-query", true, false},
        {"https://h/p?q=1#f", true, false},
        {"https://h?q", true, false},
        {"http://cdn.example.test", false, false},
        {"file:///etc/passwd", false, false},
        {"https://", false, false},
        {"https:///path", false, false},
        {"https://:443", false, false},
        {"https://h:", false, false},
        {"https://h:123456", false, false},
        {"https://h:8a", false, false},
        {"https://user@h", false, false},
        {"https://h h", false, false},
        {"https://h/p q", false, false},
        {"https://h/p%20q", true, false},
        {"https://h/\n", false, false},
        {"https://h/\x01", false, false},
        {"https://[]", false, false},
        {"https://[::1", false, false},
        {"https://[::1]x", false, false},
        {" https://h", false, false},
        {"cdn.example.test", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PULIB::IsHttpsUrl(c.url), c.https) << c.url;
        EXPECT_EQ(PULIB::IsHttpsBaseUrl(c.url), c.base) << c.url;
    }
}

}  // namespace
