/*
 * Runs one blocking libcurl request on a fresh easy handle and returns everything in a Fetched
 * value. Body and headers arrive through the two callbacks, which write into the same Fetched that
 * is returned. The curl code, status and final URL are read after the transfer, and the handle and
 * header list are freed before returning, so each call stands alone.
 */
#include "publisher/testing/curl_fetch.h"

namespace publisher::client {
namespace {

size_t OnBody(char* data, size_t size, size_t count, void* out) {
    static_cast<Fetched*>(out)->body.append(data, size * count);
    // Reporting fewer bytes than given would make libcurl abort with a write error, so the full
    // count is returned.
    return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* out) {
    auto* fetched = static_cast<Fetched*>(out);
    std::string line(data, size * count);
    // A status line starts each answer, including answers before a redirect, so clearing here
    // leaves only the last answer's headers.
    if (line.rfind("HTTP/", 0) == 0) {
        fetched->headers.clear();  // a new answer after a redirect
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Strips leading spaces and the trailing CR/LF, so "Content-Length: 5\r\n" stores "5". The
        // blank line ending the headers has no colon and is skipped.
        value.erase(value.find_last_not_of("\r\n") + 1);
        fetched->headers.emplace(line.substr(0, colon), value);
    }
    return size * count;
}

}  // namespace

Fetched Fetch(const std::string& url, const FetchOptions& options) {
    Fetched fetched;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return fetched;
    }
    curl_slist* headers = nullptr;
    for (const auto& header : options.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which matters in multi-threaded test
    // processes.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // 20 seconds to connect and 60 for the whole transfer bound a test against a server that
    // hangs.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    if (options.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (options.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }
    // POSTFIELDS turns the request into a POST unless CUSTOMREQUEST above names another method. A
    // POST with an empty body still sends an explicit zero length.
    if (!options.body.empty() || options.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
    }
    if (options.path_as_is) {
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    }
    if (!options.range.empty()) {
        curl_easy_setopt(curl, CURLOPT_RANGE, options.range.c_str());
    }
    if (!options.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    }
    fetched.code = curl_easy_perform(curl);
    // Read even when the transfer failed: a connection cut mid-body still reports the status that
    // arrived, which the fault tests compare.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        fetched.effective_url = effective;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return fetched;
}

}  // namespace publisher::client
