/*
 * Exercises the request model that MakeHttpRequest builds: how its full URL depends on the method,
 * its defaults and method names, how headers are stored, when Content-Length is filled, the
 * code-and-message helpers, and the header presets. Each test makes fresh requests through the
 * factory, changes fields directly or through setters, and checks the visible result. The preset
 * tests share one global, the user-agent provider. Their fixture clears it in TearDown so a
 * provider set in one test cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "httpmgr/data_wrapper.h"
#include "httpmgr/header_presets.h"
#include "httpmgr/http_request.h"

namespace {

using httpmgr::MakeHttpRequest;

TEST(HttpRequestTest, FullUrlByMethod) {
    // Each case pairs a method code, the parameter text and a multipart URL with the full URL
    // expected; an empty expectation means url() yields an empty string.
    struct Case {
        int method;
        const char* params;
        const char* multipart_url;
        const char* url;
    };
    // Per the table, GET appends params after '?' only when there are some, and POST keeps them
    // out of the URL. kForm answers with multipart_url, ignoring base and path, and is empty when
    // that is empty. Codes outside the known ones, 0 and 4 here, give an empty URL.
    const Case cases[] = {
        {httpmgr::kGet, "", "", "https://h.test/api/x"},
        {httpmgr::kGet, "a=1&b=2", "", "https://h.test/api/x?a=1&b=2"},
        {httpmgr::kPost, "a=1&b=2", "", "https://h.test/api/x"},
        {httpmgr::kForm, "a=1", "https://f.test/upload", "https://f.test/upload"},
        {httpmgr::kForm, "", "", ""},
        {0, "a=1", "https://f.test/upload", ""},
        {4, "a=1", "https://f.test/upload", ""},
    };
    for (const Case& c : cases) {
        auto request = MakeHttpRequest(c.method, "https://h.test", "/api/x", c.params);
        // multipart_url is assigned after construction, so whatever the factory put there is
        // overwritten in every case.
        request->multipart_url = c.multipart_url;
        EXPECT_EQ(request->url(), c.url) << "method " << c.method << " params " << c.params;
    }
}

TEST(HttpRequestTest, DefaultsAndMethodNames) {
    auto request = MakeHttpRequest(httpmgr::kPost, "h", "/p", "x");
    // A freshly made request defaults both timeouts to 8 and retries to 0, with no proxy in use
    // and null multipart data.
    EXPECT_EQ(request->conn_timeout, 8);
    EXPECT_EQ(request->oper_timeout, 8);
    EXPECT_EQ(request->retry_count, 0);
    EXPECT_FALSE(request->proxy.inUse());
    EXPECT_TRUE(request->multipart_data.is_null());
    EXPECT_EQ(request->methodName(), "POST");
    EXPECT_EQ(MakeHttpRequest(httpmgr::kGet, "h", "/p", "")->methodName(), "GET");
    // Only GET and POST have names; kForm and an unknown code such as 7 both give an empty name.
    EXPECT_EQ(MakeHttpRequest(httpmgr::kForm, "h", "/p", "")->methodName(), "");
    EXPECT_EQ(MakeHttpRequest(7, "h", "/p", "")->methodName(), "");
}

TEST(HttpRequestTest, HeadersAreExactNamesAndContentLengthOnlyForPost) {
    auto request = MakeHttpRequest(httpmgr::kPost, "h", "/p", "");
    // With no Content-Type header present, contentType() answers an empty text rather than
    // failing.
    EXPECT_EQ(request->contentType(), "");
    request->setHeader("Content-Type", "a");
    request->setHeader("Content-Type", "b");
    // Header names are compared exactly. The second call replaces the first value, and the
    // lower-case name becomes a separate entry: two headers, Content-Type still "b".
    request->setHeader("content-type", "c");
    EXPECT_EQ(request->headers.size(), 2u);
    EXPECT_EQ(request->contentType(), "b");

    // setContentLength measures params at the moment it is called, so empty params give "0".
    request->setContentLength();
    EXPECT_EQ(request->headers.at("Content-Length"), "0");
    request->params = "\xC3\xA9t\xC3\xA9";  // bytes, not characters
    request->setContentLength();
    // The length counts bytes of params: 2 + 1 + 2 bytes give "5".
    EXPECT_EQ(request->headers.at("Content-Length"), "5");
    request->params = "longer now";  // not followed: the header was computed when it was set
    EXPECT_EQ(request->headers.at("Content-Length"), "5");

    auto get = MakeHttpRequest(httpmgr::kGet, "h", "/p", "a=1");
    // For GET, setContentLength adds no header even though params are present.
    get->setContentLength();
    EXPECT_EQ(get->headers.count("Content-Length"), 0u);
}

TEST(HttpRequestTest, CodeMessageAndNetworkError) {
    // CodeMessage joins the number and the text with '#', and negative numbers are kept as
    // written.
    EXPECT_EQ(httpmgr::CodeMessage(404, "http error"), "404#http error");
    EXPECT_EQ(httpmgr::CodeMessage(-1, "x"), "-1#x");
    EXPECT_EQ(httpmgr::CodeMessage(28, "Timeout was reached"), "28#Timeout was reached");
    // NetworkErrorResult fixes the code at 1000002, keeps the message as given and leaves data
    // null.
    const httpmgr::DataWrapper error = httpmgr::NetworkErrorResult("network err");
    EXPECT_EQ(error.code, 1000002);
    EXPECT_EQ(error.msg, "network err");
    EXPECT_TRUE(error.data.is_null());
}

class HeaderPresetTest : public ::testing::Test {
protected:
    // The provider is process-wide. Resetting it to an empty function returns every later test to
    // the no-provider state.
    void TearDown() override { httpmgr::SetUserAgentProvider({}); }
};

TEST_F(HeaderPresetTest, FormPresetTakesTheUserAgentFromTheProvider) {
    auto post = MakeHttpRequest(httpmgr::kPost, "h", "/p", "a=1");
    httpmgr::FormHeaders(post);  // no provider: no options record yet
    // Without a provider, FormHeaders sets the form Content-Type and, for POST, a Content-Length
    // of the three bytes in "a=1", but no User-Agent.
    EXPECT_EQ(post->headers,
              (std::map<std::string, std::string>{{"Content-Length", "3"},
                                                  {"Content-Type", "application/x-www-form-urlencoded"}}));

    // A provider that answers no value acts like no provider: no User-Agent header, and this GET
    // gets no Content-Length.
    httpmgr::SetUserAgentProvider([] { return std::optional<std::string>(); });
    auto get = MakeHttpRequest(httpmgr::kGet, "h", "/p", "a=1");
    httpmgr::FormHeaders(get);
    EXPECT_EQ(get->headers,
              (std::map<std::string, std::string>{{"Content-Type", "application/x-www-form-urlencoded"}}));

    httpmgr::SetUserAgentProvider([] { return std::optional<std::string>(""); });
    auto empty_agent = MakeHttpRequest(httpmgr::kGet, "h", "/p", "");
    httpmgr::FormHeaders(empty_agent);
    ASSERT_EQ(empty_agent->headers.count("User-Agent"), 1u);  // an options record with an empty text
    EXPECT_EQ(empty_agent->headers.at("User-Agent"), "");

    // The provider's text is copied into User-Agent as given, and Content-Length still follows the
    // empty params as "0".
    httpmgr::SetUserAgentProvider([] { return std::optional<std::string>("1.2.3.4"); });
    auto with_agent = MakeHttpRequest(httpmgr::kPost, "h", "/p", "");
    httpmgr::FormHeaders(with_agent);
    EXPECT_EQ(with_agent->headers.at("User-Agent"), "1.2.3.4");
    EXPECT_EQ(with_agent->headers.at("Content-Length"), "0");
}

TEST_F(HeaderPresetTest, JsonPresetUsesTheCapturedUserAgent) {
    // JsonHeaders takes the user agent when it is made and returns a hook applied to a request
    // later. The hook sets the JSON content type with charset, the user agent and, for POST, the
    // length of the seven-byte body.
    auto hook = httpmgr::JsonHeaders("agent/1");
    auto post = MakeHttpRequest(httpmgr::kPost, "h", "/p", R"({"a":1})");
    hook(post);
    EXPECT_EQ(post->headers,
              (std::map<std::string, std::string>{{"Content-Length", "7"},
                                                  {"Content-Type", "application/json; charset=utf-8"},
                                                  {"User-Agent", "agent/1"}}));
}

}  // namespace
