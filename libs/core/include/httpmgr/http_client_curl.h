#pragma once
// httpmgr::HttpClientCurl: the libcurl client behind HttpManager, one easy handle per transfer.
//
//   auto client = httpmgr::MakeHttpClientCurl();
//   client->setCaFile(path);              // optional; tests point it at their own CA
//   manager->setClient(client);
//
// Every transfer: the request's method options, URL, connection and whole-transfer time-outs (seconds),
// the redirect rules of curl_rules.h (http and https only, at most 5 redirects, none from https to http),
// no signals, the request's proxy when its port is positive, and its headers in name
// order. FORM requests send each text member of multipart_data as a form field, except a member named
// "file", which is left out; a member that is not a text fails the transfer before anything is sent (the
// JSON library's type error is thrown to the manager, which reports its text).
//
// TLS: peer and host name are always verified. The CA bundle is the file given to setCaFile; else
// resource/cer/cacert.pem in the program folder (PULIB::GetProgramCaBundle) when that file exists; else the
// system store.
//
// Outcome: a completed transfer carries its status (also 4xx and 5xx) and body; a failed one the text
// "<libcurl code>#<libcurl text>", connect_failed for code 7 and retryable for codes 3, 28 and 35, and
// whatever bytes arrived before the failure. A refused redirect keeps its libcurl code with the rule's text
// ("1#redirect from https to http refused", "1#redirect to file: refused", "47#more than 5 redirects").
// An answer longer than maxAnswerBytes fails as "63#answer larger than N bytes" with no body, whether its
// announced length or the bytes that arrived crossed the cap; the manager reports it as a network error.
//
// Threads: runSync may run on several threads at once; setCaFile and setMaxAnswerBytes may be called at any
// time (a running transfer keeps the cap it began with). The library's
// global initialisation runs once per client constructed; global clean-up is never called.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "httpmgr/http_client.h"

namespace httpmgr {

class HttpClientCurl : public BaseHttpClient {
public:
    HttpClientCurl();
    ~HttpClientCurl() override = default;

    HttpResponsePtr runSync(const HttpRequestPtr& request) override;

    // The CA bundle for HTTPS; empty: the program's bundle or the system store.
    void setCaFile(const std::string& path);
    std::string caFile() const;
    // The most bytes an answer's body may have; kDefaultMaxAnswerBytes unless set.
    static constexpr std::size_t kDefaultMaxAnswerBytes = 64u << 20;
    void setMaxAnswerBytes(std::size_t bytes);
    std::size_t maxAnswerBytes() const;

    std::int32_t init_code = 0;  // the library's global initialisation result; 0 = success

private:
    // The bundle to hand libcurl for one transfer; empty: libcurl's default (the system store).
    std::string resolveCaFile() const;

    mutable std::mutex mutex_;  // guards ca_file_
    std::string ca_file_;
    std::atomic<std::size_t> max_answer_bytes_{kDefaultMaxAnswerBytes};
};

std::shared_ptr<HttpClientCurl> MakeHttpClientCurl();

// libcurl's write callback: appends size * count bytes to the std::string at buffer and answers how many
// bytes it took (0 when memory runs out, which aborts the transfer with result 23).
std::size_t curlWriteCallback(char* data, std::size_t size, std::size_t count, void* buffer);

}  // namespace httpmgr
