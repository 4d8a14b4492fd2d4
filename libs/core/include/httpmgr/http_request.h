#pragma once
// httpmgr::HttpRequest: one HTTP exchange as callers describe it, and the small records around it.
//
//   auto request = httpmgr::MakeHttpRequest(httpmgr::kGet, "https://sdk.example", "/api/x", "a=1&b=2");
//   request->url();                        // "https://sdk.example/api/x?a=1&b=2"
//   request->setHeader("Accept", "application/json");
//
// The URL is assembled, never encoded: callers pass `path` with its leading "/" and `params` already
// encoded. GET appends "?" + params when params is not empty; POST sends params as the body; FORM sends the
// members of `multipart_data` as a multipart form to `multipart_url`; any other method has the empty URL.
// Headers are kept by exact (case-sensitive) name in ascending byte order and sent in that order.
//
// A request lives for one exchange and is shared between the caller, the request hook and the client. It
// is not guarded: fill it on one thread before handing it on.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace httpmgr {

// Values of HttpRequest::method.
enum HttpMethod : std::int32_t {
    kGet = 1,
    kPost = 2,
    kForm = 3,
};

struct HttpProxy {
    std::string host;
    std::int32_t port = 0;  // a proxy is used only when the port is greater than 0

    bool inUse() const { return port > 0; }
};

// Something that has a full URL.
class Equalable {
public:
    virtual ~Equalable() = default;
    virtual std::string url() const = 0;
};

class HttpRequest : public Equalable {
public:
    HttpRequest(std::int32_t method, std::string host, std::string path, std::string params);

    // The full URL (see the header comment).
    std::string url() const override;

    // Inserts the header or replaces the value of the header of exactly that name.
    void setHeader(const std::string& name, const std::string& value);
    // For POST only: "Content-Length" = byte count of params now (a later change of params is not seen).
    void setContentLength();
    // The "Content-Type" value, empty when absent.
    std::string contentType() const;
    // "GET", "POST", or empty for every other method (FORM included).
    std::string methodName() const;

    std::map<std::string, std::string> headers;
    std::int32_t method;
    std::string host;    // scheme and host: the service's base address
    std::string path;    // appended to host as it stands
    std::string params;  // GET: query without "?"; POST: the body
    std::string multipart_url;
    nlohmann::json multipart_data;  // FORM: an object whose text members become form fields
    std::int32_t retry_count = 0;   // for interceptors; the manager never reads it
    std::int32_t conn_timeout = 8;  // seconds
    std::int32_t oper_timeout = 8;  // seconds, whole transfer
    HttpProxy proxy;
};

using HttpRequestPtr = std::shared_ptr<HttpRequest>;

// A new request with the defaults above; the texts are copied.
HttpRequestPtr MakeHttpRequest(std::int32_t method, const std::string& host, const std::string& path,
                               const std::string& params);

}  // namespace httpmgr
