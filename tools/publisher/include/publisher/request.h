#pragma once
// What the local publisher service saw of one request: handed to route handlers and kept in the request log.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace publisher {

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
    std::string method;    // "GET", "HEAD", "POST", ...
    std::string path;      // decoded path, without the query
    std::string query;     // raw text after '?', empty when there is none
    Params params;         // decoded query parameters
    Headers headers;       // as the client sent them
    std::string body;      // empty for multipart/form-data bodies: their parts are in `form`
    Params form;           // multipart/form-data parts: name -> content
    std::string host;      // local address the request came to ("127.0.0.2")
    int remote_port = 0;   // the client's port: requests with the same host and port shared one connection
    int status = 0;        // status of the answer (in the request log; 0 while a route handler runs)
    std::uint64_t id = 0;  // the request log's number of the entry (from 1; 0 before it is logged)
    std::int64_t body_sent = 0;  // body bytes written to the connection so far (the log counts them)

    // First value of a header (any case), empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // First value of a query parameter, empty when absent.
    std::string Param(std::string_view name) const;
    // The Range header as sent ("bytes=0-99"), empty when absent.
    std::string Range() const { return Header("Range"); }
};

}  // namespace publisher
