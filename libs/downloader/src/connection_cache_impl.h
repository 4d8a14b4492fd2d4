#pragma once
// The libcurl share behind DOWNLOADER::ConnectionCache (downloader/connection_cache.h): connection cache,
// TLS sessions and DNS answers, guarded by one mutex per kind of data, and the lease a run takes on it.

#include <curl/curl.h>

#include <mutex>

#include "downloader/connection_cache.h"

namespace DOWNLOADER {

struct ConnectionCache::Impl {
    Impl();
    ~Impl();

    // The share for the run that got the lease (in_use locked), null when none could be made.
    CURLSH* share = nullptr;
    // Held by the run that uses the share; a run that cannot take it at once uses no share.
    std::mutex in_use;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

}  // namespace DOWNLOADER
