// One send attempt: a batch posted over HTTPS with signed credentials, and what the answer means.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "internal.h"

namespace logkit::detail {
namespace {

// Caps both the error-body bytes that are kept and the text that Printable returns.
constexpr std::size_t kMaxErrorBody = 256;

// Bytes below 0x20 and DEL count as control characters. Values are checked before they go into
// header lines, so a CR or LF cannot split a header.
bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Unreserved characters are kept and every other byte is written as % plus two upper-case hex
// digits: "a b/c" becomes "a%20b%2Fc".
std::string PercentEncode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

// Keeps the start of an error answer, printable, for the send-done callback.
std::string Printable(std::string_view text) {
    // A 300-byte answer keeps its first 256 bytes, and newlines and tabs become spaces.
    std::string out(text.substr(0, kMaxErrorBody));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

struct Received {
    std::string body;
    std::string request_id;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const std::size_t bytes = size * count;
    // The full byte count is returned even when only part of the chunk is kept, because returning
    // less makes libcurl abort the transfer. With 250 bytes already kept and a 100-byte chunk,
    // only 6 are appended.
    if (received->body.size() < kMaxErrorBody)
        received->body.append(data, std::min(bytes, kMaxErrorBody - received->body.size()));
    return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    constexpr std::string_view kName = "x-log-requestid:";
    // The header name is matched case-insensitively against the lower-case kName. The line must
    // hold something after the colon to match.
    if (line.size() > kName.size() &&
        std::equal(kName.begin(), kName.end(), line.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        line.remove_prefix(kName.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
            line.remove_suffix(1);
        // Leading blanks and the trailing CR LF are trimmed. A later matching header overwrites an
        // earlier one.
        received->request_id = Printable(line);
    }
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool HttpsBase(const std::string& endpoint, std::string& base) {
    std::string_view rest = endpoint;
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    const auto starts_with_nocase = [&](std::string_view prefix) {
        return rest.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), rest.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    if (starts_with_nocase("https://")) {
        rest.remove_prefix(8);
    } else if (starts_with_nocase("http://")) {
        rest.remove_prefix(7);
    } else if (rest.find("://") != std::string_view::npos) {
        return false;
    }
    if (rest.empty() || rest.front() == '/' || HasControlCharacter(rest) ||
        rest.find_first_of(" @?#\\") != std::string_view::npos) {
        return false;
    }
    base = "https://";
    base += rest;
    return true;
}

// raw_size is the uncompressed size. It goes into x-log-bodyrawsize and is signed together with
// the SHA-256 of the body that is actually posted.
SendOutcome PostBatch(const Destination& d, const std::string& body, std::size_t raw_size) {
    std::string base;
    if (!HttpsBase(d.endpoint, base))
        return {LOG_PRODUCER_SEND_BAD_ENDPOINT, "",
                "endpoint cannot be sent to over HTTPS: " + Printable(d.endpoint)};
    if (HasControlCharacter(d.project))
        return {LOG_PRODUCER_SEND_BAD_ENDPOINT, "", "project holds a control character"};
    if (HasControlCharacter(d.access_key_id) || HasControlCharacter(d.security_token))
        return {LOG_PRODUCER_SEND_UNAUTHORIZED, "", "credentials hold a control character"};

    // The logstore is percent-encoded so it stays a single path segment. The same path is the one
    // that gets signed, so the two cannot differ.
    const std::string path = "/logstores/" + PercentEncode(d.logstore);
    const std::string sha256 = Sha256Hex(body);
    const std::string signature =
        SignText(d.access_key_secret, StringToSign(path, d.project, raw_size, sha256, d.security_token));
    // An empty digest or an empty signature is taken as a failure to sign and reported as a
    // discard error.
    if (sha256.empty() || signature.empty())
        return {LOG_PRODUCER_SEND_DISCARD_ERROR, "", "cannot sign the batch"};

    std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
    if (!easy)
        return {LOG_PRODUCER_SEND_NETWORK_ERROR, "", "cannot create a transfer"};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const auto add = [&](const std::string& line) {
        // When the list is non-empty, curl_slist_append returns the same head. The old pointer is
        // therefore released before reset, so the list that grown still heads is not freed. If the
        // append fails, the old list stays owned and is freed on return.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
        return grown != nullptr;
    };
    // An empty Expect: header stops libcurl from sending Expect: 100-continue and waiting for the
    // server before it sends the body.
    const bool headers_ok = add("Content-Type: application/x-logkit-group") && add("Expect:") &&
                            add("x-log-apiversion: 1") && add("x-log-compresstype: lz4") &&
                            add("x-log-bodyrawsize: " + std::to_string(raw_size)) &&
                            add("x-log-contentsha256: " + sha256) && add("x-log-project: " + d.project) &&
                            add("x-log-security-token: " + d.security_token) &&
                            add("Authorization: LOGKIT " + d.access_key_id + ":" + signature);
    if (!headers_ok)
        return {LOG_PRODUCER_SEND_NETWORK_ERROR, "", "out of memory"};

    Received received;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string url = base + path;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Only https is allowed for this transfer, and peer and host verification stay on whatever the
    // endpoint said.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the data, so body must outlive curl_easy_perform. It does, because
    // it is a reference parameter of this call.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!d.ca_file.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, d.ca_file.c_str());
    // NOSIGNAL keeps libcurl from using signals for its time-outs when it runs outside the main
    // thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d.connect_timeout_ms));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(d.total_timeout_ms));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) {
        // A transport failure reads as the curl code, "#", the curl text and then ": " with the
        // error-buffer detail. It carries no request id because no answer arrived.
        std::string text = std::to_string(static_cast<int>(code)) + "#" + curl_easy_strerror(code);
        if (error_buffer[0] != '\0')
            text += std::string(": ") + Printable(error_buffer);
        return {LOG_PRODUCER_SEND_NETWORK_ERROR, "", text};
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    SendOutcome outcome{LOG_PRODUCER_OK, received.request_id, ""};
    // Any 2xx status counts as success and keeps the request id.
    if (status >= 200 && status < 300)
        return outcome;
    outcome.error = std::to_string(status) + " " + Printable(received.body);
    // 401 and 403 map to unauthorized, and 429 and every 5xx map to server error. Everything else,
    // such as 400 or a 3xx, maps to discard error. The error text starts with the status, for
    // example "401 ", followed by at most 256 printable bytes of the body.
    if (status == 401 || status == 403) {
        outcome.result = LOG_PRODUCER_SEND_UNAUTHORIZED;
    } else if (status == 429 || status >= 500) {
        outcome.result = LOG_PRODUCER_SEND_SERVER_ERROR;
    } else {
        outcome.result = LOG_PRODUCER_SEND_DISCARD_ERROR;
    }
    return outcome;
}

}  // namespace logkit::detail
