/*
 * Runs one HTTP request synchronously with libcurl and returns an HttpResponse. runSync sets up an
 * easy handle from the request (method, body or form, TLS checks, timeouts, redirect rules, proxy
 * and headers), performs it and maps the outcome. An answer over maxAnswerBytes or a curl error
 * becomes a "code#text" error message, and a completed exchange records its status and body.
 * Transfer releases the handle, header list and form on every return and when an exception
 * unwinds. The CA file is read under mutex_, the answer cap without it.
 */
#include "httpmgr/http_client_curl.h"

#include <curl/curl.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "httpmgr/curl_rules.h"
#include "httpmgr/data_wrapper.h"
#include "httpmgr/redact.h"
#include "pulib/ca_bundle.h"
#include "timber/timber.h"

namespace httpmgr {
namespace {

constexpr const char* kInitFailed = "curl error: init faild";

// Everything one transfer owns, released on every way out of runSync.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* form = nullptr;

    ~Transfer() {
        if (form)
            curl_mime_free(form);
        if (headers)
            curl_slist_free_all(headers);
        if (easy)
            curl_easy_cleanup(easy);
    }
};

// The answer's body, refused past its cap.
struct CappedBody {
    std::string text;
    std::size_t cap = 0;
    bool over = false;
};

// size*count is the chunk length. text never grows past cap, so cap minus its size is the room
// left. Example: cap 100 with 90 stored refuses a 20-byte chunk and accepts a 10-byte one.
std::size_t WriteCapped(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<CappedBody*>(user);
    if (size * count > body->cap - body->text.size()) {
        body->over = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    return curlWriteCallback(data, size, count, &body->text);
}

}  // namespace

// Returning anything but n, here 0 on allocation failure, makes libcurl abort the transfer with a
// write error.
std::size_t curlWriteCallback(char* data, std::size_t size, std::size_t count, void* buffer) {
    const std::size_t n = size * count;
    try {
        static_cast<std::string*>(buffer)->append(data, n);
    } catch (const std::bad_alloc&) {
        std::fputs("not enough memory (realloc returned NULL)\n", stdout);
        return 0;
    } catch (const std::length_error&) {
        std::fputs("not enough memory (realloc returned NULL)\n", stdout);
        return 0;
    }
    return n;
}

// A nonzero code is kept, and every later runSync then fails with kInitFailed before touching
// libcurl.
HttpClientCurl::HttpClientCurl() {
    init_code = static_cast<std::int32_t>(curl_global_init(CURL_GLOBAL_ALL));
    if (init_code != 0)
        TLOGE("CURL INIT ERROR!");
}

void HttpClientCurl::setCaFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    ca_file_ = path;
}

std::string HttpClientCurl::caFile() const {
    std::lock_guard lock(mutex_);
    return ca_file_;
}

void HttpClientCurl::setMaxAnswerBytes(std::size_t bytes) {
    max_answer_bytes_ = bytes;
}

std::size_t HttpClientCurl::maxAnswerBytes() const {
    return max_answer_bytes_;
}

// A CA file set through setCaFile wins over the program's bundle. Empty from both leaves
// CURLOPT_CAINFO at libcurl's default.
std::string HttpClientCurl::resolveCaFile() const {
    if (std::string given = caFile(); !given.empty())
        return given;
    return PULIB::GetProgramCaBundle();
}

