/*
 * Builds the libcurl share behind a ConnectionCache: one share holding connections, TLS sessions
 * and DNS answers, with libcurl's lock callbacks routed to one mutex per kind of data in Impl. A
 * share that cannot be fully set up is dropped, leaving share null.
 */
#include "downloader/connection_cache.h"

#include "connection_cache_impl.h"

namespace DOWNLOADER {
namespace {

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // The access mode is ignored: readers and writers of the same kind of data exclude each other
    // alike, while different kinds lock independently.
    static_cast<ConnectionCache::Impl*>(user)->locks[data].lock();
}

void UnlockShared(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionCache::Impl*>(user)->locks[data].unlock();
}

}  // namespace

ConnectionCache::Impl::Impl() : share(curl_share_init()) {
    if (share == nullptr) {
        return;
    }
    const bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &LockShared) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &UnlockShared) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    // A share missing any option is cleaned up whole; with share null a run that takes the lease
    // uses no share.
    if (!ok) {
        curl_share_cleanup(share);
        share = nullptr;
    }
}

ConnectionCache::Impl::~Impl() {
    // Every run that used the share held its owner, so no handle uses it any more: this closes the
    // connections it kept.
    if (share != nullptr) {
        curl_share_cleanup(share);
    }
}

ConnectionCache::ConnectionCache() : impl_(std::make_unique<Impl>()) {}

ConnectionCache::~ConnectionCache() = default;

}  // namespace DOWNLOADER
