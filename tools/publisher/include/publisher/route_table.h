#pragma once
// Service endpoints of the local publisher service (SDK API, token service, log upload, manifests...).
//
// A route maps a method and a path to a handler that turns a Request into a Response. Routes come before the
// served folder: a path with a route is never looked up as a file. Faults (fault.h) apply to route answers as
// to files (delay, status, redirect, throttle, cut, chunked). A HEAD request runs the GET route and sends no
// body.
//
// Thread-safety: Add, Remove and Find may be called from any thread at any time, also while the server runs.
// Handlers run on the server's worker threads, several at once; they must guard any state they share. A
// handler that throws gives a 500 answer.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "publisher/request.h"

namespace publisher {

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // extra headers

    static Response Json(std::string body, int status = 200) {
        return {status, "application/json", std::move(body), {}};
    }
    static Response Text(std::string body, int status = 200) {
        return {status, "text/plain", std::move(body), {}};
    }
};

using Handler = std::function<Response(const Request&)>;

class RouteTable {
public:
    // Adds or replaces the route for `method` and `path`. A path ending in '*' matches every path that starts
    // with the text before it; an exact route wins over a prefix route, a longer prefix over a shorter one.
    void Add(const std::string& method, const std::string& path, Handler handler);
    void Remove(const std::string& method, const std::string& path);
    void Clear();

    // The handler for a request, or null. HEAD falls back to GET routes.
    std::shared_ptr<const Handler> Find(const std::string& method, const std::string& path) const;

private:
    std::shared_ptr<const Handler> FindExactly(const std::string& method, const std::string& path) const;

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const Handler>> routes_;
};

}  // namespace publisher
