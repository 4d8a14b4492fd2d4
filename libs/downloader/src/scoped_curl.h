#pragma once
// One libcurl easy handle, made at construction and cleaned up at destruction. Null when libcurl could not
// make one. Not copyable; used on one thread at a time.

#include <curl/curl.h>

namespace DOWNLOADER {

class ScopedCurl {
public:
    ScopedCurl() : handle_(curl_easy_init()) {}
    ~ScopedCurl() {
        if (handle_ != nullptr) {
            curl_easy_cleanup(handle_);
        }
    }
    ScopedCurl(const ScopedCurl&) = delete;
    ScopedCurl& operator=(const ScopedCurl&) = delete;

    CURL* get() const { return handle_; }

private:
    CURL* const handle_;
};

}  // namespace DOWNLOADER
