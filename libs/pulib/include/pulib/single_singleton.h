#pragma once
// Base of process-wide singletons: a class T that derives CSingleSingleton<T> is reached through
// T::GetInstance(), which constructs the one instance on first use (safe against concurrent first calls)
// and keeps it until static destruction at process exit. T may keep its constructor private and befriend
// CSingleSingleton<T>.

namespace PULIB {

template <class T>
class CSingleSingleton {
public:
    static T& GetInstance() {
        static T instance;
        return instance;
    }

    CSingleSingleton(const CSingleSingleton&) = delete;
    CSingleSingleton& operator=(const CSingleSingleton&) = delete;

protected:
    CSingleSingleton() = default;
    ~CSingleSingleton() = default;
};

}  // namespace PULIB
