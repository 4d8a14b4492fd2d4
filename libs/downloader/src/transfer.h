#pragma once
// The two things every transfer of a run shares: how its libcurl handle is set up, and what its end means.
//
// SetCommonOptions gives the size request and the slices the same URL handling, redirect rules
// (httpmgr/curl_rules.h: http and https only, at most 5 redirects, none from https to http), verified TLS
// (for the DNS-over-HTTPS lookups too), connection time-out, DNS-over-HTTPS endpoint and the caller's
// headers. DecideTransferEnd is the one place that turns a transfer's end into the run's next step: done,
// retry, move to the next DNS-over-HTTPS endpoint, or fail with which result.
//
// Run's thread only; stateless.

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "downloader/types.h"

namespace DOWNLOADER {

struct DownloaderPrivate;

// Sets on `handle` (fresh or reset) for a transfer of `url`: no signals, the URL, the redirect rules,
// verified TLS against `ca_path` (empty: the system's store), the run's connection time-out, the run's
// current DNS-over-HTTPS endpoint when there is one, and the run's headers. The header list is made here and
// handed out through `headers` (null when there are none); the caller frees it with curl_slist_free_all
// after the transfer. False, with the reason logged, when libcurl refuses an option.
bool SetCommonOptions(CURL* handle, const DownloaderPrivate& state, const std::string& url,
                      const std::string& ca_path, curl_slist** headers);

enum class TransferKind {
    kSizeRequest,   // the header-only request before a sliced download
    kSlice,         // one slice of a sliced download; the run ends with the completion's verdict
    kSingleStream,  // the one transfer of a SINGLE_STREAM run
};

struct TransferOutcome {
    CURLcode code = CURLE_OK;
    long status = 0;            // the final answer's HTTP status; 0 when none came
    int attempt = 0;            // this transfer's attempts before this one
    int retries = 0;            // attempts allowed after the first (size request)
    std::size_t doh_hosts = 0;  // DNS-over-HTTPS endpoints of the run
    std::size_t doh_tried = 0;  // of them, the ones moved to so far (single stream)
};

enum class NextStep { kDone, kRetry, kNextDohHost, kFail };

struct TransferEnd {
    NextStep step = NextStep::kFail;
    Result result = UNKNOWN_ERROR;  // SUCCESSED for kDone; the run's answer for kFail
};

// What the end of a transfer means:
//   ended well (the size request also needs status 200 or 350)        kDone, SUCCESSED
//   refused by the rules (scheme not allowed, redirect refused,        kFail at once: the size request
//     too many redirects)                                                FETCH_FILE_INFO_FAILED, else
//                                                                        SLICE_DOWNLOAD_FAILED
//   size request, attempts left: host unresolved with DoH endpoints    kNextDohHost, else kRetry
//   size request, no attempt left                                      kFail, FETCH_FILE_INFO_FAILED
//   single stream, host unresolved, an endpoint not yet tried          kNextDohHost
//   single stream, host unresolved                                     kFail, HOST_UNRESOLVED
//   any other end                                                      kFail, SLICE_DOWNLOAD_FAILED
TransferEnd DecideTransferEnd(TransferKind kind, const TransferOutcome& outcome);

}  // namespace DOWNLOADER
