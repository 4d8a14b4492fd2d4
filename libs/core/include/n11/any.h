#pragma once
// n11::Any: holds one copyable value of any type, with the value's run-time type.
//
//   n11::Any value(std::make_shared<Foo>());
//   auto foo = value.cast<std::shared_ptr<Foo>>();   // the held type must match exactly
//
// cast to another type than the held one writes "can not cast <wanted> to <held>" and a line end to the
// standard output stream, logs it at level 5 and throws std::bad_cast; ask is<T>() first to avoid that.
// An Any is a plain value: copying copies the held value; it is not safe to change one Any from two
// threads at once.

#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace n11 {

class Any {
public:
    Any() : type_(typeid(void)) {}
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Any>>>
    Any(T&& value)  // NOLINT: implicit on purpose, like std::any
        : holder_(std::make_unique<Derived<std::decay_t<T>>>(std::forward<T>(value))),
          type_(typeid(std::decay_t<T>)) {}

    Any(const Any& other) : holder_(other.holder_ ? other.holder_->clone() : nullptr), type_(other.type_) {}
    Any(Any&& other) noexcept = default;
    Any& operator=(const Any& other) {
        if (this != &other) {
            holder_ = other.holder_ ? other.holder_->clone() : nullptr;
            type_ = other.type_;
        }
        return *this;
    }
    Any& operator=(Any&& other) noexcept = default;

    bool empty() const { return holder_ == nullptr; }
    std::type_index type() const { return type_; }
    template <typename T>
    bool is() const {
        return holder_ != nullptr && type_ == std::type_index(typeid(T));
    }

    // The held value; std::bad_cast (after the message above) when it is not a T.
    template <typename T>
    T& cast() {
        if (!is<T>())
            failCast(typeid(T), type_);
        return static_cast<Derived<T>*>(holder_.get())->value;
    }
    template <typename T>
    const T& cast() const {
        if (!is<T>())
            failCast(typeid(T), type_);
        return static_cast<const Derived<T>*>(holder_.get())->value;
    }

    struct Base {
        virtual ~Base() = default;
        virtual std::unique_ptr<Base> clone() const = 0;
    };

    template <typename T>
    struct Derived : Base {
        template <typename U>
        explicit Derived(U&& v) : value(std::forward<U>(v)) {}
        std::unique_ptr<Base> clone() const override { return std::make_unique<Derived<T>>(value); }
        T value;
    };

private:
    [[noreturn]] static void failCast(const std::type_info& wanted, std::type_index held);

    std::unique_ptr<Base> holder_;
    std::type_index type_;
};

}  // namespace n11
