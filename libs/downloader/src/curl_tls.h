#pragma once
// TLS settings of every libcurl handle of a run: the peer's certificate and host name are verified, for the
// download's own requests and for the DNS-over-HTTPS ones alike, against the run's certificate bundle when
// one is given (else the system's store).

#include <curl/curl.h>

#include <string>

namespace DOWNLOADER {

inline void SetVerifiedTls(CURL* handle, const std::string& ca_path) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_DOH_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_DOH_SSL_VERIFYPEER, 1L);
    if (!ca_path.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_path.c_str());
    }
}

}  // namespace DOWNLOADER
