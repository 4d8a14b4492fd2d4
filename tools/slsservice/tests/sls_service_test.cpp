// The token service's signature check and the log service's refusals, on the handlers directly.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "logkit/log_group_codec.h"
#include "sdkutil/sign_text.h"
#include "sdkutil/url_encode.h"
#include "slsservice/sls_service.h"
#include "testkit/temp_dir.h"

namespace {

// The key the service is built with and that SignedRequest signs with by default; the refusal
// table signs once with a different 32-character key to get a signature the service must reject.
constexpr const char* kAppKey = "0123456789abcdef0123456789abcdef";

// Builds a token request whose "sign" is the upper-case hex MD5 of the URL-encoded member list,
// names in alphabetical order, with "key=" and the signing key last. The body always carries
// kAppKey under "key", so passing another key changes only the signature.
nlohmann::json SignedRequest(const std::string& key = kAppKey) {
    nlohmann::json body = {{"app_id", 7},        {"channel_id", "self-zaphor-1"},
                           {"lang", "en"},       {"nonce_str", "ABC"},
                           {"os_type", "linux"}, {"version", "1.2"},
                           {"key", kAppKey}};
    // The signed text is written out by hand rather than built from body, so a member changed in
    // the returned body afterwards still carries the signature of the old values, which is how the
    // tampered and wrong_app cases are made.
    std::string sign =
        md5_hex(url_encode("app_id=7&channel_id=self-zaphor-1&lang=en&nonce_str=ABC&os_type=linux"
                           "&version=1.2&key=" +
                           key));
    // Upper-cases the hex digest; the first request in the next test is accepted with the
    // signature in this form.
    for (char& c : sign)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    body["sign"] = sign;
    return body;
}

// The handlers are called directly, so a request is just a filled struct with no server or
// transport between.
publisher::Request Post(const std::string& path, std::string body) {
    publisher::Request request;
    request.method = "POST";
    request.path = path;
    request.body = std::move(body);
    return request;
}

// Only the untouched request earns credentials; every refused answer carries its error code and no
// secret, and the counters see one issue against six refusals.
TEST(SlsServiceTest, IssuesCredentialsOnlyForAValidSignature) {
    slsservice::SlsService sls({.app_id = 7, .app_key = kAppKey, .endpoint = "https://logs.test"});

    const auto answer =
        nlohmann::json::parse(sls.HandleToken(Post(slsservice::kTokenPath, SignedRequest().dump())).body);
    EXPECT_EQ(answer["error"]["code"], 0);
    EXPECT_EQ(answer["endpoint"], "https://logs.test");
    EXPECT_EQ(answer["project"], "vantor");
    EXPECT_EQ(answer["logstore"], "client-sdk");
    EXPECT_EQ(answer["sdk_error_logstore"], "client_sdk_error");
    for (const char* member : {"access_key_id", "access_key_secret", "security_token"})
        EXPECT_FALSE(answer[member].get<std::string>().empty()) << member;

    // Each variant keeps the signature of the original values, so only the changed member decides
    // how it is refused.
    auto wrong_app = SignedRequest();
    wrong_app["app_id"] = 8;
    auto tampered = SignedRequest();
    tampered["lang"] = "de";
    auto app_id_text = SignedRequest();
    app_id_text["app_id"] = "7";
    // The codes as the cases show them: 40001 for a body that is not a JSON object or gives app_id
    // as text, 40002 for an app_id other than the service's 7, and 40003 for a signature that does
    // not match the members and key.
    const struct {
        const char* name;
        std::string body;
        int code;
    } refusals[] = {
        {"signed with another key", SignedRequest("ffffffffffffffffffffffffffffffff").dump(), 40003},
        {"a signed member changed", tampered.dump(), 40003},
        {"another application", wrong_app.dump(), 40002},
        {"app_id as text", app_id_text.dump(), 40001},
        {"not JSON", "{", 40001},
        {"not an object", "[]", 40001},
    };
    for (const auto& r : refusals) {
        const auto refused =
            nlohmann::json::parse(sls.HandleToken(Post(slsservice::kTokenPath, r.body)).body);
        EXPECT_EQ(refused["error"]["code"], r.code) << r.name;
        EXPECT_FALSE(refused.contains("access_key_secret")) << r.name;
    }
    // The first request is the only one issued; each of the six table rows counts as one refusal.
    EXPECT_EQ(sls.TokensIssued(), 1u);
    EXPECT_EQ(sls.TokensRefused(), 6u);
}

TEST(SlsServiceTest, UploadsWithoutMatchingCredentialsOrWithBadBodiesAreRefused) {
    testkit::TempDir store;
    // A store_dir makes the service write accepted batches to disk, which the end of the test
    // reads back.
    slsservice::SlsService sls({.app_id = 7, .app_key = kAppKey, .store_dir = store.path()});
    const auto credentials = sls.IssueCredentials();
    // One tag t=1 and one log whose first content is k=v, the values the checks at the end look
    // for.
    const std::string raw = logkit::EncodeLogGroup({"qor", "", {{"t", "1"}}, {{1, {{"k", "v"}}}}});
    std::string compressed;
    ASSERT_TRUE(logkit::Lz4Compress(raw, compressed));

    // A request as the kit signs it; each case then spoils one thing.
    const auto make = [&](const std::string& body, std::size_t raw_size, const std::string& secret,
                          const std::string& token) {
        publisher::Request request = Post("/logstores/client-7", body);
        // The hash covers the bytes sent, which are compressed, while raw_size is the length
        // before compression; both go into the signed text.
        const std::string sha = logkit::Sha256Hex(body);
        const std::string signature = logkit::SignText(
            secret, logkit::StringToSign("/logstores/client-7", "vantor", raw_size, sha, token));
        request.headers = {{"x-log-apiversion", "1"},
                           {"x-log-compresstype", "lz4"},
                           {"x-log-bodyrawsize", std::to_string(raw_size)},
                           {"x-log-contentsha256", sha},
                           {"x-log-project", "vantor"},
                           {"x-log-security-token", token},
                           {"Authorization", "LOGKIT " + credentials.access_key_id + ":" + signature}};
        return request;
    };
    const std::string& secret = credentials.access_key_secret;
    const std::string& token = credentials.security_token;
    // The garbage compresses cleanly, so the LZ4 step passes and its refusal must come from
    // decoding the log group.
    std::string garbage_raw = "LKG1garbage", garbage;
    ASSERT_TRUE(logkit::Lz4Compress(garbage_raw, garbage));
    // 401 marks credentials that do not match and 400 a body fault. "wrong raw size" is signed
    // with that size, so its signature holds and the mismatch shows only against the decompressed
    // length.
    const struct {
        const char* name;
        publisher::Request request;
        int status;
    } cases[] = {
        {"wrong secret", make(compressed, raw.size(), "other", token), 401},
        {"wrong token", make(compressed, raw.size(), secret, "other"), 401},
        {"wrong raw size", make(compressed, raw.size() + 1, secret, token), 400},
        {"not LZ4", make("not lz4 at all", raw.size(), secret, token), 400},
        {"not a log group", make(garbage, garbage_raw.size(), secret, token), 400},
        {"accepted", make(compressed, raw.size(), secret, token), 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sls.HandleUpload(c.request).status, c.status) << c.name;

    // A request with no Authorization header names no credentials at all, and gets the same 401 as
    // wrong ones.
    auto unknown = make(compressed, raw.size(), secret, token);
    unknown.headers.erase("Authorization");
    EXPECT_EQ(sls.HandleUpload(unknown).status, 401);
    // After revocation the credentials that were just accepted no longer match.
    sls.RevokeCredentials();
    EXPECT_EQ(sls.HandleUpload(make(compressed, raw.size(), secret, token)).status, 401);

    EXPECT_EQ(sls.UploadsRefused(), 4u);
    // Only the "accepted" case is stored.
    ASSERT_EQ(sls.Batches().size(), 1u);
    EXPECT_EQ(sls.Batches()[0].group.logs[0].contents[0], (logkit::Pair{"k", "v"}));
    // The accepted batch is also kept as one JSON line for the demo.
    const auto line = nlohmann::json::parse(testkit::ReadFile(store.path() / "client-7.jsonl"));
    // The file and the "logstore" member take their name from the request path
    // "/logstores/client-7".
    EXPECT_EQ(line["logstore"], "client-7");
    EXPECT_EQ(line["tags"]["t"], "1");
    EXPECT_EQ(line["logs"][0]["contents"]["k"], "v");
}

// app_id and app_key are both required, app_id may not be negative, app_key must be a string, and
// any unknown member, such as a misspelled one, fails the whole file with a message.
TEST(SlsServiceTest, OptionsFileNeedsTheApplicationAndKnownMembersOnly) {
    testkit::TempDir dir;
    const auto file = dir.path() / "sls.json";
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"app_id":7,"app_key":"k","project":"p","store_dir":"/tmp/x","expiration_seconds":60})", true},
        {R"({"app_id":7})", false},
        {R"({"app_key":"k"})", false},
        {R"({"app_id":-7,"app_key":"k"})", false},
        {R"({"app_id":7,"app_key":"k","porject":"p"})", false},
        {R"({"app_id":7,"app_key":5})", false},
        {"not json", false},
    };
    // The same file is rewritten for each case and the options start fresh, so no case sees
    // another's values.
    for (const auto& c : cases) {
        testkit::WriteFile(file, c.text);
        slsservice::ServiceOptions options;
        std::string error;
        EXPECT_EQ(slsservice::LoadServiceOptions(file, options, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(options.app_id, 7u);
            EXPECT_EQ(options.project, "p");
            EXPECT_EQ(options.store_dir, "/tmp/x");
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
