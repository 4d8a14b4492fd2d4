#pragma once
// The rules every libcurl transfer of the programs follows: httpmgr's requests and the downloader's size
// requests and slices set them through ApplyRedirectRules.
//
// - Only http and https, for the first URL and for every redirect.
// - At most kMaxRedirects redirects are followed; one more ends the transfer with CURLE_TOO_MANY_REDIRECTS.
// - A transfer that begins on https follows redirects to https only: a redirect to http (or to any scheme
//   other than http and https, such as file:) ends the transfer with CURLE_UNSUPPORTED_PROTOCOL.
// DNS-over-HTTPS lookups that libcurl makes for such a transfer are https only and follow no redirect
// (libcurl sets them up so itself).
//
// Callers include libcurl's headers and link libcurl themselves. Stateless; any thread.

#include <curl/curl.h>

#include <string>

namespace httpmgr {

inline constexpr long kMaxRedirects = 5;

// Sets the rules on `easy` for a transfer that begins at `url`. CURLE_OK, or the code of the first option
// libcurl refused.
CURLcode ApplyRedirectRules(CURL* easy, const std::string& url);

// After a transfer of `easy` that began at `url` has ended with `code`: the reason when the rules refused a
// redirect ("redirect from https to http refused", "redirect to file: refused", "more than 5 redirects"),
// else empty. The text names schemes only, never a URL, so it may be logged as it is.
std::string RefusedRedirectText(CURL* easy, CURLcode code, const std::string& url);

}  // namespace httpmgr
