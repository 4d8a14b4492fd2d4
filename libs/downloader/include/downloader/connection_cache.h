#pragma once
// DOWNLOADER::ConnectionCache: the open connections (and TLS sessions) that downloads made one after
// another hand on to each other, so the next file from the same host goes over the connection the last one
// left open instead of a new TCP and TLS handshake (a list of small files costs mostly handshakes).
//
// Give the same cache to the downloaders of a list that runs in turn (Downloader::setConnectionCache). Only
// single-stream runs use it, and only one run at a time: libcurl does not support one connection cache used
// by transfers running at once, so a run that finds the cache held by another run goes its own way (its own
// connections, nothing shared). The cache closes its connections when the last owner lets it go; a run
// holds it for its whole length.
//
// Threads: any thread may make, hand around and drop a cache.

#include <memory>

namespace DOWNLOADER {

class ConnectionCache {
public:
    ConnectionCache();
    ~ConnectionCache();
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    struct Impl;  // src/connection_cache_impl.h
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace DOWNLOADER
