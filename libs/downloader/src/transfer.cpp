/*
 * Implements the handle setup that every transfer of a run shares, and the table that turns a
 * finished transfer into the run's next step. SetCommonOptions must run on each handle before its
 * transfer starts. The header list it hands out must outlive the transfer, because libcurl keeps
 * the pointer. DecideTransferEnd reads only the outcome it is given and changes nothing.
 */
#include "transfer.h"

#include "downloader_private.h"
#include "httpmgr/curl_rules.h"

namespace DOWNLOADER {

bool SetCommonOptions(CURL* handle, const DownloaderPrivate& state, const std::string& url,
                      const std::string& ca_path, curl_slist** headers) {
    const DownloaderSettings& run = state.run;
    *headers = nullptr;
    // Stops libcurl from using signals, which matters for transfers run off the main thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (state.share != nullptr) {
        curl_easy_setopt(handle, CURLOPT_SHARE, state.share);
    }
    // Only the URL and the redirect rules are checked. A failure there stops setup, and later
    // options' results are ignored.
    CURLcode code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) {
        code = httpmgr::ApplyRedirectRules(handle, url);
    }
    if (code != CURLE_OK) {
        state.Error("[downloader] Setting up the transfer failed: %s.", curl_easy_strerror(code));
        return false;
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_DOH_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_DOH_SSL_VERIFYPEER, 1L);
    if (!ca_path.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_path.c_str());
    }
    // Byte ranges of a compressed coding are not ranges of the file, and a coded answer's length is not
    // the file's: ask for the file's own bytes. (A coded answer sent anyway is still decoded.)
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(run.network_connection_timeout));
    if (!state.current_doh_url.empty()) {
        state.Error("[downloader] use doh domain: %s", state.current_doh_url.c_str());
        curl_easy_setopt(handle, CURLOPT_DOH_URL, state.current_doh_url.c_str());
    }
    for (const auto& [name, value] : run.http_headers) {
        const std::string line = name + ": " + value;
        // A failed append leaves the list unchanged, so only that one header is dropped.
        if (curl_slist* grown = curl_slist_append(*headers, line.c_str())) {
            *headers = grown;
        }
    }
    if (*headers != nullptr) {
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, *headers);
    }
    return true;
}

TransferEnd DecideTransferEnd(TransferKind kind, const TransferOutcome& outcome) {
    const bool size_request = kind == TransferKind::kSizeRequest;
    const Result failed = size_request ? FETCH_FILE_INFO_FAILED : SLICE_DOWNLOAD_FAILED;
    // For a slice, CURLE_OK is enough. The size request also needs 200 or 350; one that ended OK
    // with 404 falls through to the retry logic.
    if (outcome.code == CURLE_OK && (!size_request || outcome.status == 200 || outcome.status == 350)) {
        return {NextStep::kDone, SUCCESSED};
    }
    if (outcome.code == CURLE_UNSUPPORTED_PROTOCOL || outcome.code == CURLE_TOO_MANY_REDIRECTS) {
        return {NextStep::kFail, failed};  // asking again meets the same refusal
    }
    const bool unresolved = outcome.code == CURLE_COULDNT_RESOLVE_HOST;
    switch (kind) {
        case TransferKind::kSizeRequest:
            // attempt counts the earlier attempts. With retries 2, attempts 0 and 1 retry and
            // attempt 2 fails: three in all.
            if (outcome.attempt + 1 > outcome.retries) {
                return {NextStep::kFail, FETCH_FILE_INFO_FAILED};
            }
            // doh_tried is not consulted here, so each unresolved retry moves to another endpoint.
            return {unresolved && outcome.doh_hosts > 0 ? NextStep::kNextDohHost : NextStep::kRetry,
                    FETCH_FILE_INFO_FAILED};
        case TransferKind::kSingleStream:
            if (unresolved) {
                // Example: with 2 endpoints and 2 tried, the run fails with HOST_UNRESOLVED.
                return outcome.doh_tried < outcome.doh_hosts
                           ? TransferEnd{NextStep::kNextDohHost, HOST_UNRESOLVED}
                           : TransferEnd{NextStep::kFail, HOST_UNRESOLVED};
            }
            return {NextStep::kFail, SLICE_DOWNLOAD_FAILED};
        case TransferKind::kSlice:
            break;
    }
    // Slices are never retried here; any end that is not CURLE_OK fails with
    // SLICE_DOWNLOAD_FAILED.
    return {NextStep::kFail, SLICE_DOWNLOAD_FAILED};
}

}  // namespace DOWNLOADER
