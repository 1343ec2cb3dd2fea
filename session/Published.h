/*
 * Holds one value and passes it to the connected observers on each set, even when the new value
 * equals the old one.
 */
#pragma once
#include <functional>
#include <utility>

#include "platform/Signal.h"

namespace vestari {

// A value that notifies its observers on every assignment (views subscribe and refresh).
template <class T>
class Published {
public:
    Published() = default;
    explicit Published(T value) : value_(std::move(value)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        // Stored before the signal goes out, so an observer that calls get sees the new value.
        value_ = std::move(value);
        changed_.emit(value_);
    }

    [[nodiscard]] typename Signal<const T&>::Connection connect(std::function<void(const T&)> observer) const {
        return changed_.connect(std::move(observer));
    }

private:
    T value_{};
    // Mutable so that connect can be const and code with read-only access can still subscribe.
    mutable Signal<const T&> changed_;
};

} // namespace vestari