HttpResponsePtr HttpClientCurl::runSync(const HttpRequestPtr& request) {
    FUNC_TRACE();
    auto response = std::make_shared<HttpResponse>();
    // A null request yields an empty response, with no error message and no HTTP code.
    if (!request)
        return response;
    if (init_code != 0) {
        response->setErrorMessage(kInitFailed);
        return response;
    }
    Transfer transfer;
    transfer.easy = curl_easy_init();
    if (!transfer.easy) {
        response->setErrorMessage(kInitFailed);
        return response;
    }
    CURL* const easy = transfer.easy;
    CappedBody received;
    received.cap = max_answer_bytes_;
    const std::string url = request->url();
    // libcurl keeps pointers to these until the transfer ends.
    const std::string params = request->params;
    const std::string ca_file = resolveCaFile();
    // Declared here rather than inside the proxy branch, so the string outlives curl_easy_perform.
    std::string proxy;

    switch (request->method) {
        case kPost:
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, params.c_str());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(params.size()));
            break;
        case kGet:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case kForm: {
            transfer.form = curl_mime_init(easy);
            // items() of an object walks its names in ascending order, of an array its indexes, of a
            // single value one member with the empty name; get<> throws for a member that is not a text.
            for (const auto& member : request->multipart_data.items()) {
                const std::string name = member.key();
                // Only text members are sent; a member named "file" is left out.
                if (name == "file") {
                    TLOGV("skipped file");
                    continue;
                }
                const std::string value = member.value().get<std::string>();
                TLOGV("formed key=%s, value=%s", name.c_str(), RedactField(name, value).c_str());
                curl_mimepart* part = curl_mime_addpart(transfer.form);
                curl_mime_name(part, name.c_str());
                curl_mime_data(part, value.data(), value.size());
            }
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form);
            break;
        }
        default:
            break;
    }

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteCapped);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request->conn_timeout));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(request->oper_timeout));
    // Its code is ignored; if one option fails, the options after it stay unset.
    ApplyRedirectRules(easy, url);
    // An announced length over the cap ends the transfer before its body; the write callback catches the
    // rest.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(received.cap));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (request->proxy.inUse()) {
        proxy = request->proxy.host + ":" + std::to_string(request->proxy.port);
        TLOGV("curl proxy info %s:%d", request->proxy.host.c_str(), request->proxy.port);
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    }
    for (const auto& [name, value] : request->headers) {
        TLOGV("curl header info %s:%s", name.c_str(), RedactField(name, value).c_str());
        const std::string line = name + ": " + value;
        // On failure curl_slist_append returns null and leaves the old list alone, so
        // transfer.headers still frees it while bad_alloc unwinds.
        curl_slist* grown = curl_slist_append(transfer.headers, line.c_str());
        if (!grown)
            throw std::bad_alloc();
        transfer.headers = grown;
    }
    if (transfer.headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);

    const CURLcode result = curl_easy_perform(easy);
    // Both ways past the cap report CURLE_FILESIZE_EXCEEDED, since a refused write would otherwise
    // show as CURLE_WRITE_ERROR. With cap 1000 the text reads "answer larger than 1000 bytes".
    if (received.over || result == CURLE_FILESIZE_EXCEEDED) {
        const std::string text = "answer larger than " + std::to_string(received.cap) + " bytes";
        TLOGE("curl error code: %d", static_cast<int>(CURLE_FILESIZE_EXCEEDED));
        TLOGE("curl error msg: %s", text.c_str());
        response->setErrorMessage(CodeMessage(CURLE_FILESIZE_EXCEEDED, text));
        return response;  // a part of an answer is no answer
    }
    if (result != CURLE_OK) {
        std::string text = RefusedRedirectText(easy, result, url);
        if (text.empty()) {
            text = curl_easy_strerror(result);
        }
        TLOGE("curl error code: %d", static_cast<int>(result));
        TLOGE("curl error msg: %s", text.c_str());
        response->setErrorMessage(CodeMessage(result, text));
        // A refused connection is flagged on its own. Only a malformed URL, a timeout or a TLS
        // connect error is marked retryable.
        response->connect_failed = result == CURLE_COULDNT_CONNECT;
        response->retryable = result == CURLE_URL_MALFORMAT || result == CURLE_OPERATION_TIMEDOUT ||
                              result == CURLE_SSL_CONNECT_ERROR;
    } else {
        // Every completed exchange sets has_http_code, including 4xx and 5xx answers; judging the
        // status is left to the caller.
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        TLOGV("curl http code :%d", static_cast<int>(status));
        response->http_code = static_cast<std::int32_t>(status);
        response->has_http_code = true;
    }
    // Reached after a curl error too, so whatever body arrived before it is kept.
    response->setBody(std::move(received.text));
    return response;
}

std::shared_ptr<HttpClientCurl> MakeHttpClientCurl() {
    return std::make_shared<HttpClientCurl>();
}

}  // namespace httpmgr
