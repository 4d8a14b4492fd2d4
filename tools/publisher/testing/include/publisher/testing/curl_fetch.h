#pragma once
// A small libcurl client for the publisher's own tests: one request, the whole answer in memory.

#include <curl/curl.h>

#include <string>
#include <vector>

#include "publisher/request.h"

namespace publisher::client {

struct FetchOptions {
    std::string method = "GET";  // "HEAD" uses CURLOPT_NOBODY
    std::string range{};         // CURLOPT_RANGE, e.g. "0-99"
    std::string body{};          // sent with POST/PUT
    std::vector<std::string> headers{};
    std::string ca_file{};    // CURLOPT_CAINFO; empty: the system store
    bool follow = false;      // follow redirects
    bool path_as_is = false;  // send "/../" as written
};

struct Fetched {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    std::string body;
    Headers headers;  // of the last answer
    std::string effective_url;

    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

Fetched Fetch(const std::string& url, const FetchOptions& options = {});

}  // namespace publisher::client
