#pragma once
#include <memory>
#include <utility>

namespace vestari {

// Work that finishes after its owner has gone must do nothing: wrap() gives a callable that runs the
// wrapped one only while the guard (a member of the owner) still exists. Checked where the callable runs,
// on the owner's thread.
class LifetimeGuard {
public:
    template <class F>
    auto wrap(F f) const {
        return [alive = std::weak_ptr<const bool>(alive_), f = std::move(f)](auto&&... args) mutable {
            if (alive.lock()) f(std::forward<decltype(args)>(args)...);
        };
    }
    std::weak_ptr<const bool> token() const { return alive_; }

private:
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace vestari
