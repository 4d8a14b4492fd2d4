/*
 * Keeps fault rules keyed by host, path and method under one mutex; Set replaces a rule with the
 * same key, Clear drops every method's rule for a host and path, and Take hands out the best match
 * and counts down its uses.
 */
#include "publisher/fault.h"

namespace publisher {

void FaultTable::Set(const std::string& path, Fault fault, const std::string& host) {
    std::lock_guard lock(mutex_);
    Key key{host, path, fault.method};
    rules_.insert_or_assign(std::move(key), std::move(fault));
}

void FaultTable::Clear(const std::string& path, const std::string& host) {
    std::lock_guard lock(mutex_);
    std::erase_if(rules_, [&](const auto& rule) {
        return std::get<0>(rule.first) == host && std::get<1>(rule.first) == path;
    });
}

void FaultTable::ClearAll() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::optional<Fault> FaultTable::Take(const std::string& host, const std::string& method,
                                      const std::string& path) {
    std::lock_guard lock(mutex_);
    // Tries the exact host before kEvery, then the exact path before kAnyPath, then the exact
    // method before kEvery; the first hit wins.
    for (const std::string* h : {&host, &kEvery}) {
        for (const std::string* p : {&path, &kAnyPath}) {
            for (const std::string* m : {&method, &kEvery}) {
                auto it = rules_.find(Key{*h, *p, *m});
                if (it == rules_.end()) {
                    continue;
                }
                Fault fault = it->second;
                // A rule with times 2 is returned and kept with 1; at 1 it is returned and erased;
                // a negative count is returned every time and never erased.
                if (it->second.times > 0 && --it->second.times == 0) {
                    rules_.erase(it);
                } else if (it->second.times == 0) {
                    // Set with times == 0: a rule that never applies.
                    rules_.erase(it);
                    continue;
                }
                return fault;
            }
        }
    }
    return std::nullopt;
}

}  // namespace publisher
