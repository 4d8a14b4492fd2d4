/*
 * Tests the redaction helpers that hide secret values before text is logged. IsSecretName judges a
 * field by its name, RedactField replaces a secret field's value with "***", and RedactText finds
 * name-value pairs in JSON, URL queries, form texts, cut JSON and JSON embedded in other text. The
 * cases cover both what must be hidden and what must pass through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "httpmgr/redact.h"

namespace {

TEST(RedactTest, SecretNames) {
    // Matching ignores case, as ACCESS_KEY_SECRET and Authorization show, and covers composed
    // names such as app_key and X-Token. Names like app_id and nonce_str, and the empty name, are
    // not secret.
    for (const char* name : {"key", "app_key", "access_key_id", "ACCESS_KEY_SECRET", "sign", "signature",
                             "security_token", "X-Token", "password", "Authorization"}) {
        EXPECT_TRUE(httpmgr::IsSecretName(name)) << name;
    }
    for (const char* name : {"app_id", "player_id", "nonce_str", "timestamp", "Content-Type", "data", ""}) {
        EXPECT_FALSE(httpmgr::IsSecretName(name)) << name;
    }
    EXPECT_EQ(httpmgr::RedactField("X-Token", "t0p"), "***");
    EXPECT_EQ(httpmgr::RedactField("User-Agent", "1.0"), "1.0");
}

TEST(RedactTest, Texts) {
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        // JSON bodies and answers, at any depth, keys in their JSON order
        {R"({"app_id":1,"key":"K1","sign":"S1"})", R"({"app_id":1,"key":"***","sign":"***"})"},
        {R"( {"data":{"access_key_secret":"S","security_token":"T","endpoint":"e"}} )",
         R"({"data":{"access_key_secret":"***","endpoint":"e","security_token":"***"}})"},
        {R"([{"token":5},{"n":[{"secret":{"x":1}}]}])", R"([{"token":"***"},{"n":[{"secret":"***"}]}])"},
        // URLs and query or form texts
        {"https://h.test/v2/q?access_key=AK&signature=SIG&timestamp=5",
         "https://h.test/v2/q?access_key=***&signature=***&timestamp=5"},
        {"https://h.test/path_with_key/x?a=1", "https://h.test/path_with_key/x?a=1"},
        {"app_id=1&player_id=pc-2", "app_id=1&player_id=pc-2"},
        {"a=1&app%5Fkey=K&flag&=v&", "a=1&app%5Fkey=***&flag&=v&"},
        // cut JSON and JSON inside other text still lose their secrets
        {R"({"token": "abc", "n": 1, "key": 123, "sign":"unterminated)",
         R"({"token": "***", "n": 1, "key": "***", "sign":"***")"},
        {R"(error: {"app_key" : "K", "esc\"key":"v\"w"} end)",
         R"(error: {"app_key" : "***", "esc\"key":"***"} end)"},
        // nothing to hide
        {"", ""},
        {"plain text, no pairs", "plain text, no pairs"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpmgr::RedactText(c.text), c.logged) << c.text;
    }
}

TEST(RedactTest, JsonNestedTooDeeplyIsScannedNotWalked) {
    // The pair sits inside 100000 levels of arrays and is still found by scanning. Only the
    // one-byte value changes to three bytes, hence size + 2.
    const std::string deep = std::string(100000, '[') + R"({"key":"K"})" + std::string(100000, ']');
    const std::string logged = httpmgr::RedactText(deep);
    EXPECT_EQ(logged.size(), deep.size() + 2);  // "K" became "***"
    EXPECT_EQ(logged.find("\"K\""), std::string::npos);
    EXPECT_NE(logged.find(R"({"key":"***"})"), std::string::npos);
}

}  // namespace
