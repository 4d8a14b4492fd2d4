/*
 * Maps a method and path to a shared handler under one mutex. A path ending in '*' is a prefix
 * route: lookup tries the exact key, then the longest matching prefix with the same method, and
 * HEAD falls back to GET. Handlers come back as shared pointers, so a running one survives Remove
 * or Clear.
 */
#include "publisher/route_table.h"

namespace publisher {

void RouteTable::Add(const std::string& method, const std::string& path, Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard lock(mutex_);
    // Adding an existing method and path replaces its handler.
    routes_.insert_or_assign({method, path}, std::move(shared));
}

void RouteTable::Remove(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase({method, path});
}

void RouteTable::Clear() {
    std::lock_guard lock(mutex_);
    routes_.clear();
}

std::shared_ptr<const Handler> RouteTable::Find(const std::string& method, const std::string& path) const {
    if (auto handler = FindExactly(method, path)) {
        return handler;
    }
    // GET is tried only when HEAD finds nothing, exact or prefix.
    return method == "HEAD" ? FindExactly("GET", path) : nullptr;
}

std::shared_ptr<const Handler> RouteTable::FindExactly(const std::string& method,
                                                       const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (auto it = routes_.find({method, path}); it != routes_.end()) {
        return it->second;
    }
    std::shared_ptr<const Handler> best;
    std::size_t best_length = 0;
    for (const auto& [key, handler] : routes_) {
        const auto& [route_method, route_path] = key;
        if (route_method != method || route_path.empty() || route_path.back() != '*') {
            continue;
        }
        const std::size_t prefix = route_path.size() - 1;
        if (path.compare(0, prefix, route_path, 0, prefix) == 0 && (!best || prefix > best_length)) {
            best = handler;
            best_length = prefix;
        }
    }
    return best;
}

}  // namespace publisher
