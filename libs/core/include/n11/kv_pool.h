#pragma once
// n11::KVPool: a process-wide pool of shared objects under agreed text keys, for components that must
// share one object without knowing each other. Reach the one pool through its singleton holder:
//
//   auto pool = n11::nston::Object<n11::KVPool>::instance();
//   auto workers = pool->get<tqn::utils::ThreadPool>("ThreadPool");        // empty when absent
//   if (!workers)
//       workers = pool->create<tqn::utils::ThreadPool>("ThreadPool", 4);
//   ...
//   pool->erase("ThreadPool");
//
// Each entry holds a std::shared_ptr<T>; the pool keeps the object alive until the entry is erased or
// replaced. Asking for a key with another T than the one stored answers false / an empty pointer, never
// an exception. Every operation takes the pool's lock, so any thread may use it; a get-then-create
// sequence is not atomic (two threads may both create).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "n11/any.h"

namespace n11 {

class KVPool {
public:
    // An entry under key holds a std::shared_ptr<T>.
    template <typename T>
    bool contains(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(key);
        return it != values_.end() && it->second.is<std::shared_ptr<T>>();
    }

    // The stored pointer, or an empty one when the key is missing or holds another type.
    template <typename T>
    std::shared_ptr<T> get(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(key);
        if (it == values_.end() || !it->second.is<std::shared_ptr<T>>())
            return nullptr;
        return it->second.cast<std::shared_ptr<T>>();
    }

    // Constructs a T from args, stores it under key (replacing any earlier entry; holders of the old
    // object keep it) and returns it.
    template <typename T, typename... Args>
    std::shared_ptr<T> create(const std::string& key, Args&&... args) {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        Any replaced;
        {
            std::lock_guard lock(mutex_);
            Any& slot = values_[key];
            replaced = std::move(slot);
            slot = Any(object);
        }
        return object;
    }

    // Removes the entry if there is one. The object is released outside the lock: its destructor may
    // take time (a worker pool joins its workers) or use the pool.
    void erase(const std::string& key) {
        Any removed;
        std::lock_guard lock(mutex_);
        const auto it = values_.find(key);
        if (it == values_.end())
            return;
        removed = std::move(it->second);
        values_.erase(it);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Any> values_;
};

}  // namespace n11
