// HTTPS with a CA made for each server: trusted with that CA only.

#include <gtest/gtest.h>

#include "publisher/test_server.h"
#include "publisher/testing/curl_fetch.h"
#include "publisher/tls_material.h"

namespace publisher {
namespace {

using client::Fetch;

TEST(TlsTest, TheServersCaIsAcceptedOnEveryHostAndNoOtherIs) {
    TestServer pub({.addresses = LoopbackHosts(2), .tls = true});
    ASSERT_TRUE(pub.ok());
    ASSERT_FALSE(pub.ca_file().empty());
    EXPECT_EQ(testkit::ReadFile(pub.ca_file()), pub->ca_pem());
    const std::string data = PatternBytes(0, 300'000);
    pub.Write("a.bin", data);
    EXPECT_EQ(pub.Url("/a.bin", 1).rfind("https://127.0.0.2:", 0), 0u);

    for (std::size_t host = 0; host < 2; ++host) {
        SCOPED_TRACE(host);
        auto whole = Fetch(pub.Url("/a.bin", host), {.ca_file = pub.ca_file()});
        EXPECT_EQ(whole.code, CURLE_OK) << curl_easy_strerror(whole.code);
        EXPECT_TRUE(whole.body == data);
        auto part = Fetch(pub.Url("/a.bin", host), {.range = "100000-", .ca_file = pub.ca_file()});
        EXPECT_EQ(part.status, 206);
        EXPECT_TRUE(part.body == data.substr(100'000));
    }

    // The system store does not know the CA, and another server's CA is no good either.
    EXPECT_EQ(Fetch(pub.Url("/a.bin")).code, CURLE_PEER_FAILED_VERIFICATION);
    TestServer other({.tls = true});
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->ca_pem(), pub->ca_pem());
    EXPECT_EQ(Fetch(pub.Url("/a.bin"), {.ca_file = other.ca_file()}).code, CURLE_PEER_FAILED_VERIFICATION);
    // Plain HTTP to the HTTPS port gets no answer.
    auto plain = Fetch("http://127.0.0.1:" + std::to_string(pub->port()) + "/a.bin");
    EXPECT_NE(plain.code, CURLE_OK);
    // The server survived the refused handshakes.
    EXPECT_EQ(Fetch(pub.Url("/a.bin"), {.ca_file = pub.ca_file()}).code, CURLE_OK);
}

TEST(TlsTest, MaterialIsRefusedForNamesThatAreNotAddresses) {
    TlsMaterial material;
    std::string error;
    EXPECT_FALSE(TlsMaterial::Generate({"127.0.0.1", "example.com"}, &material, &error));
    EXPECT_NE(error.find("example.com"), std::string::npos);
    EXPECT_TRUE(TlsMaterial::Generate({"127.0.0.1", "::1"}, &material, &error)) << error;
    EXPECT_NE(material.server_key_pem.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace publisher
