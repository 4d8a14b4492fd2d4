/*
 * Redirect rules for a libcurl transfer, and readable text for the errors they cause.
 * ApplyRedirectRules limits transfers to http and https, refuses to follow an https request to
 * plain http and caps the number of hops. RefusedRedirectText turns the resulting codes back into
 * a message, or returns empty for any other error so the caller can use libcurl's own text.
 */
#include "httpmgr/curl_rules.h"

#include <string_view>

#include "pulib/strings.h"

namespace httpmgr {
namespace {

// The scheme of a URL, lower-cased; empty when it names none.
std::string SchemeOf(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return {};
    }
    const std::string scheme = PULIB::ToLowerCopy(std::string(url.substr(0, colon)));
    for (const char c : scheme) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
            return {};
        }
    }
    return scheme;
}

}  // namespace

CURLcode ApplyRedirectRules(CURL* easy, const std::string& url) {
    // Options are set in order and setting stops at the first failure, whose code is returned.
    const bool secure = SchemeOf(url) == "https";
    CURLcode code = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (code == CURLE_OK) {
        code = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    }
    if (code == CURLE_OK) {
        code = curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    }
    if (code == CURLE_OK) {
        code = curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    return code;
}

std::string RefusedRedirectText(CURL* easy, CURLcode code, const std::string& url) {
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        return "more than " + std::to_string(kMaxRedirects) + " redirects";
    }
    if (code != CURLE_UNSUPPORTED_PROTOCOL) {
        return {};
    }
    // A refused redirect leaves the effective URL at the place it pointed to.
    char* effective = nullptr;
    // Equal URLs mean no redirect took place, so the failure is not a refused redirect.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr ||
        url == effective) {
        return {};
    }
    const std::string from = SchemeOf(url);
    const std::string to = SchemeOf(effective);
    if (from == "https" && to == "http") {
        return "redirect from https to http refused";
    }
    return "redirect to " + (to.empty() ? std::string("an unknown scheme") : to + ":") + " refused";
}

}  // namespace httpmgr
