/*
 * Holds an optional value behind a unique_ptr, with the null pointer as the empty state, so there
 * is no separate flag to keep in step. Copies are deep and two objects do not share a value, while
 * moves hand over the pointer itself. Assigning a value goes through assign, which reuses an
 * existing allocation; assigning an empty source frees it.
 */
#pragma once
#include <memory>
#include <optional>
#include <utility>

namespace vestari {

// An optional whose value lives on the heap: for large members most records lack, so that a record without one
// costs a pointer, not the value's size, in every copy of a library. Reads and assigns as std::optional does.
template <class T>
class HeapOptional {
public:
    using value_type = T;

    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}
    HeapOptional(const T& value) : value_(std::make_unique<T>(value)) {}
    HeapOptional(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
    HeapOptional(const std::optional<T>& value) {
        if (value) value_ = std::make_unique<T>(*value);
    }
    // Moves the value out, not the optional's state: the source still reports a value afterwards,
    // in its moved-from form.
    HeapOptional(std::optional<T>&& value) {
        if (value) value_ = std::make_unique<T>(std::move(*value));
    }
    HeapOptional(const HeapOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    // Steals the pointer, so the source ends up empty, unlike a moved-from std::optional.
    HeapOptional(HeapOptional&&) noexcept = default;

    HeapOptional& operator=(const HeapOptional& other) {
        if (this == &other) return *this;
        if (!other.value_) value_.reset();
        else assign(*other.value_);
        return *this;
    }
    // Takes over the other pointer, so references to the value held here before become dangling.
    // Copy assignment between two filled objects keeps the address.
    HeapOptional& operator=(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }
    HeapOptional& operator=(const T& value) {
        assign(value);
        return *this;
    }
    HeapOptional& operator=(T&& value) {
        assign(std::move(value));
        return *this;
    }
    HeapOptional& operator=(const std::optional<T>& value) {
        if (!value) value_.reset();
        else assign(*value);
        return *this;
    }
    HeapOptional& operator=(std::optional<T>&& value) {
        if (!value) value_.reset();
        else assign(std::move(*value));
        return *this;
    }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // Unchecked, as is operator->: the caller must know that a value is present. value() is the
    // checked form.
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    T& value() & {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    const T& value() const& {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    template <class U>
    T value_or(U&& fallback) const {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    template <class... Args>
    T& emplace(Args&&... args) {
        // The new value is built before the old one is freed, so a throwing constructor leaves the
        // old value in place.
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

    // For readers written against std::optional: a copy of the value, made only where one is asked for.
    operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    // Compares the values, not the addresses; two empty objects are equal.
    friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const HeapOptional& a, const T& b) { return a.has_value() && *a == b; }
    friend bool operator==(const HeapOptional& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }

private:
    // Assigns in place when a value exists, which needs no new allocation and keeps references to
    // it valid.
    template <class V>
    void assign(V&& value) {
        if (value_) *value_ = std::forward<V>(value);
        else value_ = std::make_unique<T>(std::forward<V>(value));
    }

    std::unique_ptr<T> value_;
};

} // namespace vestari
