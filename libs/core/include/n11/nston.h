#pragma once
// n11::nston::Object<T>: the process-wide instance of T, created with T's default constructor on first use.
//
//   auto pool = n11::nston::Object<n11::KVPool>::instance();
//
// instance() is safe from any number of threads at once, also on first use: every call reads the
// instance under the holder's lock, so all callers get the same object and none sees it half made.
// destroy() releases the holder's reference; callers that still hold a shared pointer keep the object
// until they let go, and the next instance() creates a new one. get() gives the raw pointer, or null,
// without creating; it stays valid only while the instance is not destroyed.
//
// Each instance created is also recorded, through a holder object, in a process-wide list that lives until
// process exit.

#include <memory>
#include <mutex>

namespace n11 {

// The deleter of singleton instances.
template <typename T>
struct StonDestoryer {
    void operator()(T* object) const { delete object; }
};

namespace nston {

class AbstractObject {
public:
    virtual ~AbstractObject() = default;
    virtual void destroy() = 0;
    virtual void* get() = 0;
};

// Appends a holder to the process-wide list (under its own lock).
void RegisterHolder(std::unique_ptr<AbstractObject> holder);

template <typename T>
class Object : public AbstractObject {
public:
    static std::shared_ptr<T> instance() {
        std::lock_guard lock(mutex());
        std::shared_ptr<T>& slot = instanceSlot();
        if (!slot) {
            RegisterHolder(std::make_unique<Object<T>>());
            slot = std::shared_ptr<T>(new T(), StonDestoryer<T>());
        }
        return slot;
    }

    void destroy() override {
        std::shared_ptr<T> released;
        std::lock_guard lock(mutex());
        released.swap(instanceSlot());
    }

    void* get() override {
        std::lock_guard lock(mutex());
        return instanceSlot().get();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::shared_ptr<T>& instanceSlot() {
        static std::shared_ptr<T> instance;
        return instance;
    }
};

}  // namespace nston
}  // namespace n11
